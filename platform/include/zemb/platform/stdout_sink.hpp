// Bytes to a file descriptor, gathered into large writes.
#pragma once

#include <string>

#include "zemb/patch.hpp"

namespace zemb::platform {

// A failed write to a stream; `error()` is the system's error number.
class StreamError : public patch::Error {
public:
    StreamError(const std::string& message, int error) : patch::Error(message), error_(error) {}
    [[nodiscard]] int error() const noexcept { return error_; }

private:
    int error_;
};

class DescriptorSink final : public patch::ByteSink {
public:
    // `name` names the stream in errors ("standard output").
    DescriptorSink(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
    void write(std::string_view bytes) override;

private:
    int fd_;
    std::string name_;
};

}  // namespace zemb::platform
