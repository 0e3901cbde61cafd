#pragma once
// What a build under a sanitizer changes for the tests that run our programs.
// The tests are built with the same flags as the programs, so the test knows
// it of itself:
// - AddressSanitizer and ThreadSanitizer reserve terabytes of address space
//   at start, so a program started under a limit on its address space
//   (`ulimit -v`) cannot start;
// - their shadow memory (and AddressSanitizer's redzones and quarantine)
//   count in the resident size, so a bound on memory is not the program's
//   own; ThreadSanitizer's takes several times what the program holds;
// - AddressSanitizer's leak check at exit stops the process's threads
//   through ptrace, which a process that strace already traces cannot allow;
// - ThreadSanitizer keeps a file of its own in the temporary folder while
//   the process starts (tsan.rodata.PID), which a signal then may leave;
// - AddressSanitizer and ThreadSanitizer catch SEGV, BUS and FPE
//   themselves, to report them, and exit (with 1 and 66): the program's own
//   handler for them never runs there.

// GCC says so with __SANITIZE_*__, clang with __has_feature.
#if defined(__has_feature)
#define ZEMB_HAS_FEATURE(feature) __has_feature(feature)
#else
#define ZEMB_HAS_FEATURE(feature) 0
#endif

#include <csignal>

namespace zemb::testing {

#if defined(__SANITIZE_ADDRESS__) || ZEMB_HAS_FEATURE(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif

#if defined(__SANITIZE_THREAD__) || ZEMB_HAS_FEATURE(thread_sanitizer)
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif

// A sanitizer's runtime with shadow memory: no limit on the address space,
// no bound on the resident size.
inline constexpr bool kShadowMemory = kAddressSanitizer || kThreadSanitizer;

// Whether the sanitizer catches `signal` itself (see above).
inline bool caughtBySanitizer(int signal) noexcept {
    return kShadowMemory && (signal == SIGSEGV || signal == SIGBUS || signal == SIGFPE);
}

}  // namespace zemb::testing
