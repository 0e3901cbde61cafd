#include "output_path.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <climits>

#include <cerrno>
#include <charconv>
#include <deque>
#include <vector>

#include "system.hpp"
#include "zemb/patch.hpp"

namespace zemb::platform::detail {

namespace {

// Links followed on one path, as the system allows (its ELOOP limit).
constexpr int kMaxLinks = 40;

constexpr const char* kForeignLink = "refusing to follow a link that another user owns in a shared folder";
constexpr const char* kForeignFile = "refusing to write to a file that another user owns in a shared folder";

[[noreturn]] void refuse(const std::string& path, const char* why) {
    throw patch::cannot("write", patch::quotedPath(path), why);
}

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

class Walk {
public:
    explicit Walk(const std::string& path) : path_(path) {}

    ResolvedOutput run() {
        if (path_.empty()) {
            fail("write", path_, ENOENT);
        }
        start(path_);
        pushNames(names_, path_);
        for (;;) {
            std::string name = std::move(names_.front());
            names_.pop_front();
            const bool last = names_.empty();
            if (name.empty() || name == "." || name == "..") {
                if (last) {
                    fail("write", path_, EISDIR);  // the path names a folder
                }
                if (name == "..") {
                    enter(openat(folder_.get(), "..", sys::folderLookupFlags()));
                }
                continue;
            }
            if (name.size() > NAME_MAX) {
                fail("write", path_, ENAMETOOLONG);
            }
            if (!last) {
                Descriptor next(::openat(folder_.get(), name.c_str(), sys::folderLookupFlags() | O_NOFOLLOW));
                const int error = errno;
                struct stat info {};
                // What was opened, or else what stands there: a link is
                // refused by the open, or opened as itself.
                const int found = next.get() >= 0 ? ::fstat(next.get(), &info)
                                                  : ::fstatat(folder_.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW);
                if (found == 0 && S_ISLNK(info.st_mode)) {
                    follow(name, info);
                    continue;
                }
                if (next.get() < 0) {
                    fail("write", path_, error);
                }
                enter(next.release());
                continue;
            }
            struct stat info {};
            if (::fstatat(folder_.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno != ENOENT) {
                    fail("write", path_, errno);
                }
                return found(std::move(name), nullptr);
            }
            if (S_ISLNK(info.st_mode)) {
                follow(name, info);
                continue;
            }
            return found(std::move(name), &info);
        }
    }

private:
    void start(std::string_view path) { enter(::open(path.starts_with('/') ? "/" : ".", sys::folderLookupFlags())); }

    // Takes `fd` as the folder reached, which it must be.
    void enter(int fd) {
        if (fd < 0) {
            fail("write", path_, errno);
        }
        Descriptor folder(fd);
        struct stat info {};
        if (::fstat(folder.get(), &info) != 0) {
            fail("write", path_, errno);
        }
        if (!S_ISDIR(info.st_mode)) {
            fail("write", path_, ENOTDIR);
        }
        folder_ = std::move(folder);
        folderInfo_ = info;
    }

    // Whether the caller or the folder's owner owns what `info` describes.
    [[nodiscard]] bool ownedByCallerOrFolderOwner(const struct stat& info) const noexcept {
        return info.st_uid == ::geteuid() || info.st_uid == folderInfo_.st_uid;
    }

    void follow(const std::string& name, const struct stat& link) {
        if (++links_ > kMaxLinks) {
            fail("write", path_, ELOOP);
        }
        if (isSharedFolder(folderInfo_) && !ownedByCallerOrFolderOwner(link)) {
            refuse(path_, kForeignLink);
        }
        std::string target(PATH_MAX, '\0');
        const ssize_t n = ::readlinkat(folder_.get(), name.c_str(), target.data(), target.size());
        if (n < 0) {
            fail("write", path_, errno);
        }
        if (n == 0 || static_cast<std::size_t>(n) >= target.size()) {
            fail("write", path_, n == 0 ? ENOENT : ENAMETOOLONG);
        }
        target.resize(static_cast<std::size_t>(n));
        if (target.starts_with('/')) {
            start(target);
        }
        pushNames(names_, target);
    }

    ResolvedOutput found(std::string name, const struct stat* info) {
        ResolvedOutput out;
        out.name = std::move(name);
        if (info != nullptr) {
            if (S_ISDIR(info->st_mode)) {
                fail("write", path_, EISDIR);
            }
            if ((S_ISREG(info->st_mode) || S_ISFIFO(info->st_mode)) && isSharedFolder(folderInfo_) &&
                !ownedByCallerOrFolderOwner(*info)) {
                refuse(path_, kForeignFile);
            }
            out.exists = true;
            out.seen = *info;
            out.kind = S_ISREG(info->st_mode) ? ResolvedOutput::Kind::replaced : ResolvedOutput::Kind::inPlace;
        }
        out.folder = std::move(folder_);
        return out;
    }

    const std::string& path_;
    std::deque<std::string> names_;
    Descriptor folder_;
    struct stat folderInfo_ {};
    int links_ = 0;
};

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
        if (!path.starts_with(prefix)) {
            continue;
        }
        const std::string_view digits = path.substr(prefix.size());
        int fd = -1;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), fd);
        if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || fd < 0 ||
            (digits.size() > 1 && digits.front() == '0')) {
            return -1;
        }
        return fd;
    }
    return -1;
}

ResolvedOutput resolveOutput(const std::string& path) {
    const int fd = namedDescriptor(path);
    if (fd < 0) {
        return Walk(path).run();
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

}  // namespace zemb::platform::detail
