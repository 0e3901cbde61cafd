// A file layer that fails on purpose: the real one, except that writing stops
// as on a full disk, or putting the output in place fails.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "zemb/patch.hpp"

namespace zemb::testing {

class FailingFiles final : public patch::FileAccess {
public:
    // Writing fails with "No space left on device" once `budget` bytes have
    // gone out; with `failCommit`, commit() fails with "Input/output error".
    explicit FailingFiles(std::size_t budget, bool failCommit = false) : budget_(budget), failCommit_(failCommit) {}

    std::unique_ptr<patch::ByteSource> open(const std::string& path) override;
    std::unique_ptr<patch::OutputFile> replace(const std::string& path) override;

    // Bytes that reached the real outputs so far.
    std::size_t written = 0;

private:
    class Output;

    std::size_t budget_;
    bool failCommit_;
};

}  // namespace zemb::testing
