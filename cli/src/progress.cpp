/*
 * Counts the bytes of a run as they pass through wrapped sources and outputs, and shows them on
 * standard error from a thread of its own. The wrappers store totals in the atomics of a shared
 * ProgressCounts; look() turns these into a stage with its figures, progressParts() into words,
 * and progressLine() into a line that fits the terminal. On a terminal that line is redrawn in
 * place, elsewhere a new one is written at intervals. start() launches the thread, and stop()
 * wakes and joins it, after which the terminal line is gone. A failed write ends the display and
 * not the run.
 */
#include "progress.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <unistd.h>

#include "pager.hpp"
#include "zemb/cli.hpp"
#include "zemb/platform/signals.hpp"

namespace zemb::cli::detail {

namespace {

using Stage = ProgressFigures::Stage;

// Below this, a stage is too young for its rate to mean anything.
constexpr std::chrono::duration<double> kShortestForRate{0.05};

// The columns a terminal is taken to have when it does not say.
constexpr std::size_t kUsualColumns = 80;

// A name shortened to fewer columns than this says too little: it is left
// out instead.
constexpr std::size_t kShortestName = 8;
constexpr std::string_view kEllipsis = "\u2026";

// Set by SIGWINCH: the terminal's size changed. The progress thread reads
// and clears it at each look.
std::atomic<bool> resized{false};
// A signal handler may touch an atomic only if it is lock-free; a lock could be held by the very
// thread it interrupts.
static_assert(std::atomic<bool>::is_always_lock_free);

// Just notes the change. Asking for the new size is left to the progress thread, as little else
// may be done inside a handler.
extern "C" void noteResize(int /*signal*/) {
    resized.store(true, std::memory_order_relaxed);
}

std::size_t columnsOfStandardError() noexcept {
    const std::optional<TerminalSize> size = terminalSize(STDERR_FILENO);
    return size ? size->columns : kUsualColumns;
}

// Rounds down, so 999 of 1000 bytes reads 99% and 100% appears only when all is done. An empty
// total counts as complete, and more done than the total stays at 100%.
std::string percentOf(std::uint64_t done, std::uint64_t total) {
    const double percent =
        total == 0 ? 100 : std::min(100.0, std::floor(100.0 * static_cast<double>(done) / static_cast<double>(total)));
    return std::to_string(static_cast<int>(percent)) + "%";
}

// Rounds up to whole seconds before choosing the units, so 59.2 becomes "1 min 0 s left" and not
// "60 s left". From an hour on the seconds are dropped: 3725 gives "1 h 2 min left".
std::string timeLeft(double seconds) {
    const auto s = static_cast<std::uint64_t>(std::ceil(seconds));
    if (s < 60) {
        return std::to_string(s) + " s left";
    }
    if (s < 3600) {
        return std::to_string(s / 60) + " min " + std::to_string(s % 60) + " s left";
    }
    return std::to_string(s / 3600) + " h " + std::to_string(s % 3600 / 60) + " min left";
}

class CountedSource final : public patch::ByteSource {
public:
    CountedSource(std::unique_ptr<patch::ByteSource> source, ProgressCounts& counts)
        : source_(std::move(source)), counts_(counts) {
        // Asks the member, as the parameter has been moved from by now. A source without a size
        // stores kUnknown, which look() turns into figures without a total.
        counts_.inputBytes.store(source_->size().value_or(ProgressCounts::kUnknown), std::memory_order_relaxed);
    }
    std::size_t read(char* buffer, std::size_t size) override {
        const std::size_t n = source_->read(buffer, size);
        // The running total is a plain member that is then published whole, which relies on one
        // thread reading at a time. A read that throws leaves the count as it was.
        read_ += n;
        counts_.read.store(read_, std::memory_order_relaxed);
        return n;
    }
    [[nodiscard]] std::optional<unsigned> newFileMode() const override { return source_->newFileMode(); }
    [[nodiscard]] std::optional<std::uint64_t> size() const override { return source_->size(); }
    [[nodiscard]] int readsFrom() const override { return source_->readsFrom(); }

private:
    std::unique_ptr<patch::ByteSource> source_;
    ProgressCounts& counts_;
    std::uint64_t read_ = 0;
};

// Passes each call on and records it for the progress thread. Bytes are counted once the wrapped
// output has taken them, so a failed write adds nothing.
class CountedOutput final : public patch::OutputFile {
public:
    CountedOutput(std::unique_ptr<patch::OutputFile> output, ProgressCounts& counts, std::function<void()> beforeCommit)
        : output_(std::move(output)), counts_(counts), beforeCommit_(std::move(beforeCommit)) {}
    void write(std::string_view bytes) override {
        output_->write(bytes);
        written_ += bytes.size();
        counts_.written.store(written_, std::memory_order_relaxed);
    }
    void finish() override {
        output_->finish();
        // Set only after the wrapped finish() returns; until then the line still reports reading.
        counts_.finished.store(true, std::memory_order_relaxed);
    }
    // The table's threads read back at once: each adds what it read.
    std::size_t readBack(std::uint64_t offset, char* buffer, std::size_t size) override {
        const std::size_t n = output_->readBack(offset, buffer, size);
        counts_.readBack.fetch_add(n, std::memory_order_relaxed);
        return n;
    }
    void commit() override {
        // The callback runs before the commit begins, so if it throws, nothing is committed and
        // the stage does not change.
        if (beforeCommit_) {
            beforeCommit_();
        }
        // Set ahead of the call, so that the line says "saving" for as long as the commit takes.
        counts_.committing.store(true, std::memory_order_relaxed);
        output_->commit();
    }
    [[nodiscard]] patch::Destination writesTo() const override { return output_->writesTo(); }

private:
    std::unique_ptr<patch::OutputFile> output_;
    ProgressCounts& counts_;
    std::function<void()> beforeCommit_;
    std::uint64_t written_ = 0;
};

}  // namespace

ProgressParts progressParts(const ProgressFigures& figures) {
    ProgressParts parts;
    // Saving has neither a total nor a rate to show, just the bytes written.
    if (figures.stage == Stage::saving) {
        parts.stage = "saving " + byteCount(figures.done);
        return parts;
    }
    parts.stage = figures.stage == Stage::reading ? "read " : "table ";
    if (figures.total) {
        parts.stage += percentOf(figures.done, *figures.total) + " of " + byteCount(*figures.total);
    } else {
        parts.stage += byteCount(figures.done);
    }
    if (figures.spent >= kShortestForRate) {
        // The rate covers this stage alone. With 100 bytes before it, 300 done and 2 seconds
        // spent, it is 100 bytes a second; a total of 500 then leaves 2 seconds. The min() keeps
        // the unsigned difference from wrapping.
        const std::uint64_t counted = figures.done - std::min(figures.done, figures.before);
        const double rate = static_cast<double>(counted) / figures.spent.count();
        parts.rate = byteCount(static_cast<std::uint64_t>(rate)) + "/s";
        // A rate under one byte a second would divide by zero or give an absurd time, and done
        // beyond the total would wrap the subtraction.
        if (figures.total && rate >= 1 && figures.done <= *figures.total) {
            parts.left = timeLeft(static_cast<double>(*figures.total - figures.done) / rate);
        }
    }
    return parts;
}

std::string progressText(const ProgressFigures& figures) {
    const ProgressParts parts = progressParts(figures);
    std::string text = parts.stage;
    for (const std::string* part : {&parts.rate, &parts.left}) {
        if (!part->empty()) {
            text += ", " + *part;
        }
    }
    return text;
}

// Tries ever shorter forms of the line and returns the first that fits: the rate goes first, then
// the time left, the start of the name, the whole name, the program and the counter. Without
// columns the full form is returned; a terminal that is too narrow gets an empty line.
std::string progressLine(const ProgressParts& parts, const std::optional<ProgressLabel>& label,
                         std::optional<std::size_t> columns) {
    if (columns && *columns < kNarrowestTerminal) {
        return {};
    }
    // A lone item needs no "1 of 1", so its label is left out altogether.
    const bool labelled = label && label->count > 1;
    const std::string counter =
        labelled ? std::to_string(label->index) + " of " + std::to_string(label->count) : std::string();
    struct Form {
        bool program = true;
        bool counter = true;
        std::string_view name;
        bool rate = true;
        bool left = true;
    };
    const auto text = [&](const Form& form) {
        std::string line = form.program ? std::string(kProgram) + ": " : std::string();
        if (labelled && form.counter) {
            line += counter;
            if (!form.name.empty()) {
                line.append(" ").append(form.name);
            }
            line += ": ";
        }
        line += parts.stage;
        if (form.rate && !parts.rate.empty()) {
            line += ", " + parts.rate;
        }
        if (form.left && !parts.left.empty()) {
            line += ", " + parts.left;
        }
        return line;
    };
    Form form;
    if (labelled) {
        form.name = label->name;
    }
    if (!columns) {
        return text(form);
    }
    // The last column stays free: a full line could wrap, and the carriage return would then go
    // back to the start of the wrong row. At 80 columns there is room for 79.
    const std::size_t room = *columns - 1;
    const auto fits = [&](const std::string& line) { return displayColumns(line) <= room; };
    // The first step drops nothing, and the later ones add up, so the third form lacks both rate
    // and time. The plus signs turn the lambdas into function pointers, giving the list one
    // element type.
    for (const auto drop : {+[](Form&) {}, +[](Form& f) { f.rate = false; }, +[](Form& f) { f.left = false; }}) {
        drop(form);
        if (std::string line = text(form); fits(line)) {
            return line;
        }
    }
    if (labelled) {
        // The name's end, which tells exports apart more often than its start.
        const std::string fullName = label->name;
        form.name = {};
        // Measured without the name, to learn what is left for it. The two columns taken off below
        // are the space before the name and the ellipsis: with 79 columns of room and 40 used, 37
        // remain for the name's end.
        const std::size_t without = displayColumns(text(form));
        if (without + 1 + kShortestName <= room) {
            const std::string shortened =
                std::string(kEllipsis) + std::string(lastColumns(fullName, room - without - 1 - 1));
            // The form only views this string, so the line has to be built before the block ends.
            form.name = shortened;
            return text(form);
        }
        if (std::string line = text(form); fits(line)) {
            return line;
        }
    }
    form.program = false;
    if (std::string line = text(form); fits(line)) {
        return line;
    }
    form.counter = false;
    // The last resort is the bare figures, cut between whole characters.
    return std::string(firstColumns(text(form), room));
}

std::unique_ptr<patch::ByteSource> countedSource(std::unique_ptr<patch::ByteSource> source, ProgressCounts& counts) {
    return std::make_unique<CountedSource>(std::move(source), counts);
}

std::unique_ptr<patch::OutputFile> countedOutput(std::unique_ptr<patch::OutputFile> output, ProgressCounts& counts,
                                                 std::function<void()> beforeCommit) {
    return std::make_unique<CountedOutput>(std::move(output), counts, std::move(beforeCommit));
}

ProgressLine::ProgressLine(patch::ByteSink& err, Form form, const ProgressCounts& counts,
                           std::optional<ProgressLabel> label)
    : err_(err), form_(form), counts_(counts), label_(std::move(label)) {}

ProgressLine::~ProgressLine() {
    stop();
}

// Everything the thread reads is set before it starts, so columns_ needs no lock: from then on the
// thread alone changes it.
void ProgressLine::start() {
    started_ = stageStarted_ = std::chrono::steady_clock::now();
    if (form_ == Form::terminal) {
        // Cleared before the handler goes in, so a resize arriving from here on is not wiped out.
        resized.store(false, std::memory_order_relaxed);
        resize_.emplace(SIGWINCH, noteResize);
        columns_ = columnsOfStandardError();
    }
    thread_ = std::thread([this] { show(); });
}

// May be called again, as the destructor does: stopMutex_ lets one caller at a time through, and
// the next finds no thread to join. mutex_ is released before the join because show() needs it to
// end.
void ProgressLine::stop() noexcept {
    const std::lock_guard stopping(stopMutex_);
    if (!thread_.joinable()) {
        return;
    }
    {
        const std::lock_guard lock(mutex_);
        // Changed under the mutex the waiting thread checks it with; otherwise the wake-up could
        // fall between its check and its sleep and be lost until the next tick.
        stopping_ = true;
    }
    wake_.notify_one();
    // The thread clears the line before it ends.
    thread_.join();
    resize_.reset();
}

void ProgressLine::show() {
    // Standard error's reader may leave: its writes fail then, and the line
    // ends, while the run goes on.
    const platform::PipeErrorsAsErrors pipeErrors;
    std::unique_lock lock(mutex_);
    std::optional<std::chrono::steady_clock::time_point> lastLine;
    while (!broken_) {
        // Sleeps one tick unless stop() wakes it. The flag is also checked before sleeping, so a
        // stop that came during a write is noticed at once.
        if (wake_.wait_for(lock, kTick, [this] { return stopping_; })) {
            break;
        }
        const auto now = std::chrono::steady_clock::now();
        // A run that ends sooner than this shows no progress at all.
        if (now - started_ < kFirstShown) {
            continue;
        }
        const ProgressFigures figures = look(now);
        // Writing to standard error may block, so the lock is not held meanwhile and stop() can
        // still set its flag.
        lock.unlock();
        if (form_ == Form::terminal) {
            // Reads and clears in one step, so a resize that comes right after it is kept for the
            // next look.
            if (resized.exchange(false, std::memory_order_relaxed)) {
                columns_ = columnsOfStandardError();
            }
            // The first line is due as soon as progress may be shown, later ones only once the
            // interval has passed.
            replaceShown(progressLine(progressParts(figures), label_, columns_));
        } else if (!lastLine || now - *lastLine >= kLineInterval) {
            write(progressLine(progressParts(figures), label_, std::nullopt) + "\n");
            lastLine = now;
        }
        lock.lock();
    }
    if (form_ == Form::terminal) {
        if (resized.exchange(false, std::memory_order_relaxed)) {
            columns_ = columnsOfStandardError();
        }
        // Lines already written elsewhere stay, but on a terminal the last one is wiped, leaving
        // the row to whatever is printed next.
        replaceShown({});
    }
}

void ProgressLine::replaceShown(const std::string& text) {
    // An unchanged line is not sent again, and clearing when nothing is shown writes nothing.
    if (text == shown_) {
        return;
    }
    // From the line's start, with spaces over what is left of a longer line;
    // an empty line leaves the cursor at the line's start. A line that a
    // narrower terminal cut at its last column is blanked whole first, as
    // the spaces after the text would reach that column.
    const std::size_t columns = displayColumns(text);
    std::string line(1, '\r');
    // After a shrink from 80 to 60 columns, a line of 70 gets 60 spaces and a carriage return. The
    // width is then zeroed so that no more padding follows.
    if (shownColumns_ >= columns_) {
        line.append(columns_, ' ').append(1, '\r');
        shownColumns_ = 0;
    }
    line += text;
    // When 50 columns were shown and the new text takes 42, eight spaces cover the rest.
    line.append(shownColumns_ > columns ? shownColumns_ - columns : 0, ' ');
    if (text.empty()) {
        line += '\r';
    }
    write(line);
    shown_ = text;
    shownColumns_ = columns;
}

// Derives the stage from the flags, the latest one first: committing outranks finished, and with
// neither set the input is still being read. Runs on the progress thread, which alone keeps the
// stage's start.
ProgressFigures ProgressLine::look(std::chrono::steady_clock::time_point now) {
    ProgressFigures figures;
    const std::uint64_t written = counts_.written.load(std::memory_order_relaxed);
    const std::uint64_t readBack = counts_.readBack.load(std::memory_order_relaxed);
    if (counts_.committing.load(std::memory_order_relaxed)) {
        figures.stage = Stage::saving;
        figures.done = written;
    } else if (counts_.finished.load(std::memory_order_relaxed)) {
        // After the output is finished, bytes read back mean the table is being made. Until the
        // first of them arrives the stage is saving.
        if (readBack != 0) {
            figures.stage = Stage::table;
            figures.done = std::min(readBack, written);
            figures.total = written;
        } else {
            figures.stage = Stage::saving;
            figures.done = written;
        }
    } else {
        figures.done = counts_.read.load(std::memory_order_relaxed);
        const std::uint64_t inputBytes = counts_.inputBytes.load(std::memory_order_relaxed);
        // A source that gives more than its announced size loses its total, so the line falls back
        // to a plain byte count.
        if (inputBytes != ProgressCounts::kUnknown && figures.done <= inputBytes) {
            figures.total = inputBytes;
        }
    }
    // A new stage starts its own clock and takes the bytes already counted as its base, so that
    // its rate is not mixed with that of the stage before.
    if (figures.stage != stage_) {
        stage_ = figures.stage;
        stageStarted_ = now;
        stageBefore_ = figures.done;
    }
    figures.spent = now - stageStarted_;
    figures.before = stageBefore_;
    return figures;
}

void ProgressLine::write(std::string_view bytes) noexcept {
    if (broken_) {
        return;
    }
    try {
        err_.write(bytes);
    } catch (...) {
        // An exception leaving the thread would end the whole program. It is caught here, and the
        // flag ends the loop in show() and silences later writes.
        broken_ = true;
    }
}

}  // namespace zemb::cli::detail
