# The Qt-based layers of the window: console prints, the report of unhandled
# errors and the platform plug-ins.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Concurrent)

add_library(zemb_platform_qt STATIC
  include/zemb/platform/console.hpp
  include/zemb/platform/plugins.hpp
  include/zemb/platform/unhandled_error.hpp
  src/console.cpp
  src/plugins.cpp
  src/unhandled_error.cpp)
add_library(zemb::platform_qt ALIAS zemb_platform_qt)
target_include_directories(zemb_platform_qt PUBLIC include)
target_link_libraries(zemb_platform_qt PUBLIC zemb::platform Qt6::Core Qt6::Concurrent PRIVATE zemb::options)
