# What of the window's platform layer needs Qt: the report of unhandled
# errors (a worker's errors, Qt's own messages).
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Concurrent)

add_library(zemb_platform_qt STATIC
  include/zemb/platform/unhandled_error.hpp
  src/unhandled_error.cpp)
add_library(zemb::platform_qt ALIAS zemb_platform_qt)
target_include_directories(zemb_platform_qt PUBLIC include)
target_link_libraries(zemb_platform_qt PUBLIC zemb::platform Qt6::Core Qt6::Concurrent PRIVATE zemb::options)
