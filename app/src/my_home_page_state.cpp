#include "zemb/app/my_home_page_state.hpp"

#include <QString>
#include <QThreadPool>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>
#include <memory>
#include <string>

#include "zemb/platform/console.hpp"
#include "zemb/platform/files.hpp"
#include "zemb/platform/unhandled_error.hpp"

namespace zemb::app {

// The threads runs go on. More than the cores: a run that waits for a slow
// console holds its thread, and further presses must still start runs. At
// exit the program waits for the runs under way, as each ends with its
// output either in place or untouched.
QThreadPool& runThreads() {
    static QThreadPool pool;
    static const bool sized = [] {
        pool.setMaxThreadCount(64);
        return true;
    }();
    (void)sized;
    return pool;
}

MyHomePageState::MyHomePageState(const MyHomePage& widget, QObject* parent) : QObject(parent), widget_(widget) {}

QVariantMap MyHomePageState::build() const {
    return {
        {QStringLiteral("title"),
         QString::fromUtf8(widget_.title.data(), static_cast<qsizetype>(widget_.title.size()))},
        {QStringLiteral("runIcon"), QUrl(QStringLiteral("qrc:/zemb/app/icons/add.svg"))},
        {QStringLiteral("runTooltip"), QStringLiteral("Run")},
    };
}

void MyHomePageState::runPressed() {
    platform::dropResult(ON_Click());
}

QFuture<void> MyHomePageState::ON_Click() {
    const std::string input(widget_.paths.input);
    const std::string output(widget_.paths.output);
    return QtConcurrent::run(&runThreads(), [input, output] {
        const std::unique_ptr<patch::ByteSink> console = platform::debugPrintStream();
        patch::runConversion(platform::files(), {input, output, console.get()});
    });
}

}  // namespace zemb::app
