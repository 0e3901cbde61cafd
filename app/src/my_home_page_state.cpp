#include "zemb/app/my_home_page_state.hpp"

#include <QString>
#include <QThreadPool>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>
#include <memory>
#include <string>
#include <utility>

#include "run_paths.hpp"
#include "zemb/platform/console.hpp"
#include "zemb/platform/files.hpp"
#include "zemb/platform/unhandled_error.hpp"

namespace zemb::app {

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
    using patch::ExportTable;
    using patch::TextBuffer;
    const std::string input(kRunInputPath);
    const std::string output(kRunOutputPath);

    // Futures pass their values by copy, so the buffer and the table travel
    // behind shared pointers; each run has its own.
    return QtConcurrent::run([input] { return std::make_shared<TextBuffer>(platform::files().readAll(input)); })
        .then(this,
              [input](const std::shared_ptr<TextBuffer>& text) {
                  auto table = std::make_shared<ExportTable>(patch::readExport(std::move(*text), input));
                  patch::convertExport(*table, input);
                  return std::shared_ptr<const ExportTable>(std::move(table));
              })
        .then(QThreadPool::globalInstance(),
              [output](const std::shared_ptr<const ExportTable>& table) {
                  patch::saveExport(platform::files(), *table, output);
                  // The console table is laid out here too, after the write:
                  // for a large table this takes seconds, which the window
                  // would otherwise stand still for.
                  patch::StringSink console;
                  console.text.push_back('\n');
                  patch::writeConsoleTable(*table, console);
                  return std::make_shared<std::string>(std::move(console.text));
              })
        .then(this, [](const std::shared_ptr<std::string>& text) { platform::debugPrint(std::move(*text)); });
}

std::size_t MyHomePageState::findFirstRow(const patch::ExportTable& table) {
    return patch::findFirstRow(table);
}

std::optional<std::size_t> MyHomePageState::findColumn(const patch::ExportTable& table, std::string_view name,
                                                       std::size_t headerRow) {
    return patch::findColumn(table, name, headerRow);
}

}  // namespace zemb::app
