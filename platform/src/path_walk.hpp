// One walk of a path, name by name, from the folder it starts in: each name
// is looked up in the folder descriptor reached so far (openat with
// O_NOFOLLOW), and links are read and followed here, under the rules of
// shared folders, up to the last name. The walk of an output and the walk of
// an input are this one, and so is its final step (toFinal()); resolve.cpp
// makes an output or an input of what it arrives at.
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

// The descriptor that /dev/stdout, /dev/stderr or /dev/fd/N names (and, on
// Linux, /proc/self/fd/N and /proc/thread-self/fd/N) as spelled so, or -1
// for any other path.
[[nodiscard]] int namedDescriptor(std::string_view path) noexcept;

// What a walk arrives at (Walk::toFinal()).
struct Arrival {
    enum class Kind {
        descriptor,  // one of the process's descriptors: named so by the path
                     // as spelled, or `name` in a folder of them
        object,      // `name` in folder() is a procfs link, which names an
                     // object only the kernel can follow
        name,        // `name` in folder(): what `seen` describes, or nothing
    };
    Kind kind = Kind::name;
    int descriptor = -1;  // descriptor: its number
    bool named = false;   // descriptor: named by the path as spelled, so no
                          // folder was walked
    std::string name;     // the last name, in folder() (unless named)
    bool exists = false;  // name: something stands there, no link
    struct stat seen {};  // name: what stands there, as lstat gave it
};

class Walk {
public:
    // Starts at the root or the working folder, unless the path names a
    // descriptor as spelled (namedDescriptor()), which needs no walk. Throws
    // Error for an empty path, or when the start cannot be opened.
    Walk(const std::string& path, Verb verb);

    // Walks to the last name and follows links until it arrives: at one of
    // the process's descriptors, a procfs object, or a name in folder() with
    // what stands there now. In a shared folder, only a link of the caller or
    // of the folder's owner is followed. A path that names a folder ("a/",
    // "a/.", "..") fails; what stands at the last name is the caller's to
    // judge.
    [[nodiscard]] Arrival toFinal();

    // Whether the caller or the folder's owner owns what `info` describes.
    [[nodiscard]] bool ownedByCallerOrFolderOwner(const struct stat& info) const noexcept;

    [[nodiscard]] const std::string& path() const noexcept { return path_; }
    // "read" or "write", as its errors say.
    [[nodiscard]] const std::string& verb() const noexcept { return what_; }
    [[nodiscard]] int folder() const noexcept { return folder_.get(); }
    [[nodiscard]] const struct stat& folderInfo() const noexcept { return folderInfo_; }
    [[nodiscard]] Descriptor takeFolder() noexcept { return std::move(folder_); }

    // "cannot <verb> '<path>': <reason>" for the walk's path.
    [[noreturn]] void fail(int error) const;
    [[noreturn]] void refuse(const char* why) const;
    // A name changed under the walk.
    [[noreturn]] void failChanged() const;

private:
    // Walks every name but the last, which it returns, to be looked up in
    // folder().
    std::string toLastName();
    // Goes on with the text of the link `name` in folder(), which `link`
    // (as lstat gives it) describes, in its place.
    void follow(const std::string& name, const struct stat& link);
    // The descriptor that `name` is when folder() is one of the process's
    // folders of descriptors (/dev/fd and the like), or -1.
    [[nodiscard]] int descriptorAt(const std::string& name) const;
    // Whether a link in folder() names an object that only the kernel can
    // follow (procfs).
    [[nodiscard]] bool linksNameObjects() const noexcept;

    void start(std::string_view path);
    // A name on the way: a folder to enter, or a link to follow.
    void step(const std::string& name);
    // Takes `fd` as the folder reached, which it must be.
    void enter(int fd);
    void countLink();

    const std::string& path_;
    std::string what_;
    int named_ = -1;  // the descriptor the path names as spelled, or -1
    std::deque<std::string> names_;
    Descriptor folder_;
    struct stat folderInfo_ {};
    int links_ = 0;
};

}  // namespace zemb::platform::detail
