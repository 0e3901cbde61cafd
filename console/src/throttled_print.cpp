// The throttled print: its queue of texts, the thread that writes them, and
// what it gives up and says so on standard error: the texts cut when it
// stops, and those behind a failed write.
#include "zemb/console/throttled_print.hpp"

#include <stdexcept>
#include <utility>

#include "throttled_print_job.hpp"
#include "write_interrupt.hpp"
#include "zemb/platform/error_report.hpp"

namespace zemb::console {

namespace {

// One console of a print as a sink: each write is a text of its own.
class ChannelSink final : public patch::ByteSink {
public:
    ChannelSink(ThrottledPrint& print, ThrottledPrint::Channel channel) : print_(print), channel_(channel) {}
    void write(std::string_view bytes) override { print_.print(std::string(bytes), channel_); }

private:
    ThrottledPrint& print_;
    ThrottledPrint::Channel channel_;
};

// Collects what is written in a string.
class StringSink final : public patch::ByteSink {
public:
    explicit StringSink(std::string& text) : text_(text) {}
    void write(std::string_view bytes) override { text_.append(bytes); }

private:
    std::string& text_;
};

}  // namespace

ThrottledPrint::Stream::~Stream() {
    close();
}

void ThrottledPrint::Stream::write(std::string_view bytes) {
    if (bytes.empty()) {
        return;
    }
    std::unique_lock lock(print_.mutex_);
    Job& job = *job_;
    if (print_.stopping_) {
        job.dropped = true;
    }
    if (job.dropped || job.closed) {
        return;
    }
    // Held up here, never on the console: the writer thread drains the job.
    print_.changed_.wait(lock, [&] { return job.dropped || job.waiting < print_.streamBytes_; });
    if (job.dropped) {
        return;
    }
    job.pieces.emplace_back(bytes);
    job.waiting += bytes.size();
    if (!job.queued) {
        job.queued = true;
        print_.queue_.push_back(job_);
    }
    print_.changed_.notify_all();
}

void ThrottledPrint::Stream::close() {
    const std::lock_guard lock(print_.mutex_);
    job_->closed = true;
    print_.changed_.notify_all();
}

ThrottledPrint::ThrottledPrint(ConsoleSink& output, ConsoleSink& errors, std::string program, std::size_t burstBytes,
                               std::size_t streamBytes)
    : output_(output),
      errors_(errors),
      program_(std::move(program)),
      burstBytes_(burstBytes == 0 ? 1 : burstBytes),
      streamBytes_(streamBytes == 0 ? 1 : streamBytes) {
    platform::detail::installInterruptHandler();
    writer_ = std::thread([this] {
        const platform::detail::WriterSignals signals;
        run();
    });
}

ThrottledPrint::~ThrottledPrint() {
    stop(std::chrono::steady_clock::now() + kFinalWait);
}

bool ThrottledPrint::drain(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return changed_.wait_until(lock, deadline, [&] { return queue_.empty() && !writing_; });
}

void ThrottledPrint::print(std::string text, Channel channel) {
    if (text.empty()) {
        return;
    }
    auto job = std::make_shared<Stream::Job>();
    job->channel = channel;
    job->waiting = text.size();
    job->pieces.push_back(std::move(text));
    job->closed = true;
    enqueue(std::move(job));
}

std::unique_ptr<ThrottledPrint::Stream> ThrottledPrint::open(Channel channel, Describe failure) {
    // Queued at its first byte, so an empty stream holds up no one.
    auto job = std::make_shared<Stream::Job>();
    job->channel = channel;
    job->failure = std::move(failure);
    return std::unique_ptr<Stream>(new Stream(*this, std::move(job)));
}

void ThrottledPrint::enqueue(std::shared_ptr<Stream::Job> job) {
    const std::lock_guard lock(mutex_);
    if (stopping_) {
        return;
    }
    job->queued = true;
    queue_.push_back(std::move(job));
    changed_.notify_all();
}

void ThrottledPrint::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] {
            if (stopping_) {
                return true;
            }
            if (queue_.empty()) {
                return false;
            }
            const Stream::Job& front = *queue_.front();
            return front.waiting != 0 || front.closed;
        });
        if (stopping_) {
            reportCut(lock);
            ended_ = true;
            changed_.notify_all();
            return;
        }
        if (queue_.front()->waiting == 0) {
            // Closed with everything written.
            queue_.pop_front();
            changed_.notify_all();
            continue;
        }
        burst(lock);
    }
}

void ThrottledPrint::burst(std::unique_lock<std::mutex>& lock) {
    const std::shared_ptr<Stream::Job> job = queue_.front();
    const std::string bytes = job->takeBurst(burstBytes_);
    writing_ = true;
    writingTo_ = job->channel;
    changed_.notify_all();  // room in the stream for its writer
    lock.unlock();
    std::exception_ptr failure;
    try {
        sink(job->channel).write(bytes);
    } catch (...) {
        failure = std::current_exception();
    }
    lock.lock();
    if (failure && !stopping_) {
        std::deque<std::string> reports = dropFailed(*job, failure);
        if (job->channel == Channel::output) {  // on standard error, nowhere left to say it
            // Queued behind what is queued already, as any text, before the
            // write counts as done: drain() does not return between the
            // failed text dropped and its report queued.
            lock.unlock();
            ChannelSink errors(*this, Channel::errors);
            for (const std::string& message : reports) {
                platform::reportError(errors, program_, message);
            }
            lock.lock();
        }
    }
    writing_ = false;
    changed_.notify_all();
}

bool ThrottledPrint::stop(std::chrono::steady_clock::time_point deadline) {
    const bool written = drain(deadline);
    std::unique_lock lock(mutex_);
    if (!writer_.joinable()) {
        return written;
    }
    stopping_ = true;
    cut_ = describeCut();
    dropAll();
    changed_.notify_all();
    // A write the console holds up is cut short; the signal is sent again
    // until the writer is out, as one that arrives just before the write
    // starts is lost. Standard error is left to take the reports of the
    // tables cut, for a short while.
    const auto reportDeadline = std::chrono::steady_clock::now() + kCutReportWait;
    while (!ended_) {
        const bool late = std::chrono::steady_clock::now() >= reportDeadline;
        if (writing_ && (late || writingTo_ == Channel::output)) {
            output_.cancel();
            if (late) {
                errors_.cancel();
            }
            platform::detail::interrupt(writer_);
        }
        changed_.wait_for(lock, std::chrono::milliseconds(10));
    }
    lock.unlock();
    writer_.join();
    return written;
}

std::deque<std::string> ThrottledPrint::describeCut() const {
    std::deque<std::string> reports;
    const std::exception_ptr cause =
        std::make_exception_ptr(patch::Error("the program ended before standard output took all of it"));
    for (const auto& job : queue_) {
        const bool whole = job->waiting == 0 && job->closed && !(writing_ && job == queue_.front());
        if (job->channel != Channel::output || !job->failure || whole) {
            continue;
        }
        reports.push_back(job->describe(cause));
    }
    return reports;
}

void ThrottledPrint::reportCut(std::unique_lock<std::mutex>& lock) {
    if (cut_.empty()) {
        return;
    }
    std::string lines;
    StringSink into(lines);
    for (const std::string& message : cut_) {
        platform::reportError(into, program_, message);
    }
    cut_.clear();
    writing_ = true;
    writingTo_ = Channel::errors;
    lock.unlock();
    try {
        errors_.write(lines);
    } catch (...) {
        // Nowhere left to say it.
    }
    lock.lock();
    writing_ = false;
}

std::deque<std::string> ThrottledPrint::dropFailed(const Stream::Job& failed, const std::exception_ptr& cause) {
    // Each table that will not be printed says so, as a run of the command
    // line does; the failing text says why.
    std::deque<std::string> reports{failed.describe(cause)};
    std::deque<std::shared_ptr<Stream::Job>> kept;
    for (const auto& job : queue_) {
        if (job->channel != failed.channel) {
            kept.push_back(job);
            continue;
        }
        if (job.get() != &failed && job->failure) {
            reports.push_back(job->describe(cause));
        }
        job->drop();
    }
    queue_ = std::move(kept);
    changed_.notify_all();
    return reports;
}

void ThrottledPrint::dropAll() {
    for (const auto& job : queue_) {
        job->drop();
    }
    queue_.clear();
    changed_.notify_all();
}

}  // namespace zemb::console
