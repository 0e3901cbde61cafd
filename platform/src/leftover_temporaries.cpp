#include "leftover_temporaries.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "descriptor.hpp"
#include "temporaries.hpp"
#include "zemb/platform/files.hpp"

namespace zemb::platform::detail {

namespace {

// Notes kept for a program that never takes them (the window): the first few.
constexpr std::size_t kMaxNotes = 16;

struct Notes {
    std::mutex mutex;
    std::vector<std::string> lines;
};

Notes& notes() {
    static Notes kept;
    return kept;
}

// Whether `entry` is `prefix` and a suffix as randomSuffix() makes one.
bool isTemporaryName(std::string_view entry, std::string_view prefix) noexcept {
    if (entry.size() != prefix.size() + kSuffixLength || !entry.starts_with(prefix)) {
        return false;
    }
    const std::string_view letters(kSuffixLetters, sizeof kSuffixLetters - 1);
    return std::all_of(entry.begin() + static_cast<std::ptrdiff_t>(prefix.size()), entry.end(),
                       [&](char c) { return letters.find(c) != std::string_view::npos; });
}

// Whether `info` describes a temporary this run may remove.
bool removable(const struct stat& info, uid_t owner) noexcept {
    return S_ISREG(info.st_mode) && info.st_nlink == 1 && (info.st_uid == ::geteuid() || info.st_uid == owner);
}

// Removes the temporary `entry` of `folder` if no live run holds it.
bool removeIfLeft(int folder, const char* entry, uid_t owner) noexcept {
    struct stat seen {};
    if (::fstatat(folder, entry, &seen, AT_SYMLINK_NOFOLLOW) != 0 || !removable(seen, owner)) {
        return false;  // looked at before it is opened: no device or FIFO is ever opened
    }
    const Descriptor fd(::openat(folder, entry, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat held {};
    if (fd.get() < 0 || ::fstat(fd.get(), &held) != 0 || !removable(held, owner) || !sameFile(held, seen)) {
        return false;
    }
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        return false;  // a live run's, or a filesystem without locks
    }
    struct stat now {};
    if (::fstatat(folder, entry, &now, AT_SYMLINK_NOFOLLOW) != 0 || !sameFile(now, held)) {
        return false;  // the name moved on meanwhile
    }
    return ::unlinkat(folder, entry, 0) == 0;
}

}  // namespace

bool lockTemporary(int fd) noexcept {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        return true;
    }
    return errno != EWOULDBLOCK && errno != EAGAIN;
}

int removeLeftTemporaries(int readable, int folder, const std::string& name, uid_t owner) noexcept {
    int removed = 0;
    try {
        const std::string prefix = temporaryPrefix(name);
        const int listed = ::openat(readable, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (listed < 0) {
            return 0;
        }
        DIR* entries = ::fdopendir(listed);
        if (entries == nullptr) {
            ::close(listed);
            return 0;
        }
        std::vector<std::string> found;
        while (const dirent* entry = ::readdir(entries)) {
            if (isTemporaryName(entry->d_name, prefix)) {
                found.emplace_back(entry->d_name);
            }
        }
        ::closedir(entries);
        for (const std::string& entry : found) {
            removed += removeIfLeft(folder, entry.c_str(), owner) ? 1 : 0;
        }
    } catch (...) {
        // No memory for the names: what was found stays for a later run.
    }
    return removed;
}

void noteRemovedLeftovers(const std::string& path, int removed) noexcept {
    if (removed <= 0) {
        return;
    }
    try {
        std::string line = "removed " + std::to_string(removed) +
                           (removed == 1 ? " temporary file" : " temporary files") + " left for " +
                           patch::quotedPath(path) + " by runs that did not finish";
        Notes& kept = notes();
        const std::lock_guard lock(kept.mutex);
        if (kept.lines.size() < kMaxNotes) {
            kept.lines.push_back(std::move(line));
        }
    } catch (...) {
        // No memory for the note: the files are gone all the same.
    }
}

}  // namespace zemb::platform::detail

namespace zemb::platform {

std::vector<std::string> takeFileNotes() {
    detail::Notes& kept = detail::notes();
    const std::lock_guard lock(kept.mutex);
    return std::exchange(kept.lines, {});
}

}  // namespace zemb::platform
