#include "output_path.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <climits>

#include <cerrno>
#include <charconv>
#include <deque>
#include <vector>

#include "standard_streams.hpp"
#include "system.hpp"
#include "zemb/patch.hpp"

namespace zemb::platform::detail {

namespace {

// Links followed on one path, as the system allows (its ELOOP limit).
constexpr int kMaxLinks = 40;

constexpr const char* kForeignLink = "refusing to follow a link that another user owns in a shared folder";
constexpr const char* kForeignFile = "refusing to write to a file that another user owns in a shared folder";
constexpr const char* kLinkedFile = "refusing to write to a FIFO or device with more than one link in a shared folder";

// How an input is opened: a FIFO waits for its writer, as any reader does.
constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY;

// The names of a path in order, empty ones (from "//") left out; a path that
// ends with "/" ends with an empty name, as it names a folder.
void pushNames(std::deque<std::string>& names, std::string_view path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        const std::string_view part = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
        if (!part.empty() || slash == std::string_view::npos) {
            parts.emplace_back(part);
        }
        if (slash == std::string_view::npos) {
            break;
        }
        start = slash + 1;
    }
    names.insert(names.begin(), parts.begin(), parts.end());
}

// A descriptor's number as the system spells it in its folders of
// descriptors (no sign, no leading zero), or -1.
int descriptorNumber(std::string_view digits) noexcept {
    int fd = -1;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), fd);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || fd < 0 ||
        (digits.size() > 1 && digits.front() == '0')) {
        return -1;
    }
    return fd;
}

// What a path is walked for, which its errors say.
enum class Verb { read, write };

// One walk of a path, name by name, from the folder it starts in. The last
// name is left to the caller, which looks at it in folder() and either ends
// the walk there or follows it as a link.
class Walk {
public:
    Walk(const std::string& path, Verb verb) : path_(path), what_(verb == Verb::read ? "read" : "write") {
        if (path_.empty()) {
            fail(ENOENT);
        }
        start(path_);
        pushNames(names_, path_);
    }

    // Walks every name but the last, which it returns, to be looked up in
    // folder(). A path that names a folder ("a/", "a/.", "..") fails.
    std::string toLastName() {
        for (;;) {
            std::string name = std::move(names_.front());
            names_.pop_front();
            const bool last = names_.empty();
            if (name.empty() || name == "." || name == "..") {
                if (last) {
                    fail(EISDIR);  // the path names a folder
                }
                if (name == "..") {
                    enter(::openat(folder_.get(), "..", sys::folderLookupFlags()));
                }
                continue;
            }
            if (name.size() > NAME_MAX) {
                fail(ENAMETOOLONG);
            }
            if (last) {
                return name;
            }
            step(name);
        }
    }

    // Goes on with the text of the link `name` in folder(), which `link`
    // (as lstat gives it) describes, in its place.
    void follow(const std::string& name, const struct stat& link) {
        countLink();
        if (isSharedFolder(folderInfo_) && !ownedByCallerOrFolderOwner(link)) {
            refuse(kForeignLink);
        }
        std::string target(PATH_MAX, '\0');
        const ssize_t n = ::readlinkat(folder_.get(), name.c_str(), target.data(), target.size());
        if (n < 0) {
            if (errno == EINVAL || errno == ENOENT) {
                failChanged();  // no longer a link, or gone
            }
            fail(errno);
        }
        if (n == 0 || static_cast<std::size_t>(n) >= target.size()) {
            fail(n == 0 ? ENOENT : ENAMETOOLONG);
        }
        target.resize(static_cast<std::size_t>(n));
        if (target.starts_with('/')) {
            start(target);
        }
        pushNames(names_, target);
    }

    // The descriptor that `name` is when folder() is one of the process's
    // folders of descriptors (/dev/fd and the like), or -1.
    [[nodiscard]] int descriptorAt(const std::string& name) const {
        const int fd = descriptorNumber(name);
        if (fd < 0) {
            return -1;
        }
        for (const std::string_view folder : sys::descriptorFolders()) {
            struct stat info {};
            if (::stat(std::string(folder).c_str(), &info) == 0 && sameFile(info, folderInfo_)) {
                return fd;
            }
        }
        return -1;
    }

    // Whether a link in folder() names an object that only the kernel can
    // follow (procfs).
    [[nodiscard]] bool linksNameObjects() const noexcept { return sys::linksNameObjects(folder_.get()); }

    // Whether the caller or the folder's owner owns what `info` describes.
    [[nodiscard]] bool ownedByCallerOrFolderOwner(const struct stat& info) const noexcept {
        return info.st_uid == ::geteuid() || info.st_uid == folderInfo_.st_uid;
    }

    [[nodiscard]] int folder() const noexcept { return folder_.get(); }
    [[nodiscard]] const struct stat& folderInfo() const noexcept { return folderInfo_; }
    [[nodiscard]] Descriptor takeFolder() noexcept { return std::move(folder_); }

    [[noreturn]] void fail(int error) const { detail::fail(what_, path_, error); }
    [[noreturn]] void refuse(const char* why) const { throw patch::cannot(what_, patch::quotedPath(path_), why); }
    // A name changed under the walk.
    [[noreturn]] void failChanged() const { detail::failChanged(path_, what_); }

    // Takes `fd`, opened for reading in folder(), as the input, or fails
    // with the error of its open.
    [[nodiscard]] Descriptor opened(int fd) const {
        if (fd < 0) {
            fail(errno);
        }
        Descriptor input(fd);
        struct stat info {};
        if (::fstat(input.get(), &info) != 0) {
            fail(errno);
        }
        if (S_ISDIR(info.st_mode)) {
            fail(EISDIR);
        }
        return input;
    }

private:
    void start(std::string_view path) { enter(::open(path.starts_with('/') ? "/" : ".", sys::folderLookupFlags())); }

    // A name on the way: a folder to enter, or a link to follow.
    void step(const std::string& name) {
        Descriptor next(::openat(folder_.get(), name.c_str(), sys::folderLookupFlags() | O_NOFOLLOW));
        const int error = errno;
        struct stat info {};
        // What was opened, or else what stands there: a link is refused by
        // the open, or opened as itself.
        const int found = next.get() >= 0 ? ::fstat(next.get(), &info)
                                          : ::fstatat(folder_.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW);
        if (found == 0 && S_ISLNK(info.st_mode)) {
            if (linksNameObjects()) {
                // The root or working folder of a process, say: the kernel
                // takes this step.
                countLink();
                enter(::openat(folder_.get(), name.c_str(), sys::folderLookupFlags()));
                return;
            }
            follow(name, info);
            return;
        }
        if (next.get() < 0) {
            // Something there now that the open did not find, or a folder
            // where it found none: the name changed in between.
            const bool notFolder = error == ENOTDIR || error == ELOOP || error == EMLINK;
            if (found == 0 && (error == ENOENT || (notFolder && S_ISDIR(info.st_mode)))) {
                failChanged();
            }
            fail(error);
        }
        enter(next.release());
    }

    // Takes `fd` as the folder reached, which it must be.
    void enter(int fd) {
        if (fd < 0) {
            fail(errno);
        }
        Descriptor folder(fd);
        struct stat info {};
        if (::fstat(folder.get(), &info) != 0) {
            fail(errno);
        }
        if (!S_ISDIR(info.st_mode)) {
            fail(ENOTDIR);
        }
        folder_ = std::move(folder);
        folderInfo_ = info;
    }

    void countLink() {
        if (++links_ > kMaxLinks) {
            fail(ELOOP);
        }
    }

    const std::string& path_;
    std::string what_;
    std::deque<std::string> names_;
    Descriptor folder_;
    struct stat folderInfo_ {};
    int links_ = 0;
};

// Descriptor `fd` of the process as the output.
ResolvedOutput descriptorOutput(const std::string& path, int fd) {
    if (fd <= STDERR_FILENO && closedAtStart(fd)) {
        fail("write", path, EBADF);  // it holds only the /dev/null put there
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        fail("write", path, errno);
    }
    if (S_ISDIR(info.st_mode)) {
        fail("write", path, EISDIR);
    }
    ResolvedOutput out;
    out.kind = ResolvedOutput::Kind::descriptor;
    out.descriptor = fd;
    out.seen = info;
    return out;
}

// The object that the procfs link `name` names (another process's open
// file, say) as the output, written in place.
ResolvedOutput objectOutput(const Walk& walk, const std::string& name) {
    Descriptor object(sys::openObject(walk.folder(), name.c_str()));
    if (object.get() < 0) {
        walk.fail(errno);
    }
    struct stat info {};
    if (::fstat(object.get(), &info) != 0) {
        walk.fail(errno);
    }
    if (S_ISDIR(info.st_mode)) {
        walk.fail(EISDIR);
    }
    ResolvedOutput out;
    out.kind = ResolvedOutput::Kind::descriptor;
    out.object = std::move(object);
    out.seen = info;
    return out;
}

// `name` in the walk's folder as the output: `info` describes what stands
// there, or nothing stands there.
ResolvedOutput namedOutput(Walk& walk, std::string name, const struct stat* info) {
    ResolvedOutput out;
    out.name = std::move(name);
    if (info != nullptr) {
        if (S_ISDIR(info->st_mode)) {
            walk.fail(EISDIR);
        }
        if ((S_ISREG(info->st_mode) || S_ISFIFO(info->st_mode)) && isSharedFolder(walk.folderInfo()) &&
            !walk.ownedByCallerOrFolderOwner(*info)) {
            walk.refuse(kForeignFile);
        }
        // Its name there may be a hard link that someone else made to a
        // FIFO or device they could not otherwise reach.
        if ((S_ISFIFO(info->st_mode) || S_ISCHR(info->st_mode) || S_ISBLK(info->st_mode)) && info->st_nlink > 1 &&
            isSharedFolder(walk.folderInfo())) {
            walk.refuse(kLinkedFile);
        }
        out.exists = true;
        out.seen = *info;
        out.kind = S_ISREG(info->st_mode) ? ResolvedOutput::Kind::replaced : ResolvedOutput::Kind::inPlace;
    }
    out.folder = walk.takeFolder();
    return out;
}

}  // namespace

bool isSharedFolder(const struct stat& folder) noexcept {
    return (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
}

int namedDescriptor(std::string_view path) noexcept {
    if (path == "/dev/stdout") {
        return STDOUT_FILENO;
    }
    if (path == "/dev/stderr") {
        return STDERR_FILENO;
    }
    for (const std::string_view prefix : sys::descriptorFolders()) {
        if (path.starts_with(prefix)) {
            return descriptorNumber(path.substr(prefix.size()));
        }
    }
    return -1;
}

int descriptorReached(const std::string& path) noexcept {
    try {
        if (const int fd = namedDescriptor(path); fd >= 0) {
            return fd;
        }
        Walk walk(path, Verb::write);
        for (;;) {
            const std::string name = walk.toLastName();
            if (const int fd = walk.descriptorAt(name); fd >= 0) {
                return fd;
            }
            struct stat info {};
            if (::fstatat(walk.folder(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(info.st_mode) ||
                walk.linksNameObjects()) {
                return -1;
            }
            walk.follow(name, info);
        }
    } catch (...) {
        return -1;
    }
}

ResolvedOutput resolveOutput(const std::string& path) {
    if (const int fd = namedDescriptor(path); fd >= 0) {
        return descriptorOutput(path, fd);
    }
    Walk walk(path, Verb::write);
    for (;;) {
        std::string name = walk.toLastName();
        if (const int fd = walk.descriptorAt(name); fd >= 0) {
            return descriptorOutput(path, fd);
        }
        struct stat info {};
        if (::fstatat(walk.folder(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) {
                walk.fail(errno);
            }
            return namedOutput(walk, std::move(name), nullptr);
        }
        if (S_ISLNK(info.st_mode)) {
            if (walk.linksNameObjects()) {
                return objectOutput(walk, name);
            }
            walk.follow(name, info);
            continue;
        }
        return namedOutput(walk, std::move(name), &info);
    }
}

Descriptor resolveInput(const std::string& path) {
    if (namedDescriptor(path) >= 0) {
        // Opened again by the kernel, as the system's own names for the
        // process's descriptors always were.
        Descriptor fd(::open(path.c_str(), kReadFlags));
        if (fd.get() < 0) {
            fail("read", path, errno);
        }
        struct stat info {};
        if (::fstat(fd.get(), &info) != 0) {
            fail("read", path, errno);
        }
        if (S_ISDIR(info.st_mode)) {
            fail("read", path, EISDIR);
        }
        return fd;
    }
    Walk walk(path, Verb::read);
    for (;;) {
        const std::string name = walk.toLastName();
        if (walk.descriptorAt(name) >= 0) {
            return walk.opened(::openat(walk.folder(), name.c_str(), kReadFlags));
        }
        const int fd = ::openat(walk.folder(), name.c_str(), kReadFlags | O_NOFOLLOW);
        if (fd >= 0) {
            return walk.opened(fd);
        }
        const int error = errno;
        struct stat info {};
        const bool present = ::fstatat(walk.folder(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
        if (present && S_ISLNK(info.st_mode)) {
            if (walk.linksNameObjects()) {
                return walk.opened(::openat(walk.folder(), name.c_str(), kReadFlags));
            }
            walk.follow(name, info);
            continue;
        }
        // Refused as a link that is no link now, or missing but there now.
        if (error == ELOOP || error == EMLINK || (error == ENOENT && present)) {
            walk.failChanged();
        }
        walk.fail(error);
    }
}

}  // namespace zemb::platform::detail
