// Bytes to a file descriptor, gathered into large writes.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "zemb/patch.hpp"

namespace zemb::platform {

// A failed write throws patch::Error("cannot write to <name>: <reason>"),
// with the system's error code.
class DescriptorSink final : public patch::ByteSink {
public:
    // `name` names the stream in errors ("standard output").
    DescriptorSink(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
    // A sink whose write stops once `cancelled` is set, from any thread: it
    // is looked at before each write and after each wait, which an interrupt
    // of the writing thread cuts short. A write stopped so throws
    // patch::Error("cannot write to <name>: <stopped>: <reason>") with
    // ECANCELED. `cancelled` outlives the sink.
    DescriptorSink(int fd, std::string name, const std::atomic<bool>& cancelled, std::string stopped)
        : fd_(fd), name_(std::move(name)), cancelled_(&cancelled), stopped_(std::move(stopped)) {}
    void write(std::string_view bytes) override;

private:
    int fd_;
    std::string name_;
    const std::atomic<bool>* cancelled_ = nullptr;
    std::string stopped_;
};

}  // namespace zemb::platform
