// Writes into a pipe whose reader has gone, as errors of the write.
#pragma once

#include <csignal>

namespace zemb::platform {

// While it lives, a write on this thread into a pipe, FIFO or socket whose
// reader has gone fails with EPIPE, reported as any failed write, instead of
// raising SIGPIPE, which would end the process without a word. The SIGPIPE
// such a write raises is taken back before it ends.
class PipeErrorsAsErrors {
public:
    PipeErrorsAsErrors() noexcept;
    PipeErrorsAsErrors(const PipeErrorsAsErrors&) = delete;
    PipeErrorsAsErrors& operator=(const PipeErrorsAsErrors&) = delete;
    ~PipeErrorsAsErrors();

private:
    sigset_t before_{};  // this thread's mask before
};

}  // namespace zemb::platform
