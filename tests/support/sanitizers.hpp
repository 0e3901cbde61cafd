#pragma once
// What a build under AddressSanitizer changes for the tests that run our
// programs. The tests are built with the same flags as the programs, so the
// test knows it of itself:
// - the sanitizer reserves terabytes of address space at start, so a program
//   started under a limit on its address space (`ulimit -v`) cannot start;
// - its redzones, quarantine and shadow memory count in the resident size,
//   so a bound on memory is not the program's own;
// - its leak check at exit stops the process's threads through ptrace, which
//   a process that strace already traces cannot allow.

namespace zemb::testing {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif

}  // namespace zemb::testing
