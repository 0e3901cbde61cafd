// Cutting short a write that a descriptor holds up (a pipe nobody reads, a
// terminal on hold), from another thread.
#pragma once

#include <thread>

#include "zemb/platform/signals.hpp"

namespace zemb::platform::detail {

// Installs the interrupt's handler, once for the process. Throws
// patch::Error.
void installInterruptHandler();

// On a writing thread, for as long as it writes: the interrupt reaches it,
// and a closed pipe is EPIPE there, not a signal that ends the program.
class WriterSignals {
public:
    WriterSignals() noexcept;

private:
    PipeErrorsAsErrors pipeErrors_;
    SignalReachesThread interrupts_;
};

// Makes a write or poll under way on `thread` return (EINTR, or the bytes
// written so far). One that arrives just before the call starts is lost: the
// caller sends it again until the writer is out.
void interrupt(std::thread& thread) noexcept;

}  // namespace zemb::platform::detail
