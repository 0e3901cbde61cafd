// The file layer: from a path to descriptors once, then only descriptors.
//
// An output goes one way, name -> descriptors -> committed file:
//  1. resolveOutput() (output_path.cpp) walks the path once into a folder
//     descriptor and a name, keeping the shared-folder rules, and reads the
//     kind of output from what it finds there;
//  2. the content is written to a temporary file made in that folder (or,
//     for an output written in place, to a spool in the temporary folder);
//  3. commit() checks that the name still names the file found in step 1 and
//     puts the content in place: renamed over the name within the folder,
//     then the folder flushed; or written into the device, FIFO, socket or
//     descriptor.
#include "zemb/platform/files.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <tuple>
#include <utility>

#include "output_path.hpp"
#include "output_writer.hpp"
#include "system.hpp"
#include "temporaries.hpp"

namespace zemb::platform {

namespace {

using detail::Descriptor;
using detail::fail;
using detail::ResolvedOutput;
using patch::Error;

// Names tried for a temporary file before giving up: each is random, so a
// second clash means something else is wrong.
constexpr int kNameAttempts = 100;
// A replaced file at least this large is let go of after the rename on the
// writer's thread: freeing its blocks takes tens of milliseconds.
constexpr blkcnt_t kLargeBlocks = (blkcnt_t{16} << 20) / 512;

constexpr const char* kChanged = "the file was changed by someone else during the run";

std::string randomSuffix() {
    static std::atomic<unsigned> counter{0};
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device device;
    std::mt19937 generator(device() ^ static_cast<unsigned>(::getpid()) ^ counter.fetch_add(1) ^
                           static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::string suffix(6, 'x');
    for (char& c : suffix) {
        c = kAlphabet[generator() % (sizeof kAlphabet - 1)];
    }
    return suffix;
}

// ".NAME.zemb-tmp-XXXXXX", NAME shortened where the whole would be longer
// than a file name may be. A name only: it is always used in its folder.
std::string temporaryName(const std::string& name) {
    const std::string suffix = std::string(kTemporaryMarker) + randomSuffix();
    std::string shortened = name;
    const std::size_t room = NAME_MAX - 1 - suffix.size();
    if (shortened.size() > room) {
        shortened.resize(room);
    }
    return "." + shortened + suffix;
}

[[noreturn]] void failChanged(const std::string& path) {
    throw Error("cannot write " + patch::quotedPath(path) + ": " + kChanged);
}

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

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// An output replaced in one step: the new content goes to a temporary file
// in the output's folder, which takes the output's name only when complete
// and on the disk.
class ReplacedFile final : public patch::OutputFile {
public:
    ReplacedFile(std::string path, ResolvedOutput where)
        : path_(std::move(path)), where_(std::move(where)), writer_(makeTemporary(), {"cannot write", path_}, true) {}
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
            fail("cannot write", path_, errno);
        }
        InstalledFiles::Key key{folderInfo.st_dev, folderInfo.st_ino, where_.name};
        Descriptor replaced;
        {
            const std::lock_guard lock(installed.mutex());
            struct stat now {};
            const bool present = ::fstatat(folder, where_.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0;
            if (!present && errno != ENOENT) {
                fail("cannot write", path_, errno);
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
                fail("cannot replace", path_, errno);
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
                fail("cannot write", path_, errno);
            }
        }
    }

    // The owner and group of the file replaced, where the process may keep
    // them (root), then its mode, which a change of owner may have cleared
    // bits of; a new file gets 0666 less the umask, as any new file.
    void giveFinalOwnerAndMode(int fd) const {
        if (where_.exists && ::fchown(fd, where_.seen.st_uid, where_.seen.st_gid) != 0 && errno != EPERM) {
            fail("cannot write", path_, errno);
        }
        const mode_t mode = where_.exists ? (where_.seen.st_mode & 07777) : (0666 & ~sys::creationMask());
        if (::fchmod(fd, mode) != 0) {
            fail("cannot write", path_, errno);
        }
    }

    std::string path_;  // as given, for messages
    ResolvedOutput where_;
    std::string temporary_;  // its name in the folder; empty while unnamed
    std::optional<detail::SignalCleanup> cleanup_;
    bool committed_ = false;
    detail::OutputWriter writer_;  // last: stopped first
};

// A spool in the temporary folder, unnamed where the system allows.
std::pair<Descriptor, std::string> openSpool() {
    const char* tmpdir = std::getenv("TMPDIR");
    std::string base = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
    const char* what = "cannot make a temporary file in";
    const Descriptor folder(::open(base.c_str(), sys::folderLookupFlags()));
    if (folder.get() < 0) {
        fail(what, base, errno);
    }
    Descriptor fd(sys::openUnnamedFile(folder.get(), 0600));
    for (int attempt = 0; fd.get() < 0; ++attempt) {
        const std::string name = ".zemb-spool-" + randomSuffix();
        fd = Descriptor(
            ::openat(folder.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
        if (fd.get() >= 0) {
            ::unlinkat(folder.get(), name.c_str(), 0);
        } else if (errno != EEXIST || attempt >= kNameAttempts) {
            fail(what, base, errno);
        }
    }
    return {std::move(fd), std::move(base)};
}

// An output that cannot be replaced in one step (a device, a FIFO, a socket,
// an open descriptor of the process): the content is spooled and written to
// it in place only once the whole conversion has succeeded.
class DirectOutput final : public patch::OutputFile {
public:
    DirectOutput(std::string path, ResolvedOutput where, std::pair<Descriptor, std::string> spool)
        : path_(std::move(path)),
          where_(std::move(where)),
          writer_(std::move(spool.first), {"cannot make a temporary file in", std::move(spool.second)}, false) {}

    void write(std::string_view bytes) override { writer_.write(bytes); }
    void finish() override { writer_.finish(); }
    std::size_t readBack(std::uint64_t offset, char* buffer, std::size_t size) override {
        return writer_.readBack(offset, buffer, size);
    }

    void commit() override {
        writer_.finish();
        const Descriptor out = openTarget();
        const std::uint64_t total = writer_.size();
        std::uint64_t done = 0;
        std::unique_ptr<char[]> buffer(new char[detail::OutputWriter::kChunk]);
        while (done < total) {
            const std::size_t n = writer_.readBack(done, buffer.get(), detail::OutputWriter::kChunk);
            if (n == 0) {
                break;
            }
            if (const int error = detail::writeFully(out.get(), {buffer.get(), n})) {
                std::string message = "cannot write " + patch::quotedPath(path_) + ": " + std::strerror(error);
                if (done != 0) {
                    message += " (after " + std::to_string(done) + " of " + std::to_string(total) + " bytes)";
                }
                throw Error(message);
            }
            done += n;
        }
    }

private:
    // The descriptor to write to: the process's own, or the file found by
    // the walk, opened in its folder without following a link, and only if
    // it is still that file.
    [[nodiscard]] Descriptor openTarget() const {
        if (where_.kind == ResolvedOutput::Kind::descriptor) {
            Descriptor out(::fcntl(where_.descriptor, F_DUPFD_CLOEXEC, 0));
            if (out.get() < 0) {
                fail("cannot write", path_, errno);
            }
            return out;
        }
        // Looked at first, as opening a FIFO waits for its reader; then
        // opened and looked at again, which settles it.
        struct stat before {};
        if (::fstatat(where_.folder.get(), where_.name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0 ||
            !sameFile(before, where_.seen)) {
            failChanged(path_);
        }
        Descriptor out(
            ::openat(where_.folder.get(), where_.name.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW));
        if (out.get() < 0) {
            if (errno == ELOOP) {
                failChanged(path_);  // a link now stands where the file was
            }
            fail("cannot write", path_, errno);
        }
        struct stat now {};
        if (::fstat(out.get(), &now) != 0) {
            fail("cannot write", path_, errno);
        }
        if (!sameFile(now, where_.seen)) {
            failChanged(path_);
        }
        return out;
    }

    std::string path_;
    ResolvedOutput where_;
    detail::OutputWriter writer_;
};

// A file read from its start to its real end.
class FileSource final : public patch::ByteSource {
public:
    FileSource(std::string path, Descriptor fd) : path_(std::move(path)), fd_(std::move(fd)) {}

    std::size_t read(char* buffer, std::size_t size) override {
        for (;;) {
            const ssize_t n = ::read(fd_.get(), buffer, size);
            if (n >= 0) {
                return static_cast<std::size_t>(n);
            }
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // A descriptor left non-blocking by someone else: nothing to
                // give yet is not the end, so wait until there is.
                pollfd ready{fd_.get(), POLLIN, 0};
                if (::poll(&ready, 1, -1) < 0 && errno != EINTR) {
                    fail("cannot read", path_, errno);
                }
                continue;
            }
            fail("cannot read", path_, errno);
        }
    }

private:
    std::string path_;
    Descriptor fd_;
};

std::unique_ptr<patch::OutputFile> outputFor(const std::string& path, ResolvedOutput where) {
    if (where.kind == ResolvedOutput::Kind::replaced) {
        return std::make_unique<ReplacedFile>(path, std::move(where));
    }
    return std::make_unique<DirectOutput>(path, std::move(where), openSpool());
}

}  // namespace

std::unique_ptr<patch::ByteSource> PosixFiles::open(const std::string& path) {
    // A FIFO with no writer yet is waited for, as any reader does.
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) {
        fail("cannot read", path, errno);
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        fail("cannot read", path, errno);
    }
    if (S_ISDIR(info.st_mode)) {
        fail("cannot read", path, EISDIR);
    }
    return std::make_unique<FileSource>(path, std::move(fd));
}

std::unique_ptr<patch::OutputFile> PosixFiles::replace(const std::string& path) {
    return outputFor(path, detail::resolveOutput(path));
}

std::unique_ptr<patch::ByteSource> standardInput() {
    Descriptor in(::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0));
    if (in.get() < 0) {
        fail("cannot read", "standard input", errno);
    }
    return std::make_unique<FileSource>("standard input", std::move(in));
}

std::unique_ptr<patch::OutputFile> standardOutput() {
    ResolvedOutput where;
    where.kind = ResolvedOutput::Kind::descriptor;
    where.descriptor = STDOUT_FILENO;
    return outputFor("standard output", std::move(where));
}

void openClosedStandardDescriptors() noexcept {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) {
            continue;
        }
        // The lowest free number, which is `fd` as those below are open.
        const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

PosixFiles& files() {
    static PosixFiles instance;
    return instance;
}

}  // namespace zemb::platform
