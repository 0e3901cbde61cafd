// The calls of the file layer that not every POSIX system has, in one place.
//
// Each has a plain POSIX form, which is always compiled. Linux adds faster or
// safer forms (unnamed temporary files, a folder descriptor that needs no read
// permission, writeback started early); they are built in only where the
// build sets ZEMB_LINUX_CALLS, and the portable build leaves them out so the
// POSIX forms are tested on their own. Implemented by system_posix.cpp (the
// POSIX forms) and system_linux.cpp (the Linux ones), not by a system.cpp.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string_view>

namespace zemb::platform::sys {

// The folders whose entries name the process's own descriptors by number,
// as /dev/fd/N does, each with its closing "/".
[[nodiscard]] std::span<const std::string_view> descriptorFolders() noexcept;

// Whether the links in `folder` name objects rather than paths (procfs:
// /proc/PID/root, /proc/PID/cwd, /proc/PID/fd/N), so that only the kernel
// can follow them; their text is no path to walk.
[[nodiscard]] bool linksNameObjects(int folder) noexcept;

// Opens the object that the link `name` in such a folder names, as the
// kernel follows it, without reading or writing it (O_PATH); -1 with errno
// set where the system has no such links.
[[nodiscard]] int openObject(int folder, const char* name) noexcept;

// Opens the object that `fd` refers to once more, with `flags` (O_WRONLY,
// ...), as the kernel follows a link that names it; -1 with errno set where
// the system cannot.
[[nodiscard]] int reopen(int fd, int flags) noexcept;

// Flags for a folder opened only to look names up in it and to pass it to
// the *at() calls: no read permission needed where the system allows.
[[nodiscard]] int folderLookupFlags() noexcept;

// A new file in `folder` that has no name yet and goes away unless named by
// nameUnnamedFile(); -1 with errno set where the system or the filesystem
// has no such files (the caller then makes a named one).
[[nodiscard]] int openUnnamedFile(int folder, mode_t mode) noexcept;

// Gives the unnamed file `fd` the name `name` in `folder`. Returns 0, or -1
// with errno set (EEXIST when the name is taken).
[[nodiscard]] int nameUnnamedFile(int fd, int folder, const char* name) noexcept;

// Asks the system to start writing bytes [from, from + size) of `fd` to the
// disk, without waiting; does nothing where the system cannot.
void startWriteback(int fd, std::uint64_t from, std::uint64_t size) noexcept;

// Makes what was written to `fd` durable: on the disk itself, not only handed
// to it. Returns 0, or -1 with errno set.
[[nodiscard]] int flushToDisk(int fd) noexcept;

// Opens the file `name` in `folder`, without following a link, to read its
// metadata (its ACL) only: no read permission needed where the system
// allows. Returns the descriptor, or -1 with errno set.
[[nodiscard]] int openForMetadata(int folder, const char* name) noexcept;

// Holds the file `name` in `folder`, without following a link and without
// opening it for reading or writing (O_PATH): while held, its inode cannot
// be freed, so no other file can get its number, and reopen() opens that
// very file. -1 with errno set (EOPNOTSUPP where the system cannot hold a
// file without opening it).
[[nodiscard]] int holdFile(int folder, const char* name) noexcept;

// Gives `to` the access ACL of `from` (a descriptor from openForMetadata()
// or any open one) and with it its permission bits, in one step, so that
// `to` grants nobody more than `from` does at any moment; where there is no
// ACL to give (the system or the filesystem has none, or `from`'s is only
// its mode), `to` gets the permission bits `mode`. Returns 0, or -1 with
// errno set (also when `from` has named entries that `to`'s filesystem
// cannot keep).
[[nodiscard]] int giveAccessOf(int from, int to, mode_t mode) noexcept;

// Whether giveNewFileAccess() needs to be shown what the system gives a new
// file: where it cannot read the folder's default ACL and the umask itself
// (the portable build), an empty file the system made so.
[[nodiscard]] bool needsMadeFile() noexcept;

// Gives the new file `to`, in one step, what a new file made in `folder`
// with the permission bits `mode` gets there (the folder's default ACL, or
// else `mode` less the umask; where needsMadeFile(), what `made`, a file the
// system made so, got), no wider than the regular file `origin` (-1: none)
// allows: its ACL, masked by those bits, unless the folder's default ACL
// decides. Unless `groupKept` (`to` has `origin`'s group), the group and
// other classes get no more than `origin` gives both its group class and
// others, as the users of `to`'s group and of `origin`'s may fall in either.
// Returns 0, or -1 with errno set.
[[nodiscard]] int giveNewFileAccess(int folder, mode_t mode, int made, int origin, bool groupKept, int to) noexcept;

}  // namespace zemb::platform::sys
