// The throttled print: its queue of texts and the thread that writes them
// (throttled_print_drops.cpp: what it gives up, and says so).
#include "zemb/platform/throttled_print.hpp"

#include <stdexcept>
#include <utility>

#include "throttled_print_job.hpp"
#include "write_interrupt.hpp"
#include "zemb/platform/error_report.hpp"

namespace zemb::platform {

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
    detail::installInterruptHandler();
    writer_ = std::thread([this] {
        detail::prepareWriterThread();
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
    std::string bytes;
    std::size_t budget = burstBytes_;
    while (budget > 0 && !job->pieces.empty()) {
        const std::string& piece = job->pieces.front();
        const std::size_t left = piece.size() - job->offset;
        std::size_t take = left;
        if (take > budget) {
            // End the burst at a line break where one is in reach, so a
            // burst does not stop in the middle of a line needlessly.
            const std::size_t lastBreak = std::string_view(piece).substr(job->offset, budget).rfind('\n');
            take = lastBreak != std::string_view::npos ? lastBreak + 1 : (bytes.empty() ? budget : 0);
            if (take == 0) {
                break;
            }
        }
        bytes.append(piece, job->offset, take);
        job->offset += take;
        job->waiting -= take;
        budget -= take;
        if (job->offset == piece.size()) {
            job->pieces.pop_front();
            job->offset = 0;
        }
    }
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
    writing_ = false;
    changed_.notify_all();
    if (!failure || stopping_) {
        return;
    }
    std::deque<std::string> reports = dropFailed(*job, failure);
    if (job->channel == Channel::errors) {
        return;  // nowhere left to say it
    }
    // Queued behind what is queued already, as any text.
    lock.unlock();
    ChannelSink errors(*this, Channel::errors);
    for (const std::string& message : reports) {
        reportError(errors, program_, message);
    }
    lock.lock();
}

}  // namespace zemb::platform
