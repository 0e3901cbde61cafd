/*
 * Wraps the platform's file layer so that output fails at a chosen point. replace() puts the real
 * output inside an Output that refers back to its FailingFiles, so outputs of one FailingFiles
 * draw on a single shared byte count. That object must therefore outlive them. Reading goes
 * straight to the real files.
 */
#include "failing_files.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include "zemb/platform/files.hpp"

namespace zemb::testing {

class FailingFiles::Output final : public patch::OutputFile {
public:
    Output(FailingFiles& owner, std::unique_ptr<patch::OutputFile> inner, std::string path)
        : owner_(owner), inner_(std::move(inner)), path_(std::move(path)) {}

    void write(std::string_view bytes) override {
        // The inner min keeps the unsigned subtraction from wrapping when the public `written`
        // exceeds the budget. With a budget of 10 and 8 written, room is 2: a 5-byte write passes
        // on 2 bytes, counts them, then throws.
        const std::size_t room = owner_.budget_ - std::min(owner_.budget_, owner_.written);
        inner_->write(bytes.substr(0, room));
        owner_.written += std::min(room, bytes.size());
        if (bytes.size() > room) {
            throw patch::Error("cannot write '" + path_ + "': No space left on device");
        }
    }
    void finish() override { inner_->finish(); }
    std::size_t readBack(std::uint64_t offset, char* buffer, std::size_t size) override {
        return inner_->readBack(offset, buffer, size);
    }
    void commit() override {
        // Thrown before the inner commit() is reached.
        if (owner_.failCommit_) {
            throw patch::Error("cannot write '" + path_ + "': Input/output error");
        }
        inner_->commit();
    }

private:
    FailingFiles& owner_;
    std::unique_ptr<patch::OutputFile> inner_;
    std::string path_;
};

std::unique_ptr<patch::ByteSource> FailingFiles::open(const std::string& path) {
    return platform::files().open(path);
}

std::unique_ptr<patch::OutputFile> FailingFiles::replace(const std::string& path) {
    return std::make_unique<Output>(*this, platform::files().replace(path), path);
}

}  // namespace zemb::testing
