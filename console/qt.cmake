# What of the window's console needs Qt: the report of unhandled errors (a
# worker's errors, Qt's own messages).
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Concurrent)

add_library(zemb_console_qt STATIC
  include/zemb/console/unhandled_error.hpp
  src/unhandled_error.cpp)
add_library(zemb::console_qt ALIAS zemb_console_qt)
target_include_directories(zemb_console_qt PUBLIC include)
target_link_libraries(zemb_console_qt PUBLIC zemb::console Qt6::Core Qt6::Concurrent PRIVATE zemb::options)
