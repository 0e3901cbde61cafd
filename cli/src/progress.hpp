// The progress line of a run on standard error: how far the run is, counted
// by the layers the bytes go through and shown by a thread of its own that
// looks at the counts a few times a second.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "zemb/byte_count.hpp"
#include "zemb/patch.hpp"
#include "zemb/platform/signals.hpp"

namespace zemb::cli::detail {

// What a run has done so far. The run's thread stores, the progress thread
// loads; each is updated once a block (some KiB), never once a byte.
struct ProgressCounts {
    static constexpr std::uint64_t kUnknown = UINT64_MAX;
    std::atomic<std::uint64_t> inputBytes{kUnknown};  // the input's size, once it is open and where it has one
    std::atomic<std::uint64_t> read{0};               // input bytes read
    std::atomic<std::uint64_t> written{0};            // output bytes written
    std::atomic<std::uint64_t> readBack{0};           // output bytes read back for the table
    std::atomic<bool> finished{false};                // every output byte is written
    std::atomic<bool> committing{false};              // the output is being put in place
};

// The figures of one look at a run.
struct ProgressFigures {
    enum class Stage { reading, table, saving };
    Stage stage = Stage::reading;
    std::uint64_t done = 0;                  // bytes of this stage so far
    std::optional<std::uint64_t> total;      // bytes of the whole stage, where known
    std::chrono::duration<double> spent{0};  // time in this stage so far
    std::uint64_t before = 0;                // bytes done when that time began
};

// "912 MiB", "2.0 GiB", "517 B": binary units, one decimal below 10.
using patch::byteCount;

// The pieces of the line's text: the stage ("read 45% of 2.0 GiB"), the rate
// ("310 MiB/s") and the time left ("4 s left"), each empty where unknown.
struct ProgressParts {
    std::string stage;
    std::string rate;
    std::string left;
};
[[nodiscard]] ProgressParts progressParts(const ProgressFigures& figures);

// The line's text, without the program's name: "read 45% of 2.0 GiB,
// 310 MiB/s, 4 s left", "read 912 MiB, 310 MiB/s", "table 45% of 1.9 GiB,
// 1.2 GiB/s, 1 s left", "saving 1.9 GiB".
[[nodiscard]] std::string progressText(const ProgressFigures& figures);

// Which input of a run of many the line is about: "2 of 30 QOR_a.tsv: ".
// With one input, none is shown.
struct ProgressLabel {
    std::string name;  // the input as messages show it
    std::size_t index = 1;
    std::size_t count = 1;
};

// Below this many columns, a terminal gets no progress line at all.
inline constexpr std::size_t kNarrowestTerminal = 20;

// The whole line, "zemb-patch-cli: 2 of 30 QOR_a.tsv: read 45% of 2.0 GiB,
// 310 MiB/s, 4 s left", for a terminal of `columns` columns: at most
// columns - 1 of them, so that it never wraps; it drops the rate, then the
// time left, then shortens the name from its start ("...7-17.tsv"), then
// leaves the name out, then the program's name, then the label, and is cut
// at last. Empty below kNarrowestTerminal columns; unlimited without
// `columns` (a log).
[[nodiscard]] std::string progressLine(const ProgressParts& parts, const std::optional<ProgressLabel>& label,
                                       std::optional<std::size_t> columns);

// A source that counts the bytes read from it into `counts.read`, and
// gives its size() to `counts.inputBytes`.
[[nodiscard]] std::unique_ptr<patch::ByteSource> countedSource(std::unique_ptr<patch::ByteSource> source,
                                                               ProgressCounts& counts);

// An output that counts its bytes and stages into `counts`; `beforeCommit`,
// when given, runs before the output is put in place.
[[nodiscard]] std::unique_ptr<patch::OutputFile> countedOutput(std::unique_ptr<patch::OutputFile> output,
                                                               ProgressCounts& counts,
                                                               std::function<void()> beforeCommit);

// The progress line, shown by a thread this object owns from start() until
// stop() or its destruction, which join it.
//  - terminal: after about half a second, one line rewritten in place at
//    most ten times a second, never wider than the terminal on standard error
//    (read at start and after each SIGWINCH), and cleared by stop();
//  - lines: plain lines, at most one a second, for a log.
class ProgressLine {
public:
    enum class Form { terminal, lines };
    static constexpr std::chrono::milliseconds kFirstShown{500};
    static constexpr std::chrono::milliseconds kTick{100};
    static constexpr std::chrono::milliseconds kLineInterval{1000};

    // A write to `err` that fails (a reader of standard error that left)
    // ends the line for good, quietly, and never raises SIGPIPE.
    ProgressLine(patch::ByteSink& err, Form form, const ProgressCounts& counts,
                 std::optional<ProgressLabel> label = std::nullopt);
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;
    ~ProgressLine();

    void start();
    // Stops showing for good: joins the thread and, on a terminal, clears
    // the line, so that the caller may write what follows. Safe to call
    // again and from any thread but the progress thread.
    void stop() noexcept;

private:
    void show();
    [[nodiscard]] ProgressFigures look(std::chrono::steady_clock::time_point now);
    // Shows `text` over what the terminal's line shows.
    void replaceShown(const std::string& text);
    void write(std::string_view bytes) noexcept;

    patch::ByteSink& err_;
    Form form_;
    const ProgressCounts& counts_;
    std::optional<ProgressLabel> label_;

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::mutex stopMutex_;
    std::thread thread_;
    std::optional<platform::CaughtSignal> resize_;  // SIGWINCH, from start() to stop()

    // Of the progress thread alone, until it is joined.
    std::chrono::steady_clock::time_point started_;
    ProgressFigures::Stage stage_ = ProgressFigures::Stage::reading;
    std::chrono::steady_clock::time_point stageStarted_;
    std::uint64_t stageBefore_ = 0;
    std::size_t columns_ = 80;  // the terminal's
    std::string shown_;         // the text on the terminal's line
    std::size_t shownColumns_ = 0;
    bool broken_ = false;  // standard error failed: show nothing more
};

}  // namespace zemb::cli::detail
