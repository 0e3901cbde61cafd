#pragma once

#include <QObject>
#include <chrono>
#include <memory>

#include "zemb/console/console.hpp"

namespace zemb::test {

// The process's console, as the program has one (made by main.cpp).
console::Console& console();

// Waits until everything handed to `print` so far is written or dropped.
inline void flush(console::ThrottledPrint& print) {
    while (!print.drain(std::chrono::steady_clock::now() + std::chrono::hours(1))) {
    }
}

std::unique_ptr<QObject> makePluginRegistrantTest();
std::unique_ptr<QObject> makeHomeScreenTest();
std::unique_ptr<QObject> makeRunTest();
std::unique_ptr<QObject> makeDesktopTest();

}  // namespace zemb::test
