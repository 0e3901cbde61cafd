#include "replaced_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>

#include "installed_files.hpp"
#include "leftover_temporaries.hpp"
#include "output_writer.hpp"
#include "system.hpp"
#include "temporaries.hpp"

namespace zemb::platform::detail {

namespace {

// A replaced file at least this large is let go of after the rename on the
// writer's thread: freeing its blocks takes tens of milliseconds.
constexpr blkcnt_t kLargeBlocks = (blkcnt_t{16} << 20) / 512;

class ReplacedFile final : public patch::OutputFile {
public:
    ReplacedFile(std::string path, ResolvedOutput where, mode_t newFileMode, Descriptor origin)
        : path_(std::move(path)),
          where_(std::move(where)),
          newFileMode_(newFileMode),
          origin_(std::move(origin)),
          flushable_(openFlushable()),
          replaced_(openReplaced()),
          madeLikeNew_(!where_.exists && sys::needsMadeFile() ? makeLikeNewFile() : Descriptor()),
          writer_(makeTemporary(), {"write", path_}, true) {}
    ReplacedFile(const ReplacedFile&) = delete;
    ReplacedFile& operator=(const ReplacedFile&) = delete;

    ~ReplacedFile() override {
        if (!committed_ && !temporary_.empty()) {
            ::unlinkat(where_.folder.get(), temporary_.c_str(), 0);
        }
    }

    void write(std::string_view bytes) override { writer_.write(bytes); }
    [[nodiscard]] patch::Destination writesTo() const override { return where_.destination; }
    void finish() override {
        writer_.finish([this](int fd) { giveFinalMetadata(fd); });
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
            Temporary named;
            nameTemporary(
                named, temporaryPrefix(where_.name), true, folder,
                [&](const std::string& name) {
                    return sys::nameUnnamedFile(writer_.descriptor(), folder, name.c_str()) == 0;
                },
                "write", path_);
            temporary_ = std::move(named.name);
            cleanup_ = std::move(named.cleanup);
        }
        InstalledFiles& installed = installedFiles();
        struct stat folderInfo {};
        if (::fstat(folder, &folderInfo) != 0) {
            fail("write", path_, errno);
        }
        InstalledFiles::Key key{folderInfo.st_dev, folderInfo.st_ino, where_.name};
        // The file found at the start, held open since: no other file can
        // have its number.
        struct stat found {};
        if (where_.exists && ::fstat(replaced_.get(), &found) != 0) {
            fail("write", path_, errno);
        }
        Descriptor replaced;
        {
            const std::lock_guard lock(installed.mutex());
            struct stat now {};
            const bool present = ::fstatat(folder, where_.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0;
            if (!present && errno != ENOENT) {
                fail("write", path_, errno);
            }
            const bool unchanged = present ? (where_.exists && sameFile(now, found)) : !where_.exists;
            if (!unchanged && !(present && installed.ours(key, now))) {
                failChanged(path_);
            }
            // The content replaced is let go of after the rename, not in it:
            // a large one on the writer's thread, a small one when this
            // output is destroyed.
            if (unchanged && present) {
                if (S_ISREG(found.st_mode) && found.st_blocks >= kLargeBlocks) {
                    replaced = std::move(replaced_);
                }
            } else if (present && S_ISREG(now.st_mode) && now.st_blocks >= kLargeBlocks) {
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
        // Part of success: the output is in place, but a crash now could
        // still bring the old one back.
        if (sys::flushToDisk(flushable_.get()) != 0) {
            const int error = errno;
            writer_.closeLater(std::move(replaced));
            throw patch::Error(patch::quotedPath(path_) +
                               " was written but could not be made durable: " + std::strerror(error));
        }
        writer_.closeLater(std::move(replaced));
    }

private:
    // The output's folder, opened now to flush it after the rename, so no
    // limit reached later (open files) can keep the flush from happening.
    [[nodiscard]] Descriptor openFlushable() const {
        Descriptor fd(::openat(where_.folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (fd.get() < 0) {
            fail("write", path_, errno);
        }
        return fd;
    }

    // The file to be replaced, held until the rename, to read its ACL from
    // and so that no other file can take its number meanwhile: the one the
    // walk found, or the run stops here.
    [[nodiscard]] Descriptor openReplaced() {
        if (!where_.exists) {
            return Descriptor();
        }
        Descriptor fd(sys::openForMetadata(where_.folder.get(), where_.name.c_str()));
        if (fd.get() < 0) {
            failOpenOfSeen(where_.folder.get(), where_.name, where_.seen, path_, errno);
        }
        struct stat now {};
        if (::fstat(fd.get(), &now) != 0) {
            fail("write", path_, errno);
        }
        if (!sameFile(now, where_.seen)) {
            // Another run of this process may have put its output there
            // since the walk (the window starts one run per press): that
            // one is replaced as the file found would have been.
            if (!installedHere(now)) {
                failChanged(path_);
            }
            where_.seen = now;
        }
        return fd;
    }

    // Whether `file`, at the output's name, is the one this process's last
    // run on that name put there.
    [[nodiscard]] bool installedHere(const struct stat& file) const {
        struct stat folderInfo {};
        if (::fstat(where_.folder.get(), &folderInfo) != 0) {
            return false;
        }
        InstalledFiles& installed = installedFiles();
        const std::lock_guard lock(installed.mutex());
        return installed.ours({folderInfo.st_dev, folderInfo.st_ino, where_.name}, file);
    }

    Descriptor makeTemporary() {
        const int folder = where_.folder.get();
        // What runs that were killed left for this output goes first. Ours
        // is locked from its start to the end of the run (an unnamed one
        // too: it gets a name before the rename). A named one is hidden and
        // removed on failure and on a signal that ends the process. Private
        // until complete (0600): its final owner, group, ACL and mode come
        // in finish().
        noteRemovedLeftovers(path_, removeLeftTemporaries(flushable_.get(), folder, where_.name,
                                                          where_.exists ? where_.seen.st_uid : ::geteuid()));
        TemporaryKind kind{temporaryPrefix(where_.name)};
        kind.mode = 0600;
        kind.locked = true;
        Temporary made = createTemporary(folder, kind, "write", path_);
        temporary_ = std::move(made.name);
        cleanup_ = std::move(made.cleanup);
        return std::move(made.file);
    }

    // An empty file made in the folder as any new file of the output's mode
    // is, and removed again at once: what the system gives it, its mode
    // tells. It never holds a byte, so it may be as open as the folder makes
    // it.
    [[nodiscard]] Descriptor makeLikeNewFile() const {
        TemporaryKind kind{temporaryPrefix(where_.name)};
        kind.mode = newFileMode_;
        kind.access = O_RDONLY;
        kind.unnamedFirst = false;
        kind.keepsName = false;
        return createTemporary(where_.folder.get(), kind, "write", path_).file;
    }

    // The content is complete and the file still private (0600). A file
    // replaced: its owner and group, where the process may keep them (root),
    // then its ACL and with it its permission bits, without setuid, setgid
    // and sticky. A new file: the group of the regular file it is made from,
    // where the process may set it (root; others when they belong to it),
    // then what the system gives a new file made there, no wider than that
    // file's ACL allows (see sys::giveNewFileAccess()). Each step opens the
    // file to no one the next one would keep out.
    void giveFinalMetadata(int fd) {
        if (where_.exists) {
            if (::fchown(fd, where_.seen.st_uid, where_.seen.st_gid) != 0 && errno != EPERM) {
                fail("write", path_, errno);
            }
            if (sys::giveAccessOf(replaced_.get(), fd, where_.seen.st_mode & 0777) != 0) {
                fail("write", path_, errno);
            }
            return;
        }
        bool groupKept = false;
        if (origin_.get() >= 0) {
            struct stat given {};
            struct stat mine {};
            if (::fstat(origin_.get(), &given) != 0 || ::fstat(fd, &mine) != 0) {
                fail("write", path_, errno);
            }
            groupKept = mine.st_gid == given.st_gid || ::fchown(fd, static_cast<uid_t>(-1), given.st_gid) == 0;
            if (!groupKept && errno != EPERM && errno != EINVAL) {
                fail("write", path_, errno);
            }
        }
        if (sys::giveNewFileAccess(where_.folder.get(), newFileMode_, madeLikeNew_.get(), origin_.get(), groupKept,
                                   fd) != 0) {
            fail("write", path_, errno);
        }
        origin_.reset();
        madeLikeNew_.reset();
    }

    std::string path_;  // as given, for messages
    ResolvedOutput where_;
    mode_t newFileMode_;
    Descriptor origin_;       // a new file's regular input, until finish()
    Descriptor flushable_;    // the folder, readable, for its flush
    Descriptor replaced_;     // the file replaced, held until the rename
    Descriptor madeLikeNew_;  // a new file's mode as the system gives it, where
                              // sys::needsMadeFile(): until finish()
    std::string temporary_;   // its name in the folder; empty while unnamed
    std::optional<SignalCleanup> cleanup_;
    bool committed_ = false;
    OutputWriter writer_;  // last: stopped first
};

}  // namespace

std::unique_ptr<patch::OutputFile> replacedFile(std::string path, ResolvedOutput where, mode_t newFileMode,
                                                Descriptor origin) {
    return std::make_unique<ReplacedFile>(std::move(path), std::move(where), newFileMode, std::move(origin));
}

}  // namespace zemb::platform::detail
