// The file layer: whole-file reads and all-or-nothing replacement of a file.
#pragma once

#include <string>

#include "zemb/patch.hpp"

namespace zemb::platform {

class PosixFiles final : public patch::FileAccess {
public:
    patch::TextBuffer readAll(const std::string& path) override;
    std::unique_ptr<patch::ByteSource> open(const std::string& path) override;
    std::unique_ptr<patch::OutputFile> replace(const std::string& path) override;
};

// The one file layer of the process.
PosixFiles& files();

// Temporary files of a replacement are named ".NAME.zemb-tmp-XXXXXX" in the
// output's folder, so they can be told apart from real output.
inline constexpr const char* kTemporaryMarker = ".zemb-tmp-";

}  // namespace zemb::platform
