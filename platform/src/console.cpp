#include "zemb/platform/console.hpp"

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "zemb/platform/error_report.hpp"
#include "zemb/platform/stdout_sink.hpp"

namespace zemb::platform {

namespace {

// The signal that cuts short a write of the print's thread: one the program
// has no other use for, and that is ignored by default. Its handler does
// nothing; installed without SA_RESTART, it makes a blocked write return
// (EINTR, or the bytes written so far), and the writer sees the cancel.
constexpr int kInterruptSignal = SIGURG;

void interrupted(int /*signal*/) {}

void installInterruptHandler() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        struct sigaction action {};
        action.sa_handler = &interrupted;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        if (::sigaction(kInterruptSignal, &action, nullptr) != 0) {
            throw std::system_error(errno, std::generic_category(), "cannot prepare the console");
        }
    });
}

// The print's thread takes the interrupt, and a closed pipe is EPIPE there,
// not a signal that ends the window.
void prepareWriterThread() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    sigemptyset(&signals);
    sigaddset(&signals, kInterruptSignal);
    ::pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
}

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

void DescriptorConsole::write(std::string_view bytes) {
    while (!bytes.empty()) {
        if (cancelled_) {
            throw StreamError("cannot write to " + name_ + ": the console was stopped", ECANCELED);
        }
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n >= 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        const int error = errno;
        if (error == EINTR) {
            continue;
        }
        if (error == EAGAIN || error == EWOULDBLOCK) {
            // A descriptor left non-blocking by someone else: wait for room.
            pollfd ready{fd_, POLLOUT, 0};
            ::poll(&ready, 1, -1);
            continue;
        }
        throw StreamError("cannot write to " + name_ + ": " + std::strerror(error), error);
    }
}

// One text on its way to a console.
struct ThrottledPrint::Stream::Job {
    Channel channel = Channel::output;
    Describe failure;  // how a failed write of it is reported
    std::deque<std::string> pieces;
    std::size_t offset = 0;   // bytes of pieces.front() already written
    std::size_t waiting = 0;  // bytes not yet written
    bool queued = false;      // in the print's queue
    bool closed = false;      // no more pieces will come
    bool dropped = false;     // pieces are thrown away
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
    installInterruptHandler();
    writer_ = std::thread([this] {
        prepareWriterThread();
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

bool ThrottledPrint::stop(std::chrono::steady_clock::time_point deadline) {
    const bool written = drain(deadline);
    std::unique_lock lock(mutex_);
    if (!writer_.joinable()) {
        return written;
    }
    stopping_ = true;
    dropAll();
    // A write the console holds up is cut short; the signal is sent again
    // until the writer is out, as one that arrives just before the write
    // starts is lost.
    while (writing_) {
        output_.cancel();
        errors_.cancel();
        ::pthread_kill(writer_.native_handle(), kInterruptSignal);
        changed_.wait_for(lock, std::chrono::milliseconds(10));
    }
    lock.unlock();
    writer_.join();
    return written;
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

std::deque<std::string> ThrottledPrint::dropFailed(const Stream::Job& failed, const std::exception_ptr& cause) {
    // Each table that will not be printed says so, as a run of the command
    // line does; the failing text says why.
    std::deque<std::string> reports;
    const auto describe = [&](const Stream::Job& job) {
        try {
            return job.failure ? job.failure(cause) : errorMessage(cause);
        } catch (...) {
            return errorMessage(cause);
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

// ---------------------------------------------------------------------------
// The process's console
// ---------------------------------------------------------------------------

struct Console::State {
    explicit State(std::string name) : program(std::move(name)), print(output, errors, program) {}

    std::string program;
    DescriptorConsole output{STDOUT_FILENO, "standard output"};
    DescriptorConsole errors{STDERR_FILENO, "standard error"};
    ThrottledPrint print;
};

namespace {

std::mutex currentMutex;
std::shared_ptr<Console::State> currentState;  // NOLINT(cert-err58-cpp): a null shared_ptr throws nothing

std::shared_ptr<Console::State> current() {
    const std::lock_guard lock(currentMutex);
    return currentState;
}

// Opens its stream at the first byte, so a run that prints nothing takes no
// place in the queue. Keeps the console's state alive while it is in use.
class LazyStream final : public patch::ByteSink {
public:
    LazyStream(std::shared_ptr<Console::State> console, ThrottledPrint::Describe failure)
        : console_(std::move(console)), failure_(std::move(failure)) {}
    void write(std::string_view bytes) override {
        if (bytes.empty()) {
            return;
        }
        if (!stream_) {
            stream_ = console_->print.open(ThrottledPrint::Channel::output, std::move(failure_));
        }
        stream_->write(bytes);
    }

private:
    std::shared_ptr<Console::State> console_;  // declared first: it outlives the stream
    ThrottledPrint::Describe failure_;
    std::unique_ptr<ThrottledPrint::Stream> stream_;
};

}  // namespace

Console::Console(std::string program) : state_(std::make_shared<State>(std::move(program))) {
    const std::lock_guard lock(currentMutex);
    if (currentState) {
        throw std::logic_error("the process has a console already");
    }
    currentState = state_;
}

Console::~Console() {
    stop(std::chrono::steady_clock::now() + ThrottledPrint::kFinalWait);
    const std::lock_guard lock(currentMutex);
    if (currentState == state_) {
        currentState.reset();
    }
}

ThrottledPrint& Console::print() const {
    return state_->print;
}

bool Console::stop(std::chrono::steady_clock::time_point deadline) {
    return state_->print.stop(deadline);
}

void plainPrint(std::string_view line) {
    std::string text;
    text.reserve(line.size() + 1);
    text.append(line);
    text.push_back('\n');
    if (const auto console = current()) {
        console->print.print(std::move(text));
        return;
    }
    try {
        DescriptorSink(STDOUT_FILENO, "standard output").write(text);
    } catch (const std::exception&) {
        // Nowhere left to say it.
    }
}

void debugPrint(std::string text) {
    if (const auto console = current()) {
        console->print.print(std::move(text));
        return;
    }
    try {
        DescriptorSink(STDOUT_FILENO, "standard output").write(text);
    } catch (...) {
        reportOnConsole(errorMessage(std::current_exception()));
    }
}

std::unique_ptr<patch::ByteSink> debugPrintStream(ThrottledPrint::Describe failure) {
    if (auto console = current()) {
        return std::make_unique<LazyStream>(std::move(console), std::move(failure));
    }
    return std::make_unique<DescriptorSink>(STDOUT_FILENO, "standard output");
}

void errorPrint(std::string text) noexcept {
    try {
        if (const auto console = current()) {
            console->print.print(std::move(text), ThrottledPrint::Channel::errors);
            return;
        }
        DescriptorSink(STDERR_FILENO, "standard error").write(text);
    } catch (...) {
        // Nowhere left to say it.
    }
}

void reportOnConsole(std::string_view message) noexcept {
    try {
        if (const auto console = current()) {
            ChannelSink errors(console->print, ThrottledPrint::Channel::errors);
            reportError(errors, console->program, message);
            return;
        }
        DescriptorSink errors(STDERR_FILENO, "standard error");
        reportError(errors, program_invocation_short_name, message);
    } catch (...) {
        // Nowhere left to say it.
    }
}

}  // namespace zemb::platform
