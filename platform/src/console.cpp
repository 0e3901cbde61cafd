#include "zemb/platform/console.hpp"

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <exception>
#include <utility>

#include "zemb/platform/stdout_sink.hpp"
#include "zemb/platform/unhandled_error.hpp"

namespace zemb::platform {

namespace {

DescriptorSink& standardOutput() {
    // Never destroyed: the print's thread may still write while the
    // program's static objects go.
    static auto* const sink = new DescriptorSink(STDOUT_FILENO, "standard output");
    return *sink;
}

}  // namespace

void plainPrint(std::string_view line) {
    std::string text;
    text.reserve(line.size() + 1);
    text.append(line);
    text.push_back('\n');
    try {
        standardOutput().write(text);
    } catch (const std::exception&) {
        // Nowhere left to say it.
    }
}

// One text on its way to the console.
struct ThrottledPrint::Stream::Job {
    std::deque<std::string> pieces;
    std::size_t offset = 0;   // bytes of pieces.front() already written
    std::size_t waiting = 0;  // bytes not yet written
    bool queued = false;      // in the print's queue
    bool closed = false;      // no more pieces will come
    bool dropped = false;     // the console failed: pieces are thrown away
};

ThrottledPrint::Stream::~Stream() {
    close();
}

void ThrottledPrint::Stream::write(std::string_view bytes) {
    if (bytes.empty()) {
        return;
    }
    std::unique_lock lock(print_.mutex_);
    Job& job = *job_;
    if (print_.abandoned_) {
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

ThrottledPrint::ThrottledPrint(patch::ByteSink& sink, std::size_t burstBytes, std::size_t streamBytes)
    : sink_(sink),
      burstBytes_(burstBytes == 0 ? 1 : burstBytes),
      streamBytes_(streamBytes == 0 ? 1 : streamBytes),
      writer_([this] { run(); }) {}

ThrottledPrint::~ThrottledPrint() {
    drain(std::chrono::milliseconds(kFinalWaitMilliseconds));
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        changed_.notify_all();
    }
    writer_.join();
}

bool ThrottledPrint::drain(std::chrono::milliseconds patience) {
    std::unique_lock lock(mutex_);
    while (!queue_.empty() || writing_) {
        const std::uint64_t before = written_;
        const std::size_t jobs = queue_.size();
        if (!changed_.wait_for(lock, patience, [&] {
                return (queue_.empty() && !writing_) || written_ != before || queue_.size() != jobs;
            })) {
            return false;
        }
    }
    return true;
}

void ThrottledPrint::print(std::string text) {
    auto job = std::make_shared<Stream::Job>();
    job->waiting = text.size();
    job->pieces.push_back(std::move(text));
    job->closed = true;
    enqueue(std::move(job));
}

std::unique_ptr<ThrottledPrint::Stream> ThrottledPrint::open() {
    // Queued at its first byte, so an empty stream holds up no one.
    return std::unique_ptr<Stream>(new Stream(*this, std::make_shared<Stream::Job>()));
}

void ThrottledPrint::enqueue(std::shared_ptr<Stream::Job> job) {
    const std::lock_guard lock(mutex_);
    if (abandoned_) {
        return;
    }
    job->queued = true;
    queue_.push_back(std::move(job));
    changed_.notify_all();
}

void ThrottledPrint::flush() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return queue_.empty() && !writing_; });
}

bool ThrottledPrint::idle() const {
    const std::lock_guard lock(mutex_);
    return queue_.empty() && !writing_;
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
            dropAll();
            return;
        }
        burst(lock);
    }
}

bool ThrottledPrint::burst(std::unique_lock<std::mutex>& lock) {
    const std::shared_ptr<Stream::Job> job = queue_.front();
    std::string bytes;
    bool ended = false;
    if (job->waiting == 0) {
        // Every piece, the last one included, ends its line.
        bytes = "\n";
        ended = true;
    } else {
        std::size_t budget = burstBytes_;
        while (budget > 0 && !job->pieces.empty()) {
            const std::string& piece = job->pieces.front();
            const std::size_t left = piece.size() - job->offset;
            std::size_t take = left;
            if (take > budget) {
                // End the burst at a line break where one is in reach, so a
                // burst does not stop in the middle of a line needlessly.
                const char* begin = piece.data() + job->offset;
                const void* lastBreak = ::memrchr(begin, '\n', budget);
                take = lastBreak != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lastBreak) - begin) + 1
                                            : (bytes.empty() ? budget : 0);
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
    }
    writing_ = true;
    changed_.notify_all();  // room in the stream for its writer
    lock.unlock();
    bool failed = false;
    try {
        sink_.write(bytes);
    } catch (...) {
        failed = true;
        // The console is gone: what is queued cannot be written anywhere.
        reportUnhandledError(std::current_exception());
    }
    lock.lock();
    writing_ = false;
    written_ += failed ? 0 : bytes.size();
    if (failed) {
        dropAll();
    } else if (ended && !queue_.empty() && queue_.front() == job) {
        queue_.pop_front();
    }
    changed_.notify_all();
    return true;
}

void ThrottledPrint::abandon() {
    const std::lock_guard lock(mutex_);
    abandoned_ = true;
    dropAll();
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

namespace {

ThrottledPrint& processPrint() {
    // Never destroyed: stopDebugPrint() ends it, and a writer held up by a
    // console that takes nothing must not hold up the end of the program.
    static auto* const print = new ThrottledPrint(standardOutput());
    return *print;
}

// Opens its stream at the first byte, so a run that prints nothing takes no
// place in the queue.
class LazyStream final : public patch::ByteSink {
public:
    void write(std::string_view bytes) override {
        if (bytes.empty()) {
            return;
        }
        if (!stream_) {
            stream_ = processPrint().open();
        }
        stream_->write(bytes);
    }

private:
    std::unique_ptr<ThrottledPrint::Stream> stream_;
};

}  // namespace

void debugPrint(std::string text) {
    processPrint().print(std::move(text));
}

std::unique_ptr<patch::ByteSink> debugPrintStream() {
    return std::make_unique<LazyStream>();
}

void stopDebugPrint() {
    ThrottledPrint& print = processPrint();
    if (!print.drain(std::chrono::milliseconds(ThrottledPrint::kFinalWaitMilliseconds))) {
        print.abandon();
    }
}

}  // namespace zemb::platform
