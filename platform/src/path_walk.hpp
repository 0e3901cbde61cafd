// One walk of a path, name by name, from the folder it starts in: each name
// is looked up in the folder descriptor reached so far (openat with
// O_NOFOLLOW), and links are read and followed here, under the rules of
// shared folders. The walk of an output and the walk of an input are this
// one; output_path.cpp decides what the last name is.
#pragma once

#include <sys/stat.h>

#include <deque>
#include <string>
#include <string_view>

#include "descriptor.hpp"

namespace zemb::platform::detail {

// What a path is walked for, which its errors say.
enum class Verb { read, write };

// Whether `folder` (as fstat gives it) is a shared folder: sticky and
// writable by all.
[[nodiscard]] bool isSharedFolder(const struct stat& folder) noexcept;

// A descriptor's number as the system spells it in its folders of
// descriptors (no sign, no leading zero), or -1.
[[nodiscard]] int descriptorNumber(std::string_view digits) noexcept;

// The last name is left to the caller, which looks at it in folder() and
// either ends the walk there or follows it as a link.
class Walk {
public:
    // Starts at the root or the working folder. Throws Error for an empty
    // path, or when the start cannot be opened.
    Walk(const std::string& path, Verb verb);

    // Walks every name but the last, which it returns, to be looked up in
    // folder(). A path that names a folder ("a/", "a/.", "..") fails.
    std::string toLastName();

    // Goes on with the text of the link `name` in folder(), which `link`
    // (as lstat gives it) describes, in its place. In a shared folder, only
    // a link of the caller or of the folder's owner is followed.
    void follow(const std::string& name, const struct stat& link);

    // The descriptor that `name` is when folder() is one of the process's
    // folders of descriptors (/dev/fd and the like), or -1.
    [[nodiscard]] int descriptorAt(const std::string& name) const;

    // Whether a link in folder() names an object that only the kernel can
    // follow (procfs).
    [[nodiscard]] bool linksNameObjects() const noexcept;

    // Whether the caller or the folder's owner owns what `info` describes.
    [[nodiscard]] bool ownedByCallerOrFolderOwner(const struct stat& info) const noexcept;

    [[nodiscard]] int folder() const noexcept { return folder_.get(); }
    [[nodiscard]] const struct stat& folderInfo() const noexcept { return folderInfo_; }
    [[nodiscard]] Descriptor takeFolder() noexcept { return std::move(folder_); }

    // "cannot <verb> '<path>': <reason>" for the walk's path.
    [[noreturn]] void fail(int error) const;
    [[noreturn]] void refuse(const char* why) const;
    // A name changed under the walk.
    [[noreturn]] void failChanged() const;

    // Takes `fd`, opened for reading in folder(), as the input, or fails
    // with the error of its open.
    [[nodiscard]] Descriptor opened(int fd) const;

private:
    void start(std::string_view path);
    // A name on the way: a folder to enter, or a link to follow.
    void step(const std::string& name);
    // Takes `fd` as the folder reached, which it must be.
    void enter(int fd);
    void countLink();

    const std::string& path_;
    std::string what_;
    std::deque<std::string> names_;
    Descriptor folder_;
    struct stat folderInfo_ {};
    int links_ = 0;
};

}  // namespace zemb::platform::detail
