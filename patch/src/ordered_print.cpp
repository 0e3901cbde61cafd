// The console table's lines in order, from one formatter or two.
#include "ordered_print.hpp"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <stop_token>
#include <utility>

#include "chunk_writer.hpp"
#include "read_back.hpp"
#include "zemb/sizes.hpp"

namespace zemb::patch::detail {

namespace {

// The right to write, passed from batch to batch in order between the
// formatters.
class Turns {
public:
    // Waits until batch `batch` may write: false when the printing stopped
    // or this formatter's thread is asked to stop.
    bool wait(std::uint64_t batch, const std::stop_token& stop) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, stop, [&] { return stopped_ || next_ == batch; });
        return !stopped_ && next_ == batch;
    }
    // Batch `batch` wrote all it had.
    void pass(std::uint64_t batch) {
        const std::lock_guard lock(mutex_);
        next_ = batch + 1;
        changed_.notify_all();
    }
    // Stops the printing with `error`; the first error is kept.
    void stop(std::exception_ptr error) {
        const std::lock_guard lock(mutex_);
        if (!error_) {
            error_ = std::move(error);
        }
        stopped_ = true;
        changed_.notify_all();
    }
    [[nodiscard]] std::exception_ptr error() {
        const std::lock_guard lock(mutex_);
        return error_;
    }

private:
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::uint64_t next_ = 0;
    bool stopped_ = false;
    std::exception_ptr error_;
};

// What one formatter writes: held until its batch's turn has come, then
// passed on to the console. Once the printing has stopped, or the thread is
// asked to stop, it drops what it gets from its next wait for a turn on, and
// the formatter stops at its next line: within a chunk of text.
class TurnSink final : public ByteSink {
public:
    TurnSink(Turns& turns, ByteSink& out, std::stop_token stop) : turns_(turns), out_(out), stop_(std::move(stop)) {}

    void begin(std::uint64_t batch) noexcept {
        batch_ = batch;
        mine_ = false;
    }
    void write(std::string_view bytes) override {
        if (take()) {
            out_.write(bytes);
        }
    }
    // The batch wrote all it had: passes the turn on; false when stopped.
    bool end() {
        if (!take()) {
            return false;
        }
        turns_.pass(batch_);
        return true;
    }
    // Whether it drops what it gets: the printing stopped, or this
    // formatter's thread was asked to stop while it waited for its turn.
    [[nodiscard]] bool stopped() const noexcept { return stopped_; }

private:
    bool take() {
        if (!mine_ && !stopped_) {
            mine_ = turns_.wait(batch_, stop_);
            stopped_ = !mine_;
        }
        return mine_;
    }

    Turns& turns_;
    ByteSink& out_;
    std::stop_token stop_;
    std::uint64_t batch_ = 0;
    bool mine_ = false;  // holding the turn
    bool stopped_ = false;
};

void printAlone(OutputFile& written, const RowBytes& rows, const LineLayout& layout, ByteSink& out) {
    ChunkWriter chunk(out, layout.chunkBytes());
    bool first = true;
    LineReader(written, rows.start, rows.end, true).forEachLine([&](std::string_view line, const char* limit) {
        layout.formatRow(chunk, first, line, limit);
        first = false;
        return true;
    });
    chunk.flush();
}

}  // namespace

void printInOrder(OutputFile& written, const RowBytes& rows, const LineLayout& layout, ByteSink& out,
                  ThreadBudget& budget) {
    // Batches of the written bytes: a batch formats the lines that start in
    // it, which come to about a chunk of text on the average, and never less
    // than kSmallBlockBytes of written bytes, so that a narrow table still
    // gets batches worth handing to a thread.
    const std::uint64_t size = rows.end - rows.start;
    const std::uint64_t lineBytes = std::uint64_t{layout.lineUnits()} + 1;
    const std::uint64_t batchBytes =
        std::max<std::uint64_t>(kSmallBlockBytes, size / rows.rows * layout.chunkBytes() / lineBytes);
    const std::uint64_t batches = size / batchBytes + 1;  // the end of the output is in the last
    // An output of one block gets one formatter: its table takes less time
    // than a thread's start and the hand-overs between the two.
    ThreadLease lease = size > kStreamBlockBytes && batches >= 2 ? budget.tryTake() : ThreadLease{};
    if (!lease) {
        printAlone(written, rows, layout, out);
        return;
    }

    Turns turns;
    // Formats batch `batch` into `chunk`; false when the printing stopped.
    auto formatBatch = [&](ChunkWriter& chunk, TurnSink& sink, std::uint64_t batch) {
        const std::uint64_t begin = rows.start + batch * batchBytes;
        const std::uint64_t next = begin + batchBytes;  // where the next batch begins
        const std::uint64_t bound = std::min(next, rows.end + 1);
        // Its first line, and where the line after its last starts.
        const std::uint64_t from = batch == 0 ? rows.start : lineStartIn(written, begin, bound);
        if (from < bound) {
            const std::uint64_t to = next > rows.end ? rows.end + 1 : lineStartIn(written, next, rows.end + 1);
            const bool last = to > rows.end;
            bool first = batch == 0;
            LineReader(written, from, last ? rows.end : to, last)
                .forEachLine([&](std::string_view line, const char* limit) {
                    layout.formatRow(chunk, first, line, limit);
                    first = false;
                    return !sink.stopped();
                });
        }
        chunk.flush();
        return sink.end();
    };
    auto formatter = [&](std::uint64_t self, const std::stop_token& stop) {
        try {
            TurnSink sink(turns, out, stop);
            ChunkWriter chunk(sink, layout.chunkBytes());
            for (std::uint64_t batch = self; batch < batches; batch += 2) {
                sink.begin(batch);
                if (!formatBatch(chunk, sink, batch)) {
                    return;
                }
            }
        } catch (...) {
            turns.stop(std::current_exception());
        }
    };
    {
        HelperThread other(std::move(lease), [&](const std::stop_token& stop) { formatter(1, stop); });
        formatter(0, std::stop_token{});
        other.join();
    }
    if (const std::exception_ptr error = turns.error()) {
        std::rethrow_exception(error);
    }
}

}  // namespace zemb::patch::detail
