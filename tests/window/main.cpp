// Runs one group of the window tests: window_tests GROUP [Qt Test options].
// The desktop group wants an X display (on_display.sh makes one).
//
// The program's console output is caught (console_capture.hpp), so the Qt
// Test log is written to a copy of the original standard output.
#include <unistd.h>

#include <QGuiApplication>
#include <QTest>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "console_capture.hpp"
#include "test_groups.hpp"

namespace {

zemb::console::Console* theConsole = nullptr;

}  // namespace

zemb::console::Console& zemb::test::console() {
    return *theConsole;
}

int main(int argc, char** argv) {
    const std::map<std::string, std::unique_ptr<QObject> (*)()> groups = {
        {"plugins", &zemb::test::makePluginRegistrantTest},
        {"screen", &zemb::test::makeHomeScreenTest},
        {"run", &zemb::test::makeRunTest},
        {"desktop", &zemb::test::makeDesktopTest},
    };
    if (argc < 2 || groups.count(argv[1]) == 0) {
        std::fprintf(stderr, "usage: window_tests plugins|screen|run|desktop [Qt Test options]\n");
        return 2;
    }
    const int log = zemb::test::startConsoleCapture();

    QGuiApplication application(argc, argv);
    // As the host names the program, so that error reports read the same.
    QCoreApplication::setApplicationName(QStringLiteral("zemb-patch"));
    zemb::console::Console console("zemb-patch");
    theConsole = &console;

    const std::string logTarget = "/dev/fd/" + std::to_string(log) + ",txt";
    std::vector<char*> args{argv[0], const_cast<char*>("-o"), const_cast<char*>(logTarget.c_str())};
    for (int i = 2; i < argc; ++i) {
        args.push_back(argv[i]);
    }
    const std::unique_ptr<QObject> test = groups.at(argv[1])();
    const int failed = QTest::qExec(test.get(), static_cast<int>(args.size()), args.data());

    console.print().drain(std::chrono::steady_clock::now() + std::chrono::seconds(5));
    if (failed != 0) {
        const std::string caught = "--- standard output of the program:\n" + zemb::test::allOutput() +
                                   "\n--- standard error of the program:\n" + zemb::test::allErrors() + "\n";
        [[maybe_unused]] const auto written = ::write(log, caught.data(), caught.size());
    }
    return failed;
}
