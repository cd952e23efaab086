# Helpers that give every library of the program the same shape: its own include root that
# exposes only its own folder, and the warnings the production code is held to.

include_guard(GLOBAL)

# The warnings every production target compiles with. They are set per target, not globally,
# so third-party code built in the same tree (and the tests' framework macros) is not held to
# them.
function(tessaro_set_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion)
endfunction()

# Adds a static library for one folder of the source tree. Its public include root lies in the
# build tree and holds a single symbolic link, <root>/<folder> -> the folder itself, so
#   #include "<folder>/Header.h"
# resolves for the library and for whoever links it, and for nobody else. A file that includes
# a header of a library it does not link therefore fails to compile: the layers are enforced by
# the link graph instead of by review. Headers of the same folder are still found by a quoted
# include relative to the including file.
#
# The link graph enforces only what a target links, PUBLIC links included: a library linked
# PUBLIC is visible two floors up. So a library links another PRIVATE unless one of its own
# headers includes the other's, and tessaro_add_layer_test() checks by reading the includes
# that no floor above conversion/ reaches platform/graphics, whatever the links allow.
#
#   tessaro_add_library(<target> FOLDER <folder> SOURCES <file>...)
function(tessaro_add_library target)
  cmake_parse_arguments(ARG "" "FOLDER" "SOURCES" ${ARGN})
  set(root ${CMAKE_BINARY_DIR}/include/${target})
  set(link ${root}/${ARG_FOLDER})
  cmake_path(GET link PARENT_PATH linkParent)
  file(MAKE_DIRECTORY ${linkParent})
  # A stale link from an earlier configure may point elsewhere (a moved source tree).
  file(REMOVE ${link})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${ARG_FOLDER} ${link} SYMBOLIC)

  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${root}>)
  tessaro_set_warnings(${target})
endfunction()

# The test layer_includes: ui/, cli/ and app/ include no header of platform/graphics or of the
# JPEG codec, directly or through the headers they include (cmake/check_layers.py, which names
# the one leak it still tolerates).
function(tessaro_add_layer_test)
  add_test(NAME layer_includes
           COMMAND /usr/bin/python3 ${PROJECT_SOURCE_DIR}/cmake/check_layers.py ${PROJECT_SOURCE_DIR})
endfunction()
