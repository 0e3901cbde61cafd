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

}  // namespace

void installInterruptHandler() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        if (!installInterruptingHandler(kInterruptSignal)) {
            throw patch::cannot("prepare", "the console", patch::systemError(errno));
        }
    });
}

WriterSignals::WriterSignals() noexcept : interrupts_(kInterruptSignal) {}

void interrupt(std::thread& thread) noexcept {
    ::pthread_kill(thread.native_handle(), kInterruptSignal);
}

}  // namespace zemb::platform::detail
