# The window as a macOS application bundle, zemb-patch.app: the same target
# and sources as everywhere, wrapped with an Info.plist and the icon.
# scripts/macos-bundle builds it on a Mac and puts Qt into it with
# macdeployqt; docs/macos.md tells how.
#
# Included from app/CMakeLists.txt after the window's target is made and
# before it is installed (an installed bundle needs its BUNDLE destination).
#
# The Info.plist is configured on every system, so that the packaging tests
# (tests/packaging) check on Linux the file a Mac build puts in the bundle.

set(ZEMB_MACOS_BUNDLE_ID io.github.zemb.patch)
set(ZEMB_MACOS_BUNDLE_NAME "ZEMB patch")
set(ZEMB_MACOS_COPYRIGHT "Copyright 2026 ZEMB. All rights reserved.")
set(ZEMB_MACOS_ICON ${CMAKE_CURRENT_LIST_DIR}/zemb-patch.icns)
get_filename_component(ZEMB_MACOS_ICON_FILE ${ZEMB_MACOS_ICON} NAME)
get_target_property(ZEMB_MACOS_EXECUTABLE zemb-patch OUTPUT_NAME)
if(NOT ZEMB_MACOS_EXECUTABLE)
  set(ZEMB_MACOS_EXECUTABLE zemb-patch)
endif()
# What the programs are built for on a Mac (set before project()).
if(CMAKE_OSX_DEPLOYMENT_TARGET)
  set(ZEMB_MACOS_MINIMUM_SYSTEM ${CMAKE_OSX_DEPLOYMENT_TARGET})
else()
  set(ZEMB_MACOS_MINIMUM_SYSTEM ${ZEMB_MACOS_MINIMUM})
  if(APPLE)
    message(WARNING "CMAKE_OSX_DEPLOYMENT_TARGET is empty: the programs need the macOS of the SDK, "
                    "the Info.plist says ${ZEMB_MACOS_MINIMUM_SYSTEM}")
  endif()
endif()

set(ZEMB_MACOS_INFO_PLIST ${CMAKE_CURRENT_BINARY_DIR}/macos/Info.plist)
configure_file(${CMAKE_CURRENT_LIST_DIR}/Info.plist.in ${ZEMB_MACOS_INFO_PLIST} @ONLY)

if(APPLE)
  # CMake configures the plist once more into the bundle (without @ONLY):
  # ours has no ${...} left for it. The properties say the same for the
  # generators that read them (Xcode's bundle identifier).
  set_source_files_properties(${ZEMB_MACOS_ICON} PROPERTIES MACOSX_PACKAGE_LOCATION Resources)
  target_sources(zemb-patch PRIVATE ${ZEMB_MACOS_ICON})
  set_target_properties(zemb-patch PROPERTIES
    MACOSX_BUNDLE TRUE
    MACOSX_BUNDLE_INFO_PLIST ${ZEMB_MACOS_INFO_PLIST}
    MACOSX_BUNDLE_GUI_IDENTIFIER ${ZEMB_MACOS_BUNDLE_ID}
    MACOSX_BUNDLE_BUNDLE_NAME "${ZEMB_MACOS_BUNDLE_NAME}"
    MACOSX_BUNDLE_BUNDLE_VERSION ${PROJECT_VERSION}
    MACOSX_BUNDLE_SHORT_VERSION_STRING ${PROJECT_VERSION}
    MACOSX_BUNDLE_ICON_FILE ${ZEMB_MACOS_ICON_FILE}
    MACOSX_BUNDLE_COPYRIGHT "${ZEMB_MACOS_COPYRIGHT}")
endif()
