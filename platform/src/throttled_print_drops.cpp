// What the throttled print gives up, and says so on standard error: the
// texts cut when it stops, and those behind a failed write.
#include <utility>

#include "throttled_print_job.hpp"
#include "write_interrupt.hpp"
#include "zemb/platform/error_report.hpp"
#include "zemb/platform/throttled_print.hpp"

namespace zemb::platform {

namespace {

// Collects what is written in a string.
class StringSink final : public patch::ByteSink {
public:
    explicit StringSink(std::string& text) : text_(text) {}
    void write(std::string_view bytes) override { text_.append(bytes); }

private:
    std::string& text_;
};

}  // namespace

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
            detail::interrupt(writer_);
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
        try {
            reports.push_back(job->failure(cause));
        } catch (...) {
            reports.push_back(patch::errorMessage(cause));
        }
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
        reportError(into, program_, message);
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
    std::deque<std::string> reports;
    const auto describe = [&](const Stream::Job& job) {
        try {
            return job.failure ? job.failure(cause) : patch::errorMessage(cause);
        } catch (...) {
            return patch::errorMessage(cause);
        }
    };
    reports.push_back(describe(failed));
    std::deque<std::shared_ptr<Stream::Job>> kept;
    for (const auto& job : queue_) {
        if (job->channel != failed.channel) {
            kept.push_back(job);
            continue;
        }
        if (job.get() != &failed && job->failure) {
            reports.push_back(describe(*job));
        }
        job->dropped = true;
        job->pieces.clear();
        job->waiting = 0;
    }
    queue_ = std::move(kept);
    changed_.notify_all();
    return reports;
}

void ThrottledPrint::dropAll() {
    for (const auto& job : queue_) {
        job->dropped = true;
        job->pieces.clear();
        job->waiting = 0;
    }
    queue_.clear();
    changed_.notify_all();
}

}  // namespace zemb::platform
