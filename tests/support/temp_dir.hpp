// Scratch folders and whole-file helpers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zemb::testing {

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it.
class TempDir {
public:
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();

    [[nodiscard]] const std::string& path() const { return path_; }
    [[nodiscard]] std::string operator/(const std::string& name) const { return path_ + "/" + name; }

    // Names of everything in the folder, sorted.
    [[nodiscard]] std::vector<std::string> entries() const;

    // Names of temporary files of a replacement left in the folder.
    [[nodiscard]] std::vector<std::string> temporaries() const;

private:
    std::string path_;
};

// Replaces the file's content with `bytes`. Throws std::runtime_error.
void writeFile(const std::string& path, std::string_view bytes);

// The file's whole content. Throws std::runtime_error.
[[nodiscard]] std::string readFile(const std::string& path);

// The text with every "@" replaced by the folder's path (expected messages
// name the folder that way).
[[nodiscard]] std::string expand(std::string text, const TempDir& dir);

}  // namespace zemb::testing
