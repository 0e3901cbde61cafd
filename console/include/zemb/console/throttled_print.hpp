// The throttled print: standard output and standard error written from a
// thread of its own, so that the window never waits for a console.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "zemb/patch.hpp"

namespace zemb::console {

// What the throttled print writes to. cancel() says that the print is
// stopping: the write under way on the print's thread, and any later one, is
// to end soon, by an exception or having written part of its bytes. It is
// called from another thread, maybe more than once.
class ConsoleSink : public patch::ByteSink {
public:
    virtual void cancel() noexcept = 0;
};

// Writes texts to two consoles, standard output and standard error, from a
// thread of its own, in the order they are handed over: no caller ever waits
// for a console, however slowly it drains or if it does not drain at all.
// Bytes go out as given; long output leaves in bursts of at most
// `burstBytes`, ending at a line break where one is in reach. Texts never
// interleave: a text is queued whole behind the texts before it.
//
// A failed write drops what is queued for that console and is reported on
// standard error as one error line of `program` (see error_report.hpp); a
// failure of standard error itself is dropped.
class ThrottledPrint {
public:
    enum class Channel { output, errors };

    static constexpr std::size_t kBurstBytes = std::size_t{64} << 10;
    // How much of one stream may wait before its writer is held up.
    static constexpr std::size_t kStreamBytes = std::size_t{4} << 20;
    // How long the destructor waits for what is queued.
    static constexpr std::chrono::milliseconds kFinalWait{3000};
    // How long stop() waits, past its deadline, for the lines that say which
    // tables it cut.
    static constexpr std::chrono::milliseconds kCutReportWait{500};

    // The message that reports a failed write of a text, from the failure.
    using Describe = std::function<std::string(const std::exception_ptr& cause)>;

    // One text handed over in pieces, e.g. a table as it is laid out. Its
    // pieces queue behind the texts printed or opened before it; write()
    // holds the calling thread while more than `streamBytes` of it wait.
    // close() ends it; a stream closed or destroyed before anything was
    // written to it prints nothing.
    class Stream final : public patch::ByteSink {
    public:
        Stream(const Stream&) = delete;
        Stream& operator=(const Stream&) = delete;
        ~Stream() override;
        void write(std::string_view bytes) override;
        void close();

    private:
        friend class ThrottledPrint;
        struct Job;
        Stream(ThrottledPrint& print, std::shared_ptr<Job> job) : print_(print), job_(std::move(job)) {}
        ThrottledPrint& print_;
        std::shared_ptr<Job> job_;
    };

    ThrottledPrint(ConsoleSink& output, ConsoleSink& errors, std::string program, std::size_t burstBytes = kBurstBytes,
                   std::size_t streamBytes = kStreamBytes);
    ThrottledPrint(const ThrottledPrint&) = delete;
    ThrottledPrint& operator=(const ThrottledPrint&) = delete;
    // stop() with kFinalWait, unless it was stopped before.
    ~ThrottledPrint();

    // Queues `text`; never waits.
    void print(std::string text, Channel channel = Channel::output);
    // A stream for one long text (see Stream). A failed write of it is
    // reported as `failure(cause)`, or as the cause's own message.
    [[nodiscard]] std::unique_ptr<Stream> open(Channel channel = Channel::output, Describe failure = {});
    // Waits until everything queued so far is written or dropped, or until
    // `deadline`; returns whether everything was written.
    bool drain(std::chrono::steady_clock::time_point deadline);
    // Ends the print: waits until `deadline` for what is queued, then drops
    // what is left, lets every stream's writer go, cuts a write under way
    // short and waits for the thread, which ends at once then. Text handed
    // over later is dropped. Returns whether everything was written.
    //
    // A stream with a failure report (a run's table) that is cut so, not
    // wholly written, says so on standard error: its failure report, with
    // the cause that the program ended first, written by the print's thread
    // before it ends, within kCutReportWait.
    bool stop(std::chrono::steady_clock::time_point deadline);

private:
    void run();
    void enqueue(std::shared_ptr<Stream::Job> job);
    // Writes one burst of the front job with the lock released.
    void burst(std::unique_lock<std::mutex>& lock);
    // Drops what is queued for `channel` after its console failed with
    // `cause`, and returns the messages that report it.
    std::deque<std::string> dropFailed(const Stream::Job& failed, const std::exception_ptr& cause);
    void dropAll();
    // The failure reports of the streams that stop() cuts.
    [[nodiscard]] std::deque<std::string> describeCut() const;
    // Writes the reports of the cut streams on standard error.
    void reportCut(std::unique_lock<std::mutex>& lock);
    [[nodiscard]] ConsoleSink& sink(Channel channel) const { return channel == Channel::output ? output_ : errors_; }

    ConsoleSink& output_;
    ConsoleSink& errors_;
    std::string program_;
    std::size_t burstBytes_;
    std::size_t streamBytes_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::shared_ptr<Stream::Job>> queue_;
    bool writing_ = false;
    Channel writingTo_ = Channel::output;
    bool stopping_ = false;
    std::deque<std::string> cut_;  // reports of the streams stop() cut
    bool ended_ = false;           // the thread is done
    std::thread writer_;
};

}  // namespace zemb::console
