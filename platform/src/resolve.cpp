#include "resolve.hpp"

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
ResolvedOutput descriptorOutput(const Walk& walk, int fd) {
    if (fd <= STDERR_FILENO && closedAtStart(fd)) {
        walk.fail(EBADF);  // it holds only the /dev/null put there
    }
    ResolvedOutput out;
    out.kind = ResolvedOutput::Kind::descriptor;
    out.descriptor = fd;
    out.seen = statNotFolder(fd, walk.verb(), walk.path());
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
    ResolvedOutput out;
    out.kind = ResolvedOutput::Kind::descriptor;
    out.seen = statNotFolder(object.get(), walk.verb(), walk.path());
    out.object = std::move(object);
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

// The name the walk arrived at as the output: what stands there, if
// anything.
ResolvedOutput namedOutput(Walk& walk, Arrival end) {
    ResolvedOutput out;
    out.name = std::move(end.name);
    if (end.exists) {
        const struct stat& info = end.seen;
        refuseFolder(info, walk.verb(), walk.path());
        if ((S_ISREG(info.st_mode) || S_ISFIFO(info.st_mode)) && isSharedFolder(walk.folderInfo()) &&
            !walk.ownedByCallerOrFolderOwner(info)) {
            walk.refuse(kForeignFile);
        }
        // Its name there may be a hard link that someone else made to a
        // FIFO or device they could not otherwise reach.
        if ((S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) && info.st_nlink > 1 &&
            isSharedFolder(walk.folderInfo())) {
            walk.refuse(kLinkedFile);
        }
        out.exists = true;
        out.seen = info;
        out.kind = S_ISREG(info.st_mode) ? ResolvedOutput::Kind::replaced : ResolvedOutput::Kind::inPlace;
        if (out.kind == ResolvedOutput::Kind::inPlace) {
            out.held = holdFound(walk, out.name, info);
        }
    }
    out.folder = walk.takeFolder();
    out.destination = destinationOf(out);
    return out;
}

}  // namespace

ResolvedOutput resolveOutput(const std::string& path) {
    Walk walk(path, Verb::write);
    Arrival end = walk.toFinal();
    switch (end.kind) {
        case Arrival::Kind::descriptor:
            return descriptorOutput(walk, end.descriptor);
        case Arrival::Kind::object:
            return objectOutput(walk, end.name);
        case Arrival::Kind::name:
            break;
    }
    return namedOutput(walk, std::move(end));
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
    Walk walk(path, Verb::read);
    const Arrival end = walk.toFinal();
    int fd = -1;
    switch (end.kind) {
        case Arrival::Kind::descriptor:
            refuseOwnOutput(end.descriptor, path);
            // Opened again by the kernel, as the system's own names for the
            // process's descriptors always were.
            fd = end.named ? ::open(path.c_str(), kReadFlags) : ::openat(walk.folder(), end.name.c_str(), kReadFlags);
            break;
        case Arrival::Kind::object:
            fd = ::openat(walk.folder(), end.name.c_str(), kReadFlags);
            break;
        case Arrival::Kind::name:
            if (!end.exists) {
                walk.fail(ENOENT);
            }
            fd = ::openat(walk.folder(), end.name.c_str(), kReadFlags | O_NOFOLLOW);
            // A link there now, or nothing: not what the walk found.
            if (fd < 0 && (errno == ELOOP || errno == EMLINK || errno == ENOENT)) {
                walk.failChanged();
            }
            break;
    }
    if (fd < 0) {
        walk.fail(errno);
    }
    ResolvedInput input;
    input.fd = Descriptor(fd);
    input.descriptor = end.kind == Arrival::Kind::descriptor ? end.descriptor : -1;
    input.info = statNotFolder(fd, walk.verb(), walk.path());
    return input;
}

}  // namespace zemb::platform::detail
