/*
 * Gives a test its own folder, deleted when the object goes, and helpers to write, read and list
 * files. The listings read the folder afresh at each call, and temporaries() narrows entries() to
 * names holding the platform layer's marker.
 */
#include "temp_dir.hpp"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "zemb/platform/files.hpp"

namespace zemb::testing {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zemb-test-XXXXXX").string();
    // mkdtemp() writes the chosen name over the X's in place, so the path is taken from `pattern`
    // only afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    // With an error code remove_all() reports failure without throwing, which in a destructor
    // would end the process.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> TempDir::entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
        names.push_back(entry.path().filename().string());
    }
    // The directory iterator promises no order; tests compare the lists.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> TempDir::temporaries() const {
    std::vector<std::string> names;
    for (const auto& name : entries()) {
        if (name.find(platform::kTemporaryMarker) != std::string::npos) {
            names.push_back(name);
        }
    }
    return names;
}

void writeFile(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Without the flush, an error on buffered bytes would surface only in the stream's destructor,
    // which swallows it.
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + path);
    }
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string expand(std::string text, const TempDir& dir) {
    // The search goes on behind the inserted path, so an "@" within the path itself is not
    // replaced again, which could loop forever.
    for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + dir.path().size())) {
        text.replace(at, 1, dir.path());
    }
    return text;
}

}  // namespace zemb::testing
