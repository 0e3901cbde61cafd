// Registration of the four platform plug-ins at start.
//
// The interfaces keep their implementations for the whole process, so the
// test functions run in this order on purpose: first nothing is registered,
// then all but one, then all.
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "console_capture.hpp"
#include "test_groups.hpp"
#include "zemb/app/plugin_registrant.hpp"
#include "zemb/app/plugins.hpp"
#include "zemb/console/console.hpp"

namespace zemb::test {

namespace {

using app::PluginRegistrant;
using app::PluginRegistration;
namespace p = app;

// The foreign types below hand this mark to their interface's base class, so setInstance() throws
// patch::Error and does not install them.
const p::PluginMark kForeignMark("foreign");

// Implementations that pass on a mark that is not their interface's.
struct ForeignPicker final : p::FilePickerPlatform {
    ForeignPicker() : FilePickerPlatform(kForeignMark) {}
};
struct ForeignSelector final : p::FileSelectorPlatform {
    ForeignSelector() : FileSelectorPlatform(kForeignMark) {}
};
struct ForeignOpener final : p::FileOpenerPlatform {
    ForeignOpener() : FileOpenerPlatform(kForeignMark) {}
};
struct ForeignPreferences final : p::PreferencesStorePlatform {
    ForeignPreferences() : PreferencesStorePlatform(kForeignMark) {}
};

// Registrations that fail at their interface's check, as a broken plug-in would.
constexpr void (*kFailing[])() = {
    [] { p::FilePickerPlatform::setInstance(std::make_unique<ForeignPicker>()); },
    [] { p::FileSelectorPlatform::setInstance(std::make_unique<ForeignSelector>()); },
    [] { p::FileOpenerPlatform::setInstance(std::make_unique<ForeignOpener>()); },
    [] { p::PreferencesStorePlatform::setInstance(std::make_unique<ForeignPreferences>()); },
};

// The index is shared: entry i here, in kInterfaces, in kFailing and in
// PluginRegistrant::plugins() must mean the same plug-in, so a new or moved plug-in has to change
// in all of them.
const char* const kPackages[] = {"zemb_file_picker_linux", "zemb_file_selector_linux", "zemb_file_opener_linux",
                                 "zemb_preferences_store_linux"};
const char* const kInterfaces[] = {"file picker", "file selector", "file opener", "preferences store"};

// Filled by recordLine(), which has no parameter for a destination, and emptied by init() before
// each test function.
std::vector<std::string> printed;
void recordLine(std::string_view line) {
    printed.emplace_back(line);
}

// The declared plug-ins, with the ones at `failing` made to fail.
std::vector<PluginRegistration> declaredWithFailures(std::initializer_list<int> failing) {
    // Works on a copy and swaps only the function, so the package name in the failure line is
    // still the declared one. Indexes must be 0 to 3, because kFailing[i] is not range-checked.
    const auto declared = PluginRegistrant::plugins();
    std::vector<PluginRegistration> plugins(declared.begin(), declared.end());
    for (const int i : failing) {
        plugins.at(static_cast<std::size_t>(i)).registerWith = kFailing[i];
    }
    return plugins;
}

std::string failureLine(int i) {
    return std::string("`") + kPackages[i] + "` threw an error: the " + kInterfaces[i] +
           " implementation does not carry the identity mark of its interface. The app may not function as expected "
           "until you remove this plugin from plugins.cmake";
}

// Results are in the order of kPackages. A dynamic_cast of a null pointer gives null, so an
// interface with nothing registered reads false, just like one holding another type.
std::vector<bool> linuxImplementationsActive() {
    return {
        dynamic_cast<p::FilePickerLinux*>(p::FilePickerPlatform::instance()) != nullptr,
        dynamic_cast<p::FileSelectorLinux*>(p::FileSelectorPlatform::instance()) != nullptr,
        dynamic_cast<p::FileOpenerLinux*>(p::FileOpenerPlatform::instance()) != nullptr,
        dynamic_cast<p::PreferencesStoreLinux*>(p::PreferencesStorePlatform::instance()) != nullptr,
    };
}

}  // namespace

// Qt Test runs the slots in the order they are declared, and registrations carry over between
// them: none after allFourFailing(), three after the file selector failure, four after
// allRegisteringPrintsNothing(). The last function needs an active file opener, so it fails when
// run alone.
class PluginRegistrantTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        printed.clear();
        // The result is dropped on purpose: output left from earlier functions must not count in
        // the next comparison.
        newOutput();
    }

    void declaresTheFourPluginsInOrder() {
        const auto plugins = PluginRegistrant::plugins();
        // QCOMPARE leaves the function on a mismatch, so the loop never indexes past the end of
        // kPackages.
        QCOMPARE(plugins.size(), std::size(kPackages));
        for (std::size_t i = 0; i < plugins.size(); ++i) {
            QCOMPARE(std::string(plugins[i].package), std::string(kPackages[i]));
        }
    }

    void allFourFailing() {
        PluginRegistrant::registerPlugins(declaredWithFailures({0, 1, 2, 3}), &recordLine);
        // Comparing the whole list shows that one failure does not stop the plug-ins after it, and
        // that lines come in declaration order.
        QCOMPARE(printed, (std::vector<std::string>{failureLine(0), failureLine(1), failureLine(2), failureLine(3)}));
        QCOMPARE(p::FilePickerPlatform::instance(), nullptr);
        QCOMPARE(p::FileSelectorPlatform::instance(), nullptr);
        QCOMPARE(p::FileOpenerPlatform::instance(), nullptr);
        QCOMPARE(p::PreferencesStorePlatform::instance(), nullptr);
    }

    // A message that breaks its line still makes one console line.
    void failureWithALineBreakIsOneConsoleLine_data() {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QByteArray>("shown");
        QTest::newRow("line feed") << QByteArray("first\nsecond") << QByteArray("first second");
        // Each break character becomes its own space, so the pair gives two.
        QTest::newRow("carriage return and line feed") << QByteArray("first\r\nsecond") << QByteArray("first  second");
        // U+2028 takes three bytes in UTF-8 but gives one space; the final line feed becomes a
        // trailing space.
        QTest::newRow("line separator") << QByteArray("first\u2028second\n") << QByteArray("first second ");
    }

    void failureWithALineBreakIsOneConsoleLine() {
        QFETCH(QByteArray, message);
        QFETCH(QByteArray, shown);
        // Static, so that the lambda can use it without a capture; it is set again for each data
        // row.
        static std::string thrown;
        thrown = message.toStdString();
        const PluginRegistration broken[] = {{"zemb_file_opener_linux", [] { throw patch::Error(thrown); }}};
        PluginRegistrant::registerPlugins(broken, &console::plainPrint);
        flush(console().print());
        QCOMPARE(newOutput(), "`zemb_file_opener_linux` threw an error: " + shown.toStdString() +
                                  ". The app may not function as expected until you remove this plugin from "
                                  "plugins.cmake\n");
    }

    void fileSelectorFailingPrintsOneLineAndTheRestRegister() {
        // Through the real plain print: the line appears on standard output.
        PluginRegistrant::registerPlugins(declaredWithFailures({1}), &console::plainPrint);
        // Flushed before reading, so that text the console still holds is included.
        flush(console().print());
        QCOMPARE(newOutput(), failureLine(1) + "\n");
        QCOMPARE(linuxImplementationsActive(), (std::vector<bool>{true, false, true, true}));
    }

    // Three interfaces already hold an implementation here, so this also shows that registering
    // again is accepted silently.
    void allRegisteringPrintsNothing() {
        PluginRegistrant::registerPlugins();
        flush(console().print());
        QCOMPARE(newOutput(), std::string());
        QCOMPARE(linuxImplementationsActive(), (std::vector<bool>{true, true, true, true}));
    }

    void failedCheckKeepsTheActiveImplementation() {
        auto* before = p::FileOpenerPlatform::instance();
        QVERIFY(before != nullptr);
        // Index 2 is the file opener. Calling the function directly lets the exception reach the
        // test, where registerPlugins() would turn it into a printed line.
        QVERIFY_THROWS_EXCEPTION(patch::Error, kFailing[2]());
        QCOMPARE(p::FileOpenerPlatform::instance(), before);
        QVERIFY_THROWS_EXCEPTION(patch::Error, p::FileOpenerPlatform::setInstance(nullptr));
        QCOMPARE(p::FileOpenerPlatform::instance(), before);
    }
};

// The caller owns the test; main() creates it after the application and console, so it is
// destroyed before them.
std::unique_ptr<QObject> makePluginRegistrantTest() {
    return std::make_unique<PluginRegistrantTest>();
}

}  // namespace zemb::test

#include "plugin_registrant_test.moc"
