#include "output_path.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "path_walk.hpp"
#include "standard_streams.hpp"
#include "system.hpp"
#include "zemb/patch.hpp"

namespace zemb::platform::detail {

namespace {

constexpr const char* kForeignFile = "refusing to write to a file that another user owns in a shared folder";
constexpr const char* kLinkedFile = "refusing to write to a FIFO or device with more than one link in a shared folder";

// How an input is opened: a FIFO waits for its writer, as any reader does.
constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY;

// Descriptor `fd` of the process as an input: what the program writes to
// itself is refused.
void refuseOwnOutput(int fd, const std::string& path) {
    if (fd == STDOUT_FILENO || fd == STDERR_FILENO) {
        throw patch::cannot(
            "read", patch::quotedPath(path),
            fd == STDOUT_FILENO ? "it is the program's standard output" : "it is the program's standard error");
    }
}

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
    out.destination = destinationOf(out);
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
    out.destination = destinationOf(out);
    return out;
}

// The device, FIFO or socket `name` in the walk's folder, which `info`
// describes, held until it is written to; an empty descriptor where the
// system cannot hold it without opening it.
Descriptor holdFound(const Walk& walk, const std::string& name, const struct stat& info) {
    Descriptor held(sys::holdFile(walk.folder(), name.c_str()));
    if (held.get() < 0) {
        if (errno == EOPNOTSUPP) {
            return held;
        }
        if (errno == ENOENT || errno == ELOOP) {
            walk.failChanged();  // gone, or a link there now
        }
        walk.fail(errno);
    }
    struct stat now {};
    if (::fstat(held.get(), &now) != 0) {
        walk.fail(errno);
    }
    if (!sameFile(now, info)) {
        walk.failChanged();
    }
    return held;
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
        if (out.kind == ResolvedOutput::Kind::inPlace) {
            out.held = holdFound(walk, out.name, *info);
        }
    }
    out.folder = walk.takeFolder();
    out.destination = destinationOf(out);
    return out;
}

}  // namespace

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

patch::Destination destinationOf(const ResolvedOutput& where) noexcept {
    patch::Destination destination;
    destination.descriptor = where.descriptor;
    const bool found = where.exists || where.kind != ResolvedOutput::Kind::replaced;
    struct stat err {};
    destination.standardErrorsFile = found && ::fstat(STDERR_FILENO, &err) == 0 && err.st_dev == where.seen.st_dev &&
                                     err.st_ino == where.seen.st_ino;
    return destination;
}

ResolvedInput resolveInput(const std::string& path) {
    if (const int named = namedDescriptor(path); named >= 0) {
        refuseOwnOutput(named, path);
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
        return {std::move(fd), named};
    }
    Walk walk(path, Verb::read);
    for (;;) {
        const std::string name = walk.toLastName();
        if (const int reached = walk.descriptorAt(name); reached >= 0) {
            refuseOwnOutput(reached, path);
            return {walk.opened(::openat(walk.folder(), name.c_str(), kReadFlags)), reached};
        }
        const int fd = ::openat(walk.folder(), name.c_str(), kReadFlags | O_NOFOLLOW);
        if (fd >= 0) {
            return {walk.opened(fd)};
        }
        const int error = errno;
        struct stat info {};
        const bool present = ::fstatat(walk.folder(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
        if (present && S_ISLNK(info.st_mode)) {
            if (walk.linksNameObjects()) {
                return {walk.opened(::openat(walk.folder(), name.c_str(), kReadFlags))};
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
