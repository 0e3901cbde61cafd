/*
 * Resolves a path by holding an open descriptor of the folder reached and a queue of the names
 * still to come. toLastName() takes names off the front and enters each folder through step(),
 * while follow() puts a link's target back at the front, so links in the middle and at the end of
 * a path share one mechanism. enter() is where the folder changes, and it keeps folder_ and
 * folderInfo_ in step, on which the ownership rules rely. toFinal() repeats this until the last
 * name is no link to be read, and countLink() bounds the repetition.
 */
#include "path_walk.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <climits>

#include <cerrno>
#include <charconv>
#include <vector>

#include "system.hpp"
#include "zemb/patch.hpp"

namespace zemb::platform::detail {

namespace {

// Links followed on one path, as the system allows (its ELOOP limit).
constexpr int kMaxLinks = 40;

constexpr const char* kForeignLink = "refusing to follow a link that another user owns in a shared folder";

// The names of a path in order, empty ones (from "//") left out; a path that
// ends with "/" ends with an empty name, as it names a folder.
void pushNames(std::deque<std::string>& names, std::string_view path) {
    // "/a//b/" gives "a", "b" and "", and "/" gives just "". At least one name results even from
    // an empty text, so names_ is not empty after a call.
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
    // Put before the names still waiting: if "b" in "a/b/c" is a link to "x/y", the queue goes
    // from "c" to "x", "y", "c".
    names.insert(names.begin(), parts.begin(), parts.end());
}

}  // namespace

bool isSharedFolder(const struct stat& folder) noexcept {
    // Both bits are needed: mode 1777 is shared, 0777 and 1755 are not.
    return (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
}

int descriptorNumber(std::string_view digits) noexcept {
    int fd = -1;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), fd);
    // "0" and "7" pass; "", "07", "+7", "-1", "7x" and a number too large for int do not. The end
    // check is what rejects "7x", as from_chars stops at the first character it cannot use.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || fd < 0 ||
        (digits.size() > 1 && digits.front() == '0')) {
        return -1;
    }
    return fd;
}

int namedDescriptor(std::string_view path) noexcept {
    if (path == "/dev/stdout") {
        return STDOUT_FILENO;
    }
    if (path == "/dev/stderr") {
        return STDERR_FILENO;
    }
    for (const std::string_view prefix : sys::descriptorFolders()) {
        // The first prefix that matches decides. If more than a plain number follows it, the
        // result is -1 and the path is walked like any other.
        if (path.starts_with(prefix)) {
            return descriptorNumber(path.substr(prefix.size()));
        }
    }
    return -1;
}

// path_ is a reference, so the caller's string must outlive the walk.
Walk::Walk(const std::string& path, Verb verb)
    : path_(path), what_(verb == Verb::read ? "read" : "write"), named_(namedDescriptor(path)) {
    if (named_ >= 0) {
        return;  // the system's own name of a descriptor: nothing to walk
    }
    // Without this check an empty path would be taken for the working folder and reported as a
    // folder.
    if (path_.empty()) {
        fail(ENOENT);
    }
    start(path_);
    pushNames(names_, path_);
}

std::string Walk::toLastName() {
    for (;;) {
        // Needs a name in the queue, which the constructor and follow() provide; a walk whose path
        // names a descriptor has none.
        std::string name = std::move(names_.front());
        names_.pop_front();
        const bool last = names_.empty();
        // An empty name that is not last, as after a link to "x/" in the middle of a path, is
        // skipped like ".".
        if (name.empty() || name == "." || name == "..") {
            if (last) {
                fail(EISDIR);  // the path names a folder
            }
            if (name == "..") {
                // Opened from the folder really reached, so after a link ".." leads to the parent
                // of the link's target, not back along the path's text.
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

Arrival Walk::toFinal() {
    Arrival end;
    if (named_ >= 0) {
        end.kind = Arrival::Kind::descriptor;
        end.descriptor = named_;
        end.named = true;
        return end;
    }
    for (;;) {
        end.name = toLastName();
        // Asked before looking at the name itself, since entries in a folder of descriptors can be
        // links and would otherwise be treated as such.
        if (const int fd = descriptorAt(end.name); fd >= 0) {
            end.kind = Arrival::Kind::descriptor;
            end.descriptor = fd;
            return end;
        }
        struct stat info {};
        if (::fstatat(folder_.get(), end.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) {
                fail(errno);
            }
            // Also the end for a link whose target is missing: name and folder() are then those of
            // the target, where a file could be created.
            return end;  // nothing there
        }
        if (!S_ISLNK(info.st_mode)) {
            end.exists = true;
            end.seen = info;
            return end;
        }
        if (linksNameObjects()) {
            end.kind = Arrival::Kind::object;
            return end;
        }
        // This leaves at least one new name in the queue for the next toLastName().
        follow(end.name, info);
    }
}

void Walk::follow(const std::string& name, const struct stat& link) {
    // Counted before anything is read, so links that form a loop end in ELOOP.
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
    // A result that fills the buffer may have been cut short, so it is refused rather than
    // followed.
    if (n == 0 || static_cast<std::size_t>(n) >= target.size()) {
        fail(n == 0 ? ENOENT : ENAMETOOLONG);
    }
    target.resize(static_cast<std::size_t>(n));
    // Only an absolute target moves the walk to the root. A relative one goes on from the folder
    // that holds the link: "../x" found in "d" leads to "x" beside "d".
    if (target.starts_with('/')) {
        start(target);
    }
    pushNames(names_, target);
}

int Walk::descriptorAt(const std::string& name) const {
    const int fd = descriptorNumber(name);
    if (fd < 0) {
        return -1;
    }
    for (const std::string_view folder : sys::descriptorFolders()) {
        struct stat info {};
        // Compares the folder itself, not its spelling, so a descriptor is recognised when its
        // folder was reached through a link or a relative path. The stat follows links, as such a
        // folder's usual name may be one.
        if (::stat(std::string(folder).c_str(), &info) == 0 && sameFile(info, folderInfo_)) {
            return fd;
        }
    }
    return -1;
}

bool Walk::linksNameObjects() const noexcept {
    return sys::linksNameObjects(folder_.get());
}

bool Walk::ownedByCallerOrFolderOwner(const struct stat& info) const noexcept {
    // The effective user counts, and the folder is the one reached now, not the one the path began
    // in.
    return info.st_uid == ::geteuid() || info.st_uid == folderInfo_.st_uid;
}

void Walk::fail(int error) const {
    // Qualified because the member of the same name hides the free function.
    detail::fail(what_, path_, error);
}

void Walk::refuse(const char* why) const {
    throw patch::cannot(what_, patch::quotedPath(path_), why);
}

void Walk::failChanged() const {
    detail::failChanged(path_, what_);
}

void Walk::start(std::string_view path) {
    enter(::open(path.starts_with('/') ? "/" : ".", sys::folderLookupFlags()));
}

void Walk::step(const std::string& name) {
    Descriptor next(::openat(folder_.get(), name.c_str(), sys::folderLookupFlags() | O_NOFOLLOW));
    // Saved at once, as the look below overwrites errno and both values are compared later.
    const int error = errno;
    struct stat info {};
    // What was opened, or else what stands there: a link is refused by
    // the open, or opened as itself.
    const int found = next.get() >= 0 ? ::fstat(next.get(), &info)
                                      : ::fstatat(folder_.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW);
    const int lookError = errno;
    if (found == 0 && S_ISLNK(info.st_mode)) {
        if (linksNameObjects()) {
            // The root or working folder of a process, say: the kernel
            // takes this step.
            countLink();
            // Opened without O_NOFOLLOW, since the text of such a link need not lead to its
            // object.
            enter(::openat(folder_.get(), name.c_str(), sys::folderLookupFlags()));
            return;
        }
        follow(name, info);
        return;
    }
    if (next.get() < 0) {
        // Something there now that the open did not find, a folder where
        // it found none, or nothing where it found something: the name
        // changed in between.
        const bool notFolder = error == ENOTDIR || error == ELOOP || error == EMLINK;
        const bool gone = found != 0 && lookError == ENOENT;
        // If the open found no such name but something stands there now, the name changed. A plain
        // file gives ENOTDIR and is still no folder, so that error is reported as it is.
        if ((found == 0 && (error == ENOENT || (notFolder && S_ISDIR(info.st_mode)))) || (gone && notFolder)) {
            failChanged();
        }
        fail(error);
    }
    enter(next.release());
}

void Walk::enter(int fd) {
    // errno must still be that of the open that gave `fd`, so no other call may come between.
    if (fd < 0) {
        fail(errno);
    }
    // Owned from here on, so the descriptor is closed if a check below throws; folder_ changes
    // only after all of them pass.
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

void Walk::countLink() {
    // The 40th link is still followed and the 41st fails. The count covers the whole walk, not one
    // name.
    if (++links_ > kMaxLinks) {
        fail(ELOOP);
    }
}

}  // namespace zemb::platform::detail
