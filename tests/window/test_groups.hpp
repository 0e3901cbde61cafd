#pragma once

#include <QObject>
#include <memory>

#include "zemb/platform/console.hpp"

namespace zemb::test {

// The process's console, as the program has one (made by main.cpp).
platform::Console& console();

std::unique_ptr<QObject> makeThrottledPrintTest();
std::unique_ptr<QObject> makePluginRegistrantTest();
std::unique_ptr<QObject> makeHomeScreenTest();
std::unique_ptr<QObject> makeRunTest();
std::unique_ptr<QObject> makeDesktopTest();

}  // namespace zemb::test
