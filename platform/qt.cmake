# The Qt-based layers of the window: console prints, the report of unhandled
# errors, the platform plug-ins and the host.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Concurrent)

add_library(zemb_platform_qt STATIC
  include/zemb/platform/console.hpp
  include/zemb/platform/plugins.hpp
  include/zemb/platform/unhandled_error.hpp
  src/console.cpp
  src/plugins.cpp
  src/unhandled_error.cpp)
target_include_directories(zemb_platform_qt PUBLIC include)
target_link_libraries(zemb_platform_qt PUBLIC zemb_platform Qt6::Core Qt6::Concurrent)

# The host: the global `main` of the window program. It makes the Qt
# application, calls the application's two entry routines and runs the event
# loop. Linked as objects, so it can call into the application's library.
add_library(zemb_host OBJECT src/host_main.cpp)
target_link_libraries(zemb_host PRIVATE zemb_app zemb_platform_qt Qt6::Gui)
target_compile_definitions(zemb_host PRIVATE
  ZEMB_HOST_NAME="zemb-patch"
  ZEMB_HOST_VERSION="${PROJECT_VERSION}"
  ZEMB_HOST_DESKTOP_FILE="zemb-patch")
