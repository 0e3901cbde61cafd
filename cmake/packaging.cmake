# Desktop integration and the Debian package.
#
#   cmake --install build/default --prefix /usr/local    # both programs, menu entry and icon
#   cd build/default && cpack -G DEB                     # zemb-patch_<version>_<arch>.deb
#
# Both programs install themselves (app/, cli/); this adds the window's menu
# entry, its scalable icon and its AppStream metadata, and describes the package.

set(ZEMB_APP_ID io.github.zemb.patch)
if(TARGET zemb-patch)
  install(FILES ${PROJECT_SOURCE_DIR}/app/${ZEMB_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${PROJECT_SOURCE_DIR}/app/${ZEMB_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  install(FILES ${PROJECT_SOURCE_DIR}/app/icons/zemb-patch.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()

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
if(TARGET zemb-patch)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "qml6-module-qtquick, qml6-module-qtqml, qml6-module-qtqml-workerscript, qml6-module-qtquick-window, qml6-module-qtquick-controls, qml6-module-qtquick-templates, libqt6svg6")
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "The window zemb-patch converts the QOR export at its fixed path with one button;\nzemb-patch-cli converts any export from the command line.")
else()
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "zemb-patch-cli converts a QOR export from the command line.")
endif()

include(CPack)
