#include "temporaries.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>
#include <climits>
#include <csignal>
#include <ctime>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <random>
#include <utility>

#include "leftover_temporaries.hpp"
#include "system.hpp"
#include "zemb/platform/files.hpp"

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
// SIGXFSZ, which is ignored (see installHandlers()).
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

// Whether `signal` has its default action: neither ignored nor caught.
bool hasDefaultAction(int signal) noexcept {
    struct sigaction current {};
    return ::sigaction(signal, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
           current.sa_handler == SIG_DFL;
}

void installHandlers() noexcept {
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
    // A write past the file size limit is then the write's error, EFBIG,
    // reported as any other, instead of a silent end.
    if (hasDefaultAction(SIGXFSZ)) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGXFSZ, &ignore, nullptr);
    }
}

std::once_flag installed;

void installOnce() noexcept {
    try {
        std::call_once(installed, installHandlers);
    } catch (...) {
        // call_once itself failed (no threads): the files are still removed
        // on every other way out.
    }
}

}  // namespace

FileCreation::FileCreation() noexcept {
    installOnce();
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

std::string randomSuffix() {
    static std::atomic<unsigned> counter{0};
    std::random_device device;
    std::mt19937 generator(device() ^ static_cast<unsigned>(::getpid()) ^ counter.fetch_add(1) ^
                           static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::string suffix(kSuffixLength, 'x');
    for (char& c : suffix) {
        c = kSuffixLetters[generator() % (sizeof kSuffixLetters - 1)];
    }
    return suffix;
}

std::string temporaryPrefix(const std::string& name) {
    const std::size_t room = NAME_MAX - 1 - std::strlen(kTemporaryMarker) - kSuffixLength;
    return "." + name.substr(0, room) + kTemporaryMarker;
}

SignalCleanup::SignalCleanup(int folder, const std::string& name) noexcept {
    installOnce();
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
    if (this != &other) {
        if (slot_ >= 0) {
            slots[slot_].state.store(kFree, std::memory_order_release);
        }
        slot_ = std::exchange(other.slot_, -1);
    }
    return *this;
}

SignalCleanup::~SignalCleanup() {
    if (slot_ >= 0) {
        slots[slot_].state.store(kFree, std::memory_order_release);
    }
}

void nameTemporary(Temporary& into, const std::string& prefix, bool keepsName, int folder,
                   const std::function<bool(const std::string&)>& make, std::string_view step,
                   const std::string& path) {
    for (int attempt = 0;; ++attempt) {
        std::string name = prefix + randomSuffix();
        int error = 0;
        {
            const FileCreation creation;
            if (make(name)) {
                if (keepsName) {
                    into.name = std::move(name);
                    into.cleanup.emplace(folder, into.name);
                }
                return;
            }
            error = errno;
        }
        if (error != EEXIST || attempt >= kNameAttempts) {
            fail(step, path, error);
        }
    }
}

Temporary createTemporary(int folder, const TemporaryKind& kind, std::string_view step, const std::string& path) {
    Temporary made;
    if (kind.unnamedFirst) {
        made.file = Descriptor(sys::openUnnamedFile(folder, kind.mode));
        if (made.file.get() >= 0) {
            if (kind.locked) {
                (void)lockTemporary(made.file.get());  // no one else can reach it yet
            }
            return made;
        }
    }
    const int flags = kind.access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
    nameTemporary(
        made, kind.prefix, kind.keepsName, folder,
        [&](const std::string& name) {
            made.file = Descriptor(::openat(folder, name.c_str(), flags, kind.mode));
            if (made.file.get() < 0) {
                return false;
            }
            if (kind.locked) {
                struct stat mine {};
                struct stat named {};
                if (!lockTemporary(made.file.get()) || ::fstat(made.file.get(), &mine) != 0 ||
                    ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !sameFile(mine, named)) {
                    made.file.reset();
                    errno = EEXIST;
                    return false;
                }
            }
            if (!kind.keepsName) {
                ::unlinkat(folder, name.c_str(), 0);
            }
            return true;
        },
        step, path);
    return made;
}

}  // namespace zemb::platform::detail

namespace zemb::platform {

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

void installSignalCleanup() noexcept {
    detail::installOnce();
}

}  // namespace zemb::platform
