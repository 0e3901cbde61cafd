// Files and folders as the robustness tests look at them: scratch folders,
// whole files, and what can tell whether a file was touched.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "temp_dir.hpp"
#include "zemb/platform/files.hpp"

namespace zemb::robustness {

namespace fs = std::filesystem;

using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// Whether the file layer makes unnamed temporary files: not in the portable
// build, which leaves out the Linux-only calls.
#ifdef ZEMB_PORTABLE_FILES
inline constexpr bool kUnnamedTemporaries = false;
#else
inline constexpr bool kUnnamedTemporaries = true;
#endif

// What can tell whether a file was touched: its inode, content and times.
struct FileState {
    bool exists = false;
    bool directory = false;
    ino_t inode = 0;
    timespec modified{};
    std::string content;  // of a regular file

    friend bool operator==(const FileState& a, const FileState& b) {
        return a.exists == b.exists && a.directory == b.directory && a.inode == b.inode &&
               a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec &&
               a.content == b.content;
    }
};

inline FileState fileState(const std::string& path) {
    FileState state;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return state;
    }
    state.exists = true;
    state.directory = S_ISDIR(info.st_mode);
    state.inode = info.st_ino;
    state.modified = info.st_mtim;
    if (S_ISREG(info.st_mode)) {
        state.content = readFile(path);
    }
    return state;
}

}  // namespace zemb::robustness
