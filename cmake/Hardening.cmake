# The hardening a Debian package carries, for the release configurations (RelWithDebInfo, the
# default of scripts/setup.sh, and Release): fortified libc calls, stack protector and stack
# clash protection, control-flow protection, position-independent executables, and a
# read-only relocation table resolved at start-up. These are the flags dpkg-buildflags gives
# with hardening=+all, plus the two that newer dpkg versions add by default.
#
# The sanitizer and fuzz builds go without them: AddressSanitizer brings its own checks of the
# calls _FORTIFY_SOURCE would wrap, and the fuzzer's coverage instrumentation is measured, not
# shipped. Debug builds go without them too, because _FORTIFY_SOURCE needs an optimising build.
#
# TESSARO_HARDENING=OFF builds a release configuration without them, for measuring what they
# cost.

include_guard(GLOBAL)
include(CheckCXXSourceCompiles)
include(CheckPIESupported)

option(TESSARO_HARDENING "Harden the release configurations as Debian's packages are" ON)

if(TESSARO_HARDENING AND NOT TESSARO_SANITIZE AND NOT TESSARO_FUZZ)
  # Level 3 also checks objects whose size is known only at run time; GCC 12 and glibc 2.34 have
  # it.
  set(CMAKE_REQUIRED_FLAGS "-O2 -D_FORTIFY_SOURCE=3 -Werror")
  check_cxx_source_compiles("
    #include <cstddef>
    int main(int argc, char** argv) { return static_cast<int>(__builtin_dynamic_object_size(argv[argc - 1], 0)); }"
    TESSARO_HAVE_FORTIFY_3)
  unset(CMAKE_REQUIRED_FLAGS)
  if(TESSARO_HAVE_FORTIFY_3)
    set(tessaroFortify 3)
  else()
    set(tessaroFortify 2)
  endif()

  set(tessaroRelease $<CONFIG:Release,RelWithDebInfo>)
  add_compile_options(
    "$<${tessaroRelease}:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=${tessaroFortify}>"
    "$<${tessaroRelease}:-fstack-protector-strong;-fstack-clash-protection;-fcf-protection>"
    "$<${tessaroRelease}:-Wformat;-Werror=format-security>")
  add_link_options("$<${tessaroRelease}:LINKER:-z,relro;LINKER:-z,now>")

  # Position-independent executables everywhere, where compiler and linker support them.
  check_pie_supported(LANGUAGES CXX)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
endif()

# Registers a test that has hardening-check (Debian's devscripts) confirm the hardening in the
# programs of a hardened release build, and the compile flags it cannot see in them
# (tests/hardening_test.sh says which lines it leaves out, and why). Call it once the programs
# are defined.
function(tessaro_add_hardening_test)
  string(TOUPPER "${CMAKE_BUILD_TYPE}" buildType)
  if(NOT TESSARO_HARDENING OR TESSARO_SANITIZE OR TESSARO_FUZZ OR
     NOT buildType MATCHES "^(RELEASE|RELWITHDEBINFO)$")
    return()
  endif()
  set(programs $<TARGET_FILE:tessaro-batch>)
  if(TARGET tessaro)
    list(APPEND programs $<TARGET_FILE:tessaro>)
  endif()
  add_test(NAME hardening_check
           COMMAND ${PROJECT_SOURCE_DIR}/tests/hardening_test.sh ${CMAKE_CXX_COMPILER} ${programs})
endfunction()
