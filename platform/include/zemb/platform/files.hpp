// The file layer: inputs read to their real end, and outputs replaced all or
// nothing.
//
// An output's path is looked up once, into a folder descriptor and a name
// (see platform/src/resolve.hpp), and what it names decides how it is
// written:
//  - a regular file, or nothing yet: the content goes to a temporary file in
//    that folder (unnamed where the system offers that), which is made
//    durable and then renamed over the name, and the folder is flushed; an
//    existing output keeps its permission bits, its ACL and, where the
//    process may, its owner and group; a new one gets what the system gives
//    a new file made with the input's permission bits (0666 for an input
//    that is not a regular file) and, from a regular file, its group where
//    the process may set it and its ACL, unless the folder's default ACL
//    decides: no one may read it whom the input kept out; setuid, setgid
//    and sticky bits never reach the new content; the new content is
//    private (0600) until all of it is final;
//  - a symbolic link (or a chain of them): its final target is replaced so,
//    and the link stays a link; a dangling link creates its target;
//  - a character or block device, a FIFO or a socket: written in place, and
//    only once the whole content is complete (in a shared folder, not one
//    with more than one link: its name may be a hard link someone made);
//  - /dev/stdout, /dev/stderr, /dev/fd/N (on Linux /proc/self/fd/N too): the
//    process's own descriptor, written in place as a FIFO is, appending where
//    it appends;
//  - a folder: an error.
// In a shared folder (sticky and writable by all), links and existing files
// or FIFOs of other users are refused. Before the rename, or the write in
// place, the name must still name the file found at the start, which is held
// open until then (so no other file can have its number). What the walk
// arrived at answers later questions: the output's writesTo(), the input's
// size() and readsFrom(). An input that arrives at the process's standard
// output or standard error is refused.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "zemb/patch.hpp"

namespace zemb::platform {

class PosixFiles final : public patch::FileAccess {
public:
    std::unique_ptr<patch::ByteSource> open(const std::string& path) override;
    std::unique_ptr<patch::OutputFile> replace(const std::string& path) override;
    std::unique_ptr<patch::OutputFile> replaceFrom(const std::string& path, const patch::ByteSource& source) override;

private:
    // `newFileMode`: the permission bits a new output is made with, before
    // the umask (or the folder's default ACL); `source`: what it is made
    // from, whose group and ACL it gets where that is a regular file.
    std::unique_ptr<patch::OutputFile> replaceWithMode(const std::string& path, unsigned newFileMode,
                                                       const patch::ByteSource* source);
};

// The one file layer of the process.
PosixFiles& files();

// Temporary files of a replacement are named ".NAME.zemb-tmp-XXXXXX" in the
// output's folder, so they can be told apart from real output. Each is
// locked (flock) by its run while the run lives; a run that makes one first
// removes those of the same output that no live run holds, as a run killed
// by SIGKILL leaves them.
inline constexpr const char* kTemporaryMarker = ".zemb-tmp-";

// One line for each output for which this process removed temporaries that
// runs which did not finish had left ("removed 2 temporary files left for
// 'out.tsv' by runs that did not finish"), since the last call; for `-v`.
[[nodiscard]] std::vector<std::string> takeFileNotes();

}  // namespace zemb::platform
