// Bytes to a file descriptor, gathered into large writes.
#pragma once

#include <string>

#include "zemb/patch.hpp"

namespace zemb::platform {

// A failed write throws patch::Error("cannot write to <name>: <reason>"),
// with the system's error code.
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
