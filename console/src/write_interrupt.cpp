#include "write_interrupt.hpp"

#include <pthread.h>

#include <cerrno>
#include <csignal>
#include <mutex>

#include "zemb/patch.hpp"

namespace zemb::platform::detail {

namespace {

// The signal that cuts short a write: one the program has no other use for,
// and that is ignored by default. Its handler does nothing; installed without
// SA_RESTART, it makes a blocked write return, and the writer sees the cancel.
constexpr int kInterruptSignal = SIGURG;

void interrupted(int /*signal*/) {}

}  // namespace

void installInterruptHandler() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        struct sigaction action {};
        action.sa_handler = &interrupted;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        if (::sigaction(kInterruptSignal, &action, nullptr) != 0) {
            throw patch::cannot("prepare", "the console", patch::systemError(errno));
        }
    });
}

void prepareWriterThread() noexcept {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    sigemptyset(&signals);
    sigaddset(&signals, kInterruptSignal);
    ::pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
}

void interrupt(std::thread& thread) noexcept {
    ::pthread_kill(thread.native_handle(), kInterruptSignal);
}

}  // namespace zemb::platform::detail
