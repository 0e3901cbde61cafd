// From a path to descriptors, once: an output or an input made of what the
// walk of its path (path_walk.hpp) arrives at.
//
// The path is walked one name at a time, each looked up in the folder
// descriptor reached so far (openat with O_NOFOLLOW), and links are read and
// followed here, so no later step ever looks the path up again: what the run
// reads is the file found now, and what it writes is in the folder found
// now, whatever happens to the path's folders and links meanwhile. In a
// shared folder (sticky and writable by all, as /tmp) the walk keeps the
// rules that protect such folders, whatever the system's own settings: it
// follows no link, for reading or writing, and writes to no existing file or
// FIFO that belongs to someone other than the caller or the folder's owner.
//
// A link on procfs (/proc/PID/root, /proc/PID/cwd, /proc/PID/fd/N) names an
// object, not a path: the kernel follows that one step. A path that arrives
// at a folder of the process's own descriptors (/proc/self/fd,
// /proc/thread-self/fd, /dev/fd), however it is spelled, names descriptor N.
// A walk that fails because a name changed under it says so.
#pragma once

#include <sys/stat.h>

#include <string>

#include "descriptor.hpp"
#include "zemb/patch.hpp"

namespace zemb::platform::detail {

struct ResolvedOutput {
    enum class Kind {
        descriptor,  // an open descriptor of the process, or an object a
                     // procfs link names: written in place
        replaced,    // a regular file, or none yet: replaced in one step
        inPlace,     // a device, FIFO or socket: written in place
    };
    Kind kind = Kind::replaced;
    int descriptor = -1;             // descriptor: its number (-1 for an object)
    Descriptor object;               // descriptor: the object a procfs link names, as
                                     // the kernel opened it (O_PATH): reopened to write
    Descriptor folder;               // replaced, inPlace: the folder that holds the file
    Descriptor held;                 // inPlace: the file found, held (O_PATH) until it is
                                     // written, and reopened then; -1 where the system
                                     // cannot hold a file without opening it
    std::string name;                // its name there
    bool exists = false;             // replaced: a file of that name was there
    struct stat seen {};             // the file found (when exists, and for inPlace)
    patch::Destination destination;  // what it is to the process
};

// An input found and opened for reading.
struct ResolvedInput {
    Descriptor fd;
    int descriptor = -1;  // the process's descriptor that the path named, or -1
    struct stat info {};  // what fd is, as fstat gave it
};

// What `where`, resolved, is to the process: its own descriptor, the file
// that standard error is open on (as fstat finds it now).
[[nodiscard]] patch::Destination destinationOf(const ResolvedOutput& where) noexcept;

// Resolves `path` as an output. Throws Error naming `path` and the reason.
[[nodiscard]] ResolvedOutput resolveOutput(const std::string& path);

// Resolves `path` as an input and opens it for reading: the descriptor
// found is what is read. A FIFO is waited for, as any reader does. A path
// that arrives at the process's standard output or standard error is
// refused before anything is opened: what the program itself writes is no
// input (from a pipe, a wait for ever; from a log, the log). Throws Error
// naming `path` and the reason.
[[nodiscard]] ResolvedInput resolveInput(const std::string& path);

}  // namespace zemb::platform::detail
