#include "temporaries.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <climits>
#include <csignal>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <random>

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

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void removeTemporariesAndEnd(int signal) {
    const int saved = errno;
    for (Slot& slot : slots) {
        if (slot.state.load(std::memory_order_acquire) == kReady) {
            ::unlinkat(slot.folder, slot.name, 0);
        }
    }
    // The signal's usual effect: once this handler returns, the signal,
    // blocked while it runs, is delivered again with its default action.
    struct sigaction usual {};
    usual.sa_handler = SIG_DFL;
    ::sigemptyset(&usual.sa_mask);
    ::sigaction(signal, &usual, nullptr);
    ::raise(signal);
    errno = saved;
}

void installHandlers() {
    for (const int signal : kSignals) {
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) != 0 ||
            current.sa_handler != SIG_DFL) {
            continue;  // ignored or caught by the program: theirs to keep
        }
        struct sigaction cleanup {};
        cleanup.sa_handler = removeTemporariesAndEnd;
        ::sigemptyset(&cleanup.sa_mask);
        for (const int other : kSignals) {
            ::sigaddset(&cleanup.sa_mask, other);
        }
        ::sigaction(signal, &cleanup, nullptr);
    }
}

}  // namespace

std::string randomSuffix() {
    static std::atomic<unsigned> counter{0};
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device device;
    std::mt19937 generator(device() ^ static_cast<unsigned>(::getpid()) ^ counter.fetch_add(1) ^
                           static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::string suffix(6, 'x');
    for (char& c : suffix) {
        c = kAlphabet[generator() % (sizeof kAlphabet - 1)];
    }
    return suffix;
}

std::string temporaryName(const std::string& name) {
    const std::string suffix = std::string(kTemporaryMarker) + randomSuffix();
    std::string shortened = name;
    const std::size_t room = NAME_MAX - 1 - suffix.size();
    if (shortened.size() > room) {
        shortened.resize(room);
    }
    return "." + shortened + suffix;
}

SignalCleanup::SignalCleanup(int folder, const std::string& name) noexcept {
    static std::once_flag installed;
    try {
        std::call_once(installed, installHandlers);
    } catch (...) {
        return;
    }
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

SignalCleanup::~SignalCleanup() {
    if (slot_ >= 0) {
        slots[slot_].state.store(kFree, std::memory_order_release);
    }
}

}  // namespace zemb::platform::detail
