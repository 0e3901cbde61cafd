// The handlers that remove the process's named temporaries when a signal
// ends it, and the spans of a file's creation that they wait for.
#include "signals_cleanup.hpp"

#include <pthread.h>
#include <unistd.h>
#include <climits>
#include <csignal>
#include <ctime>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "zemb/platform/signals.hpp"

namespace zemb::platform::detail {

namespace {

// Names a signal handler can reach without taking a lock or allocating. One
// for each run under way at the same time, with room to spare: the window
// caps the runs it starts well below this. A file that finds no room is still
// removed on every other way out, only not on a signal.
constexpr int kSlots = 256;

enum : int { kFree = 0, kBusy = 1, kReady = 2 };

struct Slot {
    std::atomic<int> state{kFree};
    int folder = -1;
    char name[NAME_MAX + 1] = {};
};

Slot slots[kSlots];

// Every signal whose default action ends the process, those that leave a
// core among them, but SIGKILL and SIGSTOP, which cannot be caught, and
// SIGXFSZ, which is ignored (see installProcessSignals()).
constexpr int kSignals[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
    SIGXCPU,   SIGPIPE, SIGABRT, SIGBUS,  SIGSEGV, SIGFPE,  SIGILL,  SIGSYS,    SIGTRAP,
#ifdef __linux__
    SIGIO,  // ignored by default elsewhere (the BSDs, macOS)
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGEMT
    SIGEMT,
#endif
#ifdef SIGLOST
    SIGLOST,
#endif
};

// Calls `f` with each signal of kSignals, then each real-time signal (their
// range is known only at run time).
template <class F>
void forEachSignal(F f) noexcept {
    for (const int signal : kSignals) {
        f(signal);
    }
#ifdef SIGRTMIN
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
        f(signal);
    }
#endif
}

// Threads between the creation of a named file and its slot (FileCreation).
std::atomic<int> creating{0};
// Set by the first handler that runs: the process is ending.
std::atomic<bool> ending{false};

void pauseBriefly() noexcept {
    timespec pause{0, 1000000};
    ::nanosleep(&pause, nullptr);
}

sigset_t cleanupSignals() noexcept {
    sigset_t set;
    ::sigemptyset(&set);
    forEachSignal([&](int signal) { ::sigaddset(&set, signal); });
    return set;
}

extern "C" void removeTemporariesAndEnd(int signal) {
    const int saved = errno;
    // A file being created on another thread (which holds these signals
    // off) is waited for, so it is registered and removed below; no new
    // creation starts once this is set.
    ending.store(true);
    while (creating.load() != 0) {
        pauseBriefly();
    }
    for (Slot& slot : slots) {
        if (slot.state.load(std::memory_order_acquire) == kReady) {
            ::unlinkat(slot.folder, slot.name, 0);
        }
    }
    // The signal's usual effect, a core and the status it gives included:
    // once this handler returns, the signal, blocked while it runs, is
    // delivered again with its default action. A fault (SEGV, BUS, FPE, ILL)
    // comes back anyway as its instruction runs again.
    struct sigaction usual {};
    usual.sa_handler = SIG_DFL;
    ::sigemptyset(&usual.sa_mask);
    ::sigaction(signal, &usual, nullptr);
    ::raise(signal);
    errno = saved;
}

}  // namespace

bool hasDefaultAction(int signal) noexcept {
    struct sigaction current {};
    return ::sigaction(signal, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
           current.sa_handler == SIG_DFL;
}

void installCleanupHandlers() noexcept {
    const sigset_t all = cleanupSignals();
    forEachSignal([&](int signal) {
        if (!hasDefaultAction(signal)) {
            return;  // ignored or caught by the program: theirs to keep
        }
        struct sigaction cleanup {};
        cleanup.sa_handler = removeTemporariesAndEnd;
        cleanup.sa_mask = all;
        ::sigaction(signal, &cleanup, nullptr);
    });
}

FileCreation::FileCreation() noexcept {
    installProcessSignals();
    const sigset_t held = cleanupSignals();
    ::pthread_sigmask(SIG_BLOCK, &held, &before_);
    creating.fetch_add(1);
    if (ending.load()) {
        // A signal is ending the process and may already have removed the
        // files: make none now, only wait for the end.
        creating.fetch_sub(1);
        for (;;) {
            pauseBriefly();
        }
    }
}

FileCreation::~FileCreation() {
    creating.fetch_sub(1);
    ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
}

SignalCleanup::SignalCleanup(int folder, const std::string& name) noexcept {
    installProcessSignals();
    if (name.size() > NAME_MAX) {
        return;
    }
    for (int i = 0; i < kSlots; ++i) {
        int expected = kFree;
        if (slots[i].state.compare_exchange_strong(expected, kBusy, std::memory_order_acquire)) {
            slots[i].folder = folder;
            std::memcpy(slots[i].name, name.c_str(), name.size() + 1);
            slots[i].state.store(kReady, std::memory_order_release);
            slot_ = i;
            return;
        }
    }
}

SignalCleanup::SignalCleanup(SignalCleanup&& other) noexcept : slot_(std::exchange(other.slot_, -1)) {}

SignalCleanup& SignalCleanup::operator=(SignalCleanup&& other) noexcept {
    std::swap(slot_, other.slot_);  // ours, if any, is freed with `other`
    return *this;
}

SignalCleanup::~SignalCleanup() {
    if (slot_ >= 0) {
        slots[slot_].state.store(kFree, std::memory_order_release);
    }
}

}  // namespace zemb::platform::detail
