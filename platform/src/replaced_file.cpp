#include "replaced_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>

#include "output_writer.hpp"
#include "system.hpp"
#include "temporaries.hpp"

namespace zemb::platform::detail {

namespace {

// A replaced file at least this large is let go of after the rename on the
// writer's thread: freeing its blocks takes tens of milliseconds.
constexpr blkcnt_t kLargeBlocks = (blkcnt_t{16} << 20) / 512;

// The files this process's own runs put in place, by folder and name, so a
// run that overlaps another of this process on the same output (the window
// starts one per press) does not take the other's new file for a stranger's.
// Commits to one name go one at a time.
class InstalledFiles {
public:
    using Key = std::tuple<dev_t, ino_t, std::string>;
    std::mutex& mutex() { return mutex_; }
    // Whether `now` is the file the last run of this process put there.
    [[nodiscard]] bool ours(const Key& key, const struct stat& now) const {
        const auto found = installed_.find(key);
        return found != installed_.end() && found->second == std::pair(now.st_dev, now.st_ino);
    }
    void put(Key key, const struct stat& file) { installed_[std::move(key)] = {file.st_dev, file.st_ino}; }

private:
    std::mutex mutex_;
    std::map<Key, std::pair<dev_t, ino_t>> installed_;
};

InstalledFiles& installedFiles() {
    static InstalledFiles files;
    return files;
}

class ReplacedFile final : public patch::OutputFile {
public:
    ReplacedFile(std::string path, ResolvedOutput where)
        : path_(std::move(path)), where_(std::move(where)), writer_(makeTemporary(), {"write", path_}, true) {}
    ReplacedFile(const ReplacedFile&) = delete;
    ReplacedFile& operator=(const ReplacedFile&) = delete;

    ~ReplacedFile() override {
        if (!committed_ && !temporary_.empty()) {
            ::unlinkat(where_.folder.get(), temporary_.c_str(), 0);
        }
    }

    void write(std::string_view bytes) override { writer_.write(bytes); }
    void finish() override {
        writer_.finish([this](int fd) { giveFinalOwnerAndMode(fd); });
    }
    std::size_t readBack(std::uint64_t offset, char* buffer, std::size_t size) override {
        return writer_.readBack(offset, buffer, size);
    }

    void commit() override {
        finish();
        writer_.waitDurable();
        const int folder = where_.folder.get();
        if (temporary_.empty()) {
            // An unnamed file gets a name only now, just before the rename.
            nameTemporary([&](const std::string& name) {
                return sys::nameUnnamedFile(writer_.descriptor(), folder, name.c_str()) == 0;
            });
        }
        InstalledFiles& installed = installedFiles();
        struct stat folderInfo {};
        if (::fstat(folder, &folderInfo) != 0) {
            fail("write", path_, errno);
        }
        InstalledFiles::Key key{folderInfo.st_dev, folderInfo.st_ino, where_.name};
        Descriptor replaced;
        {
            const std::lock_guard lock(installed.mutex());
            struct stat now {};
            const bool present = ::fstatat(folder, where_.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0;
            if (!present && errno != ENOENT) {
                fail("write", path_, errno);
            }
            const bool unchanged = present ? (where_.exists && sameFile(now, where_.seen)) : !where_.exists;
            if (!unchanged && !(present && installed.ours(key, now))) {
                failChanged(path_);
            }
            // The content replaced is let go of after the rename, not in it.
            if (present && S_ISREG(now.st_mode) && now.st_blocks >= kLargeBlocks) {
                replaced = Descriptor(
                    ::openat(folder, where_.name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
            }
            if (::renameat(folder, temporary_.c_str(), folder, where_.name.c_str()) != 0) {
                fail("replace", path_, errno);
            }
            committed_ = true;
            cleanup_.reset();
            struct stat mine {};
            if (::fstat(writer_.descriptor(), &mine) == 0) {
                installed.put(std::move(key), mine);
            }
        }
        // Make the rename itself durable; the new content is already there.
        const Descriptor flushable(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (flushable.get() >= 0) {
            (void)sys::flushToDisk(flushable.get());
        }
        writer_.closeLater(std::move(replaced));
    }

private:
    Descriptor makeTemporary() {
        const int folder = where_.folder.get();
        // Private until complete: 0600, the final mode comes in finish().
        Descriptor fd(sys::openUnnamedFile(folder, 0600));
        if (fd.get() >= 0) {
            return fd;
        }
        // No unnamed files here: a hidden named one, removed on failure and
        // on SIGINT, SIGTERM and SIGHUP.
        nameTemporary([&](const std::string& name) {
            fd = Descriptor(
                ::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
            return fd.get() >= 0;
        });
        return fd;
    }

    // Tries random names with `make` until one is free; the name is then
    // this output's temporary.
    template <class Make>
    void nameTemporary(Make make) {
        for (int attempt = 0;; ++attempt) {
            std::string name = temporaryName(where_.name);
            if (make(name)) {
                temporary_ = std::move(name);
                cleanup_.emplace(where_.folder.get(), temporary_);
                return;
            }
            if (errno != EEXIST || attempt >= kNameAttempts) {
                fail("write", path_, errno);
            }
        }
    }

    // The owner and group of the file replaced, where the process may keep
    // them (root), then its mode, which a change of owner may have cleared
    // bits of; a new file gets 0666 less the umask, as any new file.
    void giveFinalOwnerAndMode(int fd) const {
        if (where_.exists && ::fchown(fd, where_.seen.st_uid, where_.seen.st_gid) != 0 && errno != EPERM) {
            fail("write", path_, errno);
        }
        const mode_t mode = where_.exists ? (where_.seen.st_mode & 07777) : (0666 & ~sys::creationMask());
        if (::fchmod(fd, mode) != 0) {
            fail("write", path_, errno);
        }
    }

    std::string path_;  // as given, for messages
    ResolvedOutput where_;
    std::string temporary_;  // its name in the folder; empty while unnamed
    std::optional<SignalCleanup> cleanup_;
    bool committed_ = false;
    OutputWriter writer_;  // last: stopped first
};

}  // namespace

std::unique_ptr<patch::OutputFile> replacedFile(std::string path, ResolvedOutput where) {
    return std::make_unique<ReplacedFile>(std::move(path), std::move(where));
}

}  // namespace zemb::platform::detail
