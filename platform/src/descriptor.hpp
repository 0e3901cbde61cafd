// Open descriptors, the loop that writes to them, and the errors of the file
// layer.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <string>
#include <string_view>
#include <utility>

#include "zemb/patch.hpp"

namespace zemb::platform::detail {

class Descriptor {
public:
    explicit Descriptor(int fd = -1) noexcept : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = other.release();
        }
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { reset(); }
    [[nodiscard]] int get() const noexcept { return fd_; }
    int release() noexcept { return std::exchange(fd_, -1); }
    void reset() noexcept;

private:
    int fd_;
};

// Error("cannot <step> '<path>': <reason>") with the code of the system's
// error number `error`.
[[nodiscard]] patch::Error fileError(std::string_view step, const std::string& path, int error);
// Throws fileError(step, path, error).
[[noreturn]] void fail(std::string_view step, const std::string& path, int error);

// The one refusal of a folder where a file is wanted: throws
// fileError(step, path, EISDIR) when `info` (as stat gives it) is a folder.
void refuseFolder(const struct stat& info, std::string_view step, const std::string& path);
// The fstat of `fd`, refused by refuseFolder() when it is a folder; its
// error, if it fails, is thrown as fail() does.
[[nodiscard]] struct stat statNotFolder(int fd, std::string_view step, const std::string& path);

// Throws Error("cannot <step> '<path>': the file was changed by someone else
// during the run").
[[noreturn]] void failChanged(const std::string& path, std::string_view step = "write");

// Throws for the open of `name` in `folder` that failed with `error`, when
// a look just before found `seen` there (a file, not a folder or link): that
// the file was changed by someone else when the error is one only a name
// that changed gives (the name gone, a link or a folder now: ENOENT, ELOOP,
// EMLINK, ENOTDIR, EISDIR), or when the name no longer names that file;
// else fileError(step, path, error).
[[noreturn]] void failOpenOfSeen(int folder, const std::string& name, const struct stat& seen, const std::string& path,
                                 int error, std::string_view step = "write");

// The one write loop: writes all of `bytes`, going on after short writes and
// interruptions. A descriptor left non-blocking by someone else (a parent, as
// several runtimes leave standard output) is waited on with poll until it
// takes more, never taken to have failed. With `cancelled`, the loop stops
// once that is set: it is looked at before each write and after each wait,
// which an interrupt (write_interrupt.hpp) cuts short. Returns 0, ECANCELED
// when stopped so, or the error number of the write that failed.
[[nodiscard]] int writeFully(int fd, std::string_view bytes, const std::atomic<bool>* cancelled = nullptr) noexcept;

// Whether `a` and `b` (as stat gives them) are the same file: the same
// device, inode number and kind. The number alone is no proof once the file
// is gone: the system gives it to the next file made there. Where it
// matters, one of the two is a file held open all along, whose number
// nothing else can have.
[[nodiscard]] inline bool sameFile(const struct stat& a, const struct stat& b) noexcept {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && (a.st_mode & S_IFMT) == (b.st_mode & S_IFMT);
}

}  // namespace zemb::platform::detail
