// The file layer: inputs read to their real end, and outputs replaced all or
// nothing.
//
// What an output path names decides how it is written:
//  - a regular file, or nothing yet: the content goes to a temporary file in
//    the same folder (unnamed where the system offers that), which is made
//    durable and then renamed over the output; an existing output keeps its
//    mode and, where the process may, its owner and group;
//  - a symbolic link (or a chain of them): its final target is replaced so,
//    and the link stays a link; a dangling link creates its target;
//  - a character or block device, a FIFO or a socket: written in place, and
//    only once the whole content is complete;
//  - a folder: an error.
#pragma once

#include <memory>
#include <string>

#include "zemb/patch.hpp"

namespace zemb::platform {

class PosixFiles final : public patch::FileAccess {
public:
    std::unique_ptr<patch::ByteSource> open(const std::string& path) override;
    std::unique_ptr<patch::OutputFile> replace(const std::string& path) override;
};

// The one file layer of the process.
PosixFiles& files();

// Standard input, read to its end (a pipe, a file or a terminal).
[[nodiscard]] std::unique_ptr<patch::ByteSource> standardInput();
// Standard output as an output: written in place once the content is complete.
[[nodiscard]] std::unique_ptr<patch::OutputFile> standardOutput();

// Temporary files of a replacement are named ".NAME.zemb-tmp-XXXXXX" in the
// output's folder, so they can be told apart from real output.
inline constexpr const char* kTemporaryMarker = ".zemb-tmp-";

}  // namespace zemb::platform
