#pragma once

#include <QObject>
#include <memory>

namespace zemb::test {

std::unique_ptr<QObject> makeThrottledPrintTest();
std::unique_ptr<QObject> makePluginRegistrantTest();
std::unique_ptr<QObject> makeHomeScreenTest();
std::unique_ptr<QObject> makeRunTest();

}  // namespace zemb::test
