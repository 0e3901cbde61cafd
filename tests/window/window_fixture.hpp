// What the window tests share: the window as the program starts it, with
// runs that read and write files in the test's own folder, the export those
// runs convert, and what they write and print.
#pragma once

#include <QColor>
#include <QFile>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QTest>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "test_groups.hpp"
#include "test_paths.hpp"
#include "zemb/app/home_screen.hpp"
#include "zemb/app/window.hpp"

namespace zemb::test {

constexpr int kRunTimeoutMs = 10000;
const QColor kMaterialBlue(0x21, 0x96, 0xF3);

// Takes the length from the path itself, so the conversion doesn't look for a terminating zero.
const QString kInput =
    QString::fromUtf8(kTestRunPaths.input.data(), static_cast<qsizetype>(kTestRunPaths.input.size()));
const QString kOutput =
    QString::fromUtf8(kTestRunPaths.output.data(), static_cast<qsizetype>(kTestRunPaths.output.size()));

// The area below the title bar.
inline QQuickItem* body(QQuickWindow* window) {
    // The property is looked up on the window's actual type; the C++ call window->contentItem()
    // would give the root item of the whole window, title bar included.
    return window->property("contentItem").value<QQuickItem*>();
}

// Searches by object name along QObject parents, first from the window, then from its body, for
// items that the first search doesn't reach. The result is null when neither has the name, and
// resizeTo() and clickRun() use it unchecked.
inline QQuickItem* item(QQuickWindow* window, const char* name) {
    auto* found = window->findChild<QQuickItem*>(QString::fromLatin1(name));
    if (found == nullptr) {
        found = body(window)->findChild<QQuickItem*>(QString::fromLatin1(name));
    }
    return found;
}

inline QRectF sceneRect(const QQuickItem* item) {
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

// Scene coordinates are also the window's own, so the point can go straight to QTest::mouseClick.
inline QPoint centreOf(const QQuickItem* item) {
    return sceneRect(item).center().toPoint();
}

// Allows each channel to be off by 2 and ignores alpha: 35, 148, 243 matches kMaterialBlue (33,
// 150, 243), but 36, 150, 243 does not.
inline bool sameColour(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 &&
           std::abs(a.blue() - b.blue()) <= 2;
}

// Resizing takes effect later, so both sizes are polled. With a title bar 40 high, 800 by 600 must
// leave a body of 800 by 560. A failed check returns from this helper only; the caller goes on.
inline void resizeTo(QQuickWindow* window, QSize size) {
    window->resize(size);
    QTRY_COMPARE(window->size(), size);
    QTRY_COMPARE(body(window)->size(), QSizeF(size) - QSizeF(0, item(window, "titleBar")->height()));
}

// The header row, three screen columns and a place column; every line ends
// with a tab, and the file with a line break.
const std::string kExport =
    "Filiaalnaam\tqor_ce_kassaenentree_covidscherm_klantklant\tqor_ce_kassaenentree_covidscherm_medewerker\t"
    "qor_ce_kassaenentree_covidscherm_typescherm\tPlaats\t\n"
    "Alpha\t\t\tNidrac\tOss\t\n"
    "Beta\tn.v.t.\tn.v.t.\tn.v.t.\tEde\t\n"
    "Gamma\t\t\tPan Ostem\tVught\t\n"
    "Delta\tNidrac (staand)\t\tNidrac\tBest\t\n";

// What a run makes of kExport: Beta and Delta leave no row, and the empty cells of the others are
// filled, Alpha's with "Nidrac (staand)" and "n.v.t.", Gamma's with "n.v.t." and "Pan Oston".
const std::vector<std::vector<std::string>> kConvertedRows = {
    {"Filiaalnaam", "qor_ce_kassaenentree_covidscherm_klantklant", "qor_ce_kassaenentree_covidscherm_medewerker",
     "qor_ce_kassaenentree_covidscherm_typescherm", "Plaats"},
    {"Alpha", "Nidrac (staand)", "n.v.t.", "Nidrac", "Oss"},
    {"Gamma", "n.v.t.", "Pan Oston", "Pan Ostem", "Vught"},
};

// Line breaks go between rows only, so the text ends at "Vught" without one.
inline std::string convertedText() {
    std::string text;
    for (const auto& row : kConvertedRows) {
        if (!text.empty()) {
            text += '\n';
        }
        for (std::size_t i = 0; i < row.size(); ++i) {
            text += (i == 0 ? "" : "\t") + row[i];
        }
    }
    return text;
}

// What one run prints: an empty line, then the console table.
inline std::string printedTable() {
    // Cells are padded to the widest in their column, the last column too, so "Oss" is followed by
    // three spaces to match "Plaats".
    return "\n"
           "Filiaalnaam | qor_ce_kassaenentree_covidscherm_klantklant | qor_ce_kassaenentree_covidscherm_medewerker | "
           "qor_ce_kassaenentree_covidscherm_typescherm | Plaats\n"
           "------------|---------------------------------------------|---------------------------------------------|"
           "---------------------------------------------|-------\n"
           "Alpha       | Nidrac (staand)                             | n.v.t.                                      | "
           "Nidrac                                      | Oss   \n"
           "Gamma       | n.v.t.                                      | Pan Oston                                   | "
           "Pan Ostem                                   | Vught \n";
}

inline void writeFile(const QString& path, const std::string& content) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content.data(), static_cast<qint64>(content.size())), static_cast<qint64>(content.size()));
}

// The marker keeps a file that can't be opened apart from an empty one.
inline std::string readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return "<missing>";
    }
    return file.readAll().toStdString();
}

// Counts without overlap: "aa" occurs once in "aaa". The part must not be empty, or the search
// would never advance.
inline int occurrences(const std::string& text, const std::string& part) {
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

// Owns the window under test. Call open() before anything else, since the other methods
// dereference window_.
class WindowFixture {
public:
    void open() {
        window_ = app::start(kTestRunPaths);
        QVERIFY(window_->window() != nullptr);
        QVERIFY(QTest::qWaitForWindowExposed(window_->window()));
    }
    [[nodiscard]] QQuickWindow* window() const { return window_->window(); }
    [[nodiscard]] app::HomeScreen& home() const { return window_->home(); }
    [[nodiscard]] app::RunNotices& notices() const { return window_->notices(); }
    // Returns once the click is delivered, without waiting for a run; settle() does that.
    void clickRun() const {
        QTest::mouseClick(window(), Qt::LeftButton, Qt::NoModifier, centreOf(item(window(), "runButton")));
    }
    // Lets runs that may still be going end, with what they print.
    void settle() const {
        // The order matters: runs end first, then the event loop turns for 50 ms to handle what is
        // queued, and flush() comes last because it covers only text already handed over.
        QVERIFY(home().waitForRuns(std::chrono::steady_clock::now() + std::chrono::milliseconds(kRunTimeoutMs)));
        QTest::qWait(50);
        flush(console().print());
    }

private:
    std::unique_ptr<app::AppWindow> window_;
};

}  // namespace zemb::test
