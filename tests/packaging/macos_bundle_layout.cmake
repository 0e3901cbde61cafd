# The bundle a Mac build lays out, as far as CMake lays it out without a Mac:
# the macOS block of app/CMakeLists.txt, after a stand-in for the window's
# target, in a small project configured for Darwin with this system's
# compiler (nothing is compiled or linked). CMake must write our Info.plist
# into zemb-patch.app/Contents unchanged (it configures it once more), copy
# the icon into Contents/Resources and install the bundle whole.
#
#   cmake -DSOURCE_DIR=<repository> -DWORK=<scratch folder> -DGENERATOR=Ninja
#         -DMAKE_PROGRAM=... -DCXX=... -DVERSION=1.0.0 -P macos_bundle_layout.cmake

cmake_minimum_required(VERSION 3.25)

set(failures "")
macro(fail text)
  string(APPEND failures "${text}\n")
endmacro()

file(READ ${SOURCE_DIR}/app/CMakeLists.txt app_lists)
if(NOT app_lists MATCHES "\n(# --- macOS[^\n]*\n.*# --- end of macOS[^\n]*\n)")
  message(FATAL_ERROR "app/CMakeLists.txt has no block from '# --- macOS' to '# --- end of macOS'")
endif()
set(block "${CMAKE_MATCH_1}")

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/source/app/macos)
# The block includes macos/bundle.cmake relative to its folder: the real one,
# which finds the plist template and the icon beside itself.
file(WRITE ${WORK}/source/app/macos/bundle.cmake "include(${SOURCE_DIR}/app/macos/bundle.cmake)\n")
file(WRITE ${WORK}/source/CMakeLists.txt "cmake_minimum_required(VERSION 3.25)
set(ZEMB_MACOS_MINIMUM 12.0)
project(zemb-patch VERSION ${VERSION} LANGUAGES CXX)
set(ZEMB_BUILD_TESTS OFF)
include(GNUInstallDirs)
add_subdirectory(app)
")
file(WRITE ${WORK}/source/app/main.cpp "int main() { return 0; }\n")
file(WRITE ${WORK}/source/app/CMakeLists.txt "add_executable(zemb-patch main.cpp)\n${block}")

execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${WORK}/source -B ${WORK}/build -G ${GENERATOR} -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}
          -DCMAKE_SYSTEM_NAME=Darwin -DCMAKE_OSX_SYSROOT=/ -DCMAKE_OSX_DEPLOYMENT_TARGET=12.0
          -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_CXX_COMPILER_WORKS=TRUE
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the stand-in project does not configure for Darwin:\n${output}")
endif()

set(app ${WORK}/build/app/zemb-patch.app)
set(icon ${SOURCE_DIR}/app/macos/zemb-patch.icns)

# The plist: CMake's own pass over it must leave it as we made it.
if(NOT EXISTS ${app}/Contents/Info.plist)
  fail("no zemb-patch.app/Contents/Info.plist: the window is not a bundle")
else()
  file(READ ${WORK}/build/app/macos/Info.plist ours)
  file(READ ${app}/Contents/Info.plist bundled)
  if(NOT ours STREQUAL bundled)
    fail("CMake changed the Info.plist on its way into the bundle:\n${bundled}")
  endif()
endif()

# The icon: a rule copies it into the Resources.
execute_process(
  COMMAND ${CMAKE_COMMAND} --build ${WORK}/build --target app/zemb-patch.app/Contents/Resources/zemb-patch.icns
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  fail("no rule puts the icon into zemb-patch.app/Contents/Resources:\n${output}")
else()
  file(SHA256 ${icon} expected)
  file(SHA256 ${app}/Contents/Resources/zemb-patch.icns copied)
  if(NOT copied STREQUAL expected)
    fail("zemb-patch.app/Contents/Resources/zemb-patch.icns is not app/macos/zemb-patch.icns")
  endif()
endif()

# Installed, the bundle goes whole to the top of the prefix.
file(READ ${WORK}/build/app/cmake_install.cmake install_script)
if(NOT install_script MATCHES "file\\(INSTALL DESTINATION \"\\\${CMAKE_INSTALL_PREFIX}/\\.\" TYPE DIRECTORY FILES \"[^\"]*/zemb-patch\\.app\"")
  fail("cmake --install does not put zemb-patch.app at the top of the prefix")
endif()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
