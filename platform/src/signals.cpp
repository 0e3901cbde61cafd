// The process's signal policy (zemb/platform/signals.hpp). The handlers
// that remove named temporaries are in signals_cleanup.cpp.
#include "zemb/platform/signals.hpp"

#include <pthread.h>
#include <csignal>
#include <ctime>

#include <cstdlib>
#include <iterator>
#include <mutex>

#include "signals_cleanup.hpp"

namespace zemb::platform {

namespace {

// A write past the file size limit is then the write's error, EFBIG,
// reported as any other, instead of a silent end.
void ignoreFileSizeLimit() noexcept {
    if (detail::hasDefaultAction(SIGXFSZ)) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGXFSZ, &ignore, nullptr);
    }
}

std::once_flag installed;

}  // namespace

void installProcessSignals() noexcept {
    try {
        // The whole policy, once.
        std::call_once(installed, [] {
            detail::installCleanupHandlers();
            ignoreFileSizeLimit();
        });
    } catch (...) {
        // call_once itself failed (no threads): the files are still removed
        // on every other way out.
    }
}

PipeErrorsAsErrors::PipeErrorsAsErrors() noexcept {
    sigset_t pipe;
    ::sigemptyset(&pipe);
    ::sigaddset(&pipe, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe, &before_);
}

PipeErrorsAsErrors::~PipeErrorsAsErrors() {
    if (::sigismember(&before_, SIGPIPE) == 0) {
        // A write that failed with EPIPE left its SIGPIPE pending here: taken
        // back, so it does not end the process once let through.
        sigset_t pipe;
        ::sigemptyset(&pipe);
        ::sigaddset(&pipe, SIGPIPE);
        sigset_t pending;
        ::sigemptyset(&pending);
        const timespec now{0, 0};
        while (::sigpending(&pending) == 0 && ::sigismember(&pending, SIGPIPE) == 1 &&
               ::sigtimedwait(&pipe, nullptr, &now) == SIGPIPE) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
}

void endByClosedPipe() noexcept {
    std::signal(SIGPIPE, SIG_DFL);
    std::raise(SIGPIPE);
    std::_Exit(1);
}

CaughtSignal::CaughtSignal(int signal, void (*handler)(int)) noexcept : signal_(signal) {
    struct sigaction catching {};
    catching.sa_handler = handler;
    catching.sa_flags = SA_RESTART;
    ::sigemptyset(&catching.sa_mask);
    caught_ = ::sigaction(signal, &catching, &before_) == 0;
}

CaughtSignal::~CaughtSignal() {
    if (caught_) {
        ::sigaction(signal_, &before_, nullptr);
    }
}

namespace {

extern "C" void interrupts(int /*signal*/) {}

}  // namespace

bool installInterruptingHandler(int signal) noexcept {
    struct sigaction action {};
    action.sa_handler = &interrupts;
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: the interrupted call returns
    return ::sigaction(signal, &action, nullptr) == 0;
}

SignalReachesThread::SignalReachesThread(int signal) noexcept {
    sigset_t reaching;
    ::sigemptyset(&reaching);
    ::sigaddset(&reaching, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &reaching, &before_);
}

SignalReachesThread::~SignalReachesThread() {
    ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
}

SignalsForChild::SignalsForChild() noexcept {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigemptyset(&ignore.sa_mask);
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
        ::sigaction(kSignals[i], &ignore, &before_[i]);
        ignoredBefore_[i] = (before_[i].sa_flags & SA_SIGINFO) == 0 && before_[i].sa_handler == SIG_IGN;
    }
}

SignalsForChild::~SignalsForChild() {
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
        ::sigaction(kSignals[i], &before_[i], nullptr);
    }
}

sigset_t SignalsForChild::childDefaults() const noexcept {
    sigset_t set;
    ::sigemptyset(&set);
    ::sigaddset(&set, SIGPIPE);
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
        if (!ignoredBefore_[i]) {
            ::sigaddset(&set, kSignals[i]);
        }
    }
    return set;
}

}  // namespace zemb::platform
