# The program's version for its own output, the manual pages, the package's documentation files,
# the icons at twice the resolution, and the Debian package CPack builds from all install rules:
#   cpack -G DEB          (in the build folder)   or   scripts/package.sh
# Included from the top CMakeLists.txt after the program's targets exist.

include(GNUInstallDirs)

# One version for everything: the project's, printed by `tessaro-batch --version` and written
# into the package.
target_compile_definitions(tessaro-batch PRIVATE TESSARO_VERSION="${PROJECT_VERSION}")

add_subdirectory(${PROJECT_SOURCE_DIR}/man ${PROJECT_BINARY_DIR}/man)

# The icon theme's folders for screens of two device pixels per pixel.
if(TESSARO_BUILD_UI)
  foreach(size 16 24 32 48)
    install(FILES ${PROJECT_SOURCE_DIR}/resources/icons/hicolor/${size}x${size}@2/apps/tessaro.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}@2/apps)
  endforeach()
endif()

# Documentation every Debian package carries: the copyright and, compressed, the changelog.
set(tessaro_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/tessaro)
set(tessaro_changelog_gz ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(
  OUTPUT ${tessaro_changelog_gz}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging
  COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/packaging/changelog > ${tessaro_changelog_gz}
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog
  COMMENT "Compressing the changelog"
  VERBATIM)
add_custom_target(tessaro_changelog ALL DEPENDS ${tessaro_changelog_gz})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${tessaro_changelog_gz}
        DESTINATION ${tessaro_doc_dir})

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tessaro)
set(CPACK_PACKAGE_VENDOR "Tessaro-Team")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Tessaro-Team <kontakt@tessaro.example>")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://tessaro.example/")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "batch picture converter for BMP, JPEG and PCX")
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Tessaro converts a whole selection of pictures in one go: pick a source folder\n"
    "and the files in it, pick a target folder, and press one of three buttons to\n"
    "write Windows bitmaps or JPEG pictures as uncompressed BMP files, as baseline\n"
    "JPEG files of quality 90, or as black-and-white one-bit PCX files.\n"
    "\n"
    "The command tessaro-batch runs the same conversions from scripts. The program's\n"
    "texts and manual pages are German.")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The dependencies are those of the binaries, as dpkg-shlibdeps finds them, and Qt's German
# texts, which the window loads at start. Qt's Wayland plugin lets the window run natively in a
# Wayland session; without it Qt falls back to XWayland, so it is only recommended.
# ICU's collator is opened with dlopen() (platform/system/DirectoryListing.cpp), which
# dpkg-shlibdeps cannot see, so its library package is named here, by the version built against.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
pkg_check_modules(TESSARO_PACKAGE_ICU REQUIRED icu-i18n)
string(REGEX MATCH "^[0-9]+" tessaro_icu_major "${TESSARO_PACKAGE_ICU_VERSION}")
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-translations-l10n, libicu${tessaro_icu_major}")
# The Wayland frame plugin holds only for the QtWaylandClient it was built against.
if(TARGET tessaro_frame)
  get_target_property(tessaro_frame_depends tessaro_frame TESSARO_PACKAGE_DEPENDS)
  if(tessaro_frame_depends)
    string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", ${tessaro_frame_depends}")
  endif()
endif()
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
include(CPack)

if(TESSARO_BUILD_TESTS)
  # One version everywhere it is shown or recorded.
  add_test(NAME version_agrees
           COMMAND bash ${PROJECT_SOURCE_DIR}/tests/version_test.sh ${PROJECT_VERSION}
                   $<TARGET_FILE:tessaro-batch> ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/man)
  add_test(NAME cli_help_and_version
           COMMAND bash ${PROJECT_SOURCE_DIR}/tests/cli_info_test.sh $<TARGET_FILE:tessaro-batch>
                   ${PROJECT_VERSION} ${PROJECT_BINARY_DIR}/man/tessaro-batch.1)
  if(TESSARO_BUILD_UI)
    # The package is built once from the built tree; the checks of its contents and lintian's
    # verdict share it.
    set(package_test_dir ${PROJECT_BINARY_DIR}/package-test)
    add_test(NAME package_builds
             COMMAND bash ${PROJECT_SOURCE_DIR}/tests/package_test.sh build ${PROJECT_BINARY_DIR}
                     ${package_test_dir} ${PROJECT_VERSION})
    add_test(NAME package_contents
             COMMAND bash ${PROJECT_SOURCE_DIR}/tests/package_test.sh contents ${PROJECT_BINARY_DIR}
                     ${package_test_dir} ${PROJECT_VERSION} ${PROJECT_SOURCE_DIR}/tests/corpus)
    add_test(NAME package_lintian
             COMMAND bash ${PROJECT_SOURCE_DIR}/tests/package_test.sh lintian ${PROJECT_BINARY_DIR}
                     ${package_test_dir} ${PROJECT_VERSION})
    set_tests_properties(package_builds PROPERTIES FIXTURES_SETUP tessaro_package TIMEOUT 300)
    # The window frame plugin for Wayland is packaged where it is built.
    if(TARGET tessaro_frame)
      get_target_property(frame_folder tessaro_frame LIBRARY_OUTPUT_DIRECTORY)
      file(RELATIVE_PATH frame_folder ${PROJECT_BINARY_DIR} ${frame_folder})
      set_tests_properties(package_contents PROPERTIES ENVIRONMENT
        "TESSARO_PACKAGED_PLUGINS=usr/${frame_folder}/$<TARGET_FILE_NAME:tessaro_frame>")
    endif()
    set_tests_properties(package_contents package_lintian
                         PROPERTIES FIXTURES_REQUIRED tessaro_package TIMEOUT 300)
  endif()
endif()
