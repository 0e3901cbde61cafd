# Desktop integration, manual pages, shell completion and the Debian package.
#
#   cmake --install build/default --prefix /usr/local    # programs, pages, menu entry, icon, metadata
#   cmake --preset package && cmake --build --preset package
#   (cd build/package && cpack)                          # zemb-patch_<version>_<arch>.deb
#   scripts/check-package                                # builds the package and checks it with Debian's tools
#
# Both programs install themselves (app/, cli/); this adds their manual pages,
# the command line's bash completion, the window's menu entry, icon and
# AppStream metadata, the copyright and changelog, and describes the package.
# tests/packaging checks what this makes.

set(ZEMB_APP_ID io.github.zemb.patch)
# The date of this version; the manual pages carry it.
set(ZEMB_RELEASE_DATE 2026-12-16)
set(ZEMB_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/zemb-patch)

find_program(ZEMB_GZIP gzip REQUIRED)

# Compresses SOURCE into OUTPUT as Debian wants it: best compression, no name
# or time stamp inside, so the same source always gives the same bytes.
function(zemb_gzip source output)
  add_custom_command(OUTPUT ${output}
    COMMAND sh -c "\"$1\" -n -9 -c \"$2\" > \"$3\"" sh ${ZEMB_GZIP} ${source} ${output}
    DEPENDS ${source}
    COMMENT "Compressing ${output}"
    VERBATIM)
endfunction()

# --- Manual pages -----------------------------------------------------------
# docs/man/NAME.1.in, with the version, the fixed paths and the column names
# of the conversion core and the conversion section shared by both pages.

# Reads a string constant of the conversion core, so the pages name what the
# programs use; a constant that cannot be found stops the configuration.
function(zemb_core_constant name variable)
  file(GLOB_RECURSE headers ${PROJECT_SOURCE_DIR}/patch/*.hpp)
  foreach(header IN LISTS headers)
    file(READ ${header} text)
    if(text MATCHES "${name} =[ \t\r\n]*\"([^\"]*)\"")
      # A roff minus, so a path copied from the page has the right character.
      string(REPLACE "-" "\\-" value "${CMAKE_MATCH_1}")
      set(${variable} "${value}" PARENT_SCOPE)
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${header})
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "the manual pages need ${name}, which no header of patch/ defines")
endfunction()
zemb_core_constant(kInputPath ZEMB_INPUT_PATH)
zemb_core_constant(kOutputPath ZEMB_OUTPUT_PATH)
zemb_core_constant(kConvertedSuffix ZEMB_CONVERTED_SUFFIX)
zemb_core_constant(kHeaderFirstField ZEMB_HEADER_FIRST_FIELD)
zemb_core_constant(kCustomerScreenHeader ZEMB_CUSTOMER_SCREEN)
zemb_core_constant(kEmployeeScreenHeader ZEMB_EMPLOYEE_SCREEN)
zemb_core_constant(kScreenTypeHeader ZEMB_SCREEN_TYPE)

set(ZEMB_MAN_SOURCE_DIR ${PROJECT_SOURCE_DIR}/docs/man)
set(ZEMB_MAN_DIR ${PROJECT_BINARY_DIR}/man)
file(READ ${ZEMB_MAN_SOURCE_DIR}/conversion.roff conversion)
string(CONFIGURE "${conversion}" ZEMB_MAN_CONVERSION @ONLY)
string(STRIP "${ZEMB_MAN_CONVERSION}" ZEMB_MAN_CONVERSION)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ZEMB_MAN_SOURCE_DIR}/conversion.roff)

set(ZEMB_MAN_PAGES zemb-patch-cli)
if(TARGET zemb-patch)
  list(APPEND ZEMB_MAN_PAGES zemb-patch)
endif()
set(compressed_pages "")
foreach(page IN LISTS ZEMB_MAN_PAGES)
  configure_file(${ZEMB_MAN_SOURCE_DIR}/${page}.1.in ${ZEMB_MAN_DIR}/${page}.1 @ONLY)
  zemb_gzip(${ZEMB_MAN_DIR}/${page}.1 ${ZEMB_MAN_DIR}/${page}.1.gz)
  list(APPEND compressed_pages ${ZEMB_MAN_DIR}/${page}.1.gz)
endforeach()

# --- Changelog ---------------------------------------------------------------
zemb_gzip(${PROJECT_SOURCE_DIR}/packaging/changelog ${PROJECT_BINARY_DIR}/changelog.gz)

add_custom_target(zemb_package_docs ALL DEPENDS ${compressed_pages} ${PROJECT_BINARY_DIR}/changelog.gz)

install(FILES ${compressed_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_BINARY_DIR}/changelog.gz ${PROJECT_SOURCE_DIR}/packaging/copyright
        DESTINATION ${ZEMB_DOC_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/cli/zemb-patch-cli.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME zemb-patch-cli)

if(TARGET zemb-patch)
  install(FILES ${PROJECT_SOURCE_DIR}/app/${ZEMB_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${PROJECT_SOURCE_DIR}/app/${ZEMB_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  install(FILES ${PROJECT_SOURCE_DIR}/app/icons/zemb-patch.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()

# --- The package -------------------------------------------------------------
set(CPACK_PACKAGE_NAME zemb-patch)
set(CPACK_PACKAGE_VENDOR "ZEMB")
set(CPACK_PACKAGE_CONTACT "ZEMB maintainers <maintainers@zemb.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Shared libraries are found by dpkg-shlibdeps; the QML modules and the SVG
# image plug-in the window loads at run time are not, so they are named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Lines of at most 80 characters, as Debian's policy asks, and no semicolons
# (they would split the list).
set(description
  "It removes the rows of a tab-separated QOR export whose covid-screen columns"
  "are already filled, fills the customer-screen and employee-screen columns of"
  "the other rows from the screen-type column, writes the converted export in"
  "one step and prints it as an aligned table.")
if(TARGET zemb-patch)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "qml6-module-qtquick, qml6-module-qtqml, qml6-module-qtqml-workerscript, qml6-module-qtquick-window, qml6-module-qtquick-controls, qml6-module-qtquick-templates, libqt6svg6")
  list(APPEND description
    "."
    "The window zemb-patch converts the export at its fixed path with one button,"
    "and the command line zemb-patch-cli converts any export.")
else()
  list(APPEND description "." "The command line zemb-patch-cli converts any export.")
endif()
list(JOIN description "\n" CPACK_DEBIAN_PACKAGE_DESCRIPTION)

include(CPack)
