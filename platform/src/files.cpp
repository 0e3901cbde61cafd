// POSIX implementation of the file layer.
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
#include <cstring>
#include <random>
#include <system_error>
#include <thread>
#include <utility>

#include "output_writer.hpp"

namespace zemb::platform {

namespace {

using detail::Descriptor;
using detail::fail;
using patch::Error;

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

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

// ".NAME.zemb-tmp-XXXXXX" in the output's folder; NAME is shortened where
// the whole would be longer than a file name may be.
std::string temporaryName(const std::string& path) {
    constexpr std::size_t kMaxName = NAME_MAX;
    const std::string suffix = std::string(kTemporaryMarker) + randomSuffix();
    std::string name = nameOf(path);
    const std::size_t room = kMaxName - 1 - suffix.size();
    if (name.size() > room) {
        name.resize(room);
    }
    return folderOf(path) + "/." + name + suffix;
}

// The file a path finally names: symbolic links followed one by one (a
// relative target is taken from the link's folder), up to the system's limit.
// A dangling link gives the path of its missing target.
std::string finalTarget(const std::string& path) {
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            return current;
        }
        std::string target(PATH_MAX, '\0');
        const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
        if (n < 0) {
            fail("cannot write", path, errno);
        }
        target.resize(static_cast<std::size_t>(n));
        if (target.starts_with('/')) {
            current = std::move(target);
        } else {
            current = folderOf(current).append("/").append(target);
        }
    }
    fail("cannot write", path, ELOOP);
}

// An output whose bytes go through a writer to a file of its own, from
// which they can be read back.
class WrittenOutput : public patch::OutputFile {
public:
    WrittenOutput(Descriptor fd, const std::string& path, bool durable) : writer_(std::move(fd), path, durable) {}
    WrittenOutput(const WrittenOutput&) = delete;
    WrittenOutput& operator=(const WrittenOutput&) = delete;
    ~WrittenOutput() override { writer_.stop(); }

    void write(std::string_view bytes) final { writer_.write(bytes); }
    void finish() final { writer_.finish(); }
    std::size_t readBack(std::uint64_t offset, char* buffer, std::size_t size) final {
        return writer_.readBack(offset, buffer, size);
    }

protected:
    detail::OutputWriter writer_;
};

// An output replaced in one step: the new content goes to a temporary file
// in the output's folder, which takes the output's name only when complete
// and on the disk.
class ReplacedFile final : public WrittenOutput {
public:
    ReplacedFile(std::string path, std::string target, Descriptor fd, std::string temporary)
        : WrittenOutput(std::move(fd), path, true),
          path_(std::move(path)),
          target_(std::move(target)),
          temporary_(std::move(temporary)) {}
    ReplacedFile(const ReplacedFile&) = delete;
    ReplacedFile& operator=(const ReplacedFile&) = delete;

    ~ReplacedFile() override {
        writer_.stop();
        if (!committed_ && !temporary_.empty()) {
            ::unlink(temporary_.c_str());
        }
    }

    void commit() override {
        writer_.finish();
        writer_.waitDurable();
        if (temporary_.empty()) {
            // An unnamed file gets a name only now, just before the rename.
            for (int attempt = 0;; ++attempt) {
                std::string name = temporaryName(target_);
                const std::string self = "/proc/self/fd/" + std::to_string(writer_.descriptor());
                if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                    temporary_ = std::move(name);
                    break;
                }
                if (errno != EEXIST || attempt >= 100) {
                    fail("cannot write", path_, errno);
                }
            }
        }
        // The content replaced is let go of after the rename, not in it:
        // freeing a large file takes a while, and the run need not wait.
        Descriptor replaced = openReplaced();
        if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
            fail("cannot replace", path_, errno);
        }
        committed_ = true;
        // Make the rename itself durable; the new content is already in place.
        const Descriptor folder(::open(folderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (folder.get() >= 0) {
            ::fsync(folder.get());
        }
        if (replaced.get() >= 0) {
            try {
                std::thread([fd = replaced.release()] { ::close(fd); }).detach();
            } catch (const std::system_error&) {
                // No thread to spare: let go of it here.
            }
        }
    }

private:
    // The file about to be replaced when it is large enough that freeing it
    // is worth a thread of its own, or nothing.
    [[nodiscard]] Descriptor openReplaced() const {
        constexpr blkcnt_t kLargeBlocks = (blkcnt_t{16} << 20) / 512;
        Descriptor fd(::open(target_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
        struct stat st {};
        if (fd.get() >= 0 && (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_blocks < kLargeBlocks)) {
            fd.reset();
        }
        return fd;
    }

    std::string path_;       // as given, for messages
    std::string target_;     // the file replaced: the path with its links followed
    std::string temporary_;  // empty while the content is in an unnamed file
    bool committed_ = false;
};

// A spool in the temporary folder, unnamed where the system allows.
Descriptor openSpool(const std::string& path) {
    const char* folder = std::getenv("TMPDIR");
    const std::string base = folder != nullptr && *folder != '\0' ? folder : "/tmp";
#ifdef O_TMPFILE
    Descriptor fd(::open(base.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600));
    if (fd.get() >= 0) {
        return fd;
    }
#endif
    std::string name = base + "/.zemb-spool-XXXXXX";
    Descriptor named(::mkostemp(name.data(), O_CLOEXEC));
    if (named.get() < 0) {
        fail("cannot write", path, errno);
    }
    ::unlink(name.c_str());
    return named;
}

// An output that cannot be replaced in one step (a device, a FIFO, a socket,
// standard output): the content is spooled and written to it in place only
// once the whole conversion has succeeded.
class DirectOutput final : public WrittenOutput {
public:
    // `open` gives the output's descriptor when the content is complete.
    DirectOutput(std::string path, Descriptor spool, std::function<Descriptor()> open)
        : WrittenOutput(std::move(spool), path, false), path_(std::move(path)), open_(std::move(open)) {}

    void commit() override {
        writer_.finish();
        const Descriptor out = open_();
        const std::uint64_t total = writer_.size();
        std::uint64_t done = 0;
        std::unique_ptr<char[]> buffer(new char[detail::OutputWriter::kChunk]);
        while (done < total) {
            const std::size_t n = writer_.readBack(done, buffer.get(), detail::OutputWriter::kChunk);
            if (n == 0) {
                break;
            }
            try {
                detail::writeAll(out.get(), {buffer.get(), n}, path_);
            } catch (const Error& e) {
                if (done == 0) {
                    throw;
                }
                throw Error(std::string(e.what()) + " (after " + std::to_string(done) + " of " + std::to_string(total) +
                            " bytes)");
            }
            done += n;
        }
    }

private:
    std::string path_;
    std::function<Descriptor()> open_;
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

}  // namespace

std::unique_ptr<patch::ByteSource> PosixFiles::open(const std::string& path) {
    // Non-blocking open, so a FIFO without a writer cannot hang the run.
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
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
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        fail("cannot read", path, errno);
    }
    return std::make_unique<FileSource>(path, std::move(fd));
}

std::unique_ptr<patch::OutputFile> PosixFiles::replace(const std::string& path) {
    const std::string target = finalTarget(path);
    struct stat existing {};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode)) {
        fail("cannot write", path, EISDIR);
    }
    if (exists && !S_ISREG(existing.st_mode)) {
        // A device, FIFO or socket is written in place, and only at the end.
        return std::make_unique<DirectOutput>(path, openSpool(path), [path, target] {
            Descriptor out(::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
            if (out.get() < 0) {
                fail("cannot write", path, errno);
            }
            return out;
        });
    }
    std::string temporary;
    Descriptor fd;
#ifdef O_TMPFILE
    // 0666 less the umask, as for any new file.
    fd = Descriptor(::open(folderOf(target).c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0666));
#endif
    for (int attempt = 0; fd.get() < 0; ++attempt) {
        // No unnamed files here: a hidden named one, removed on failure.
        temporary = temporaryName(target);
        fd = Descriptor(::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (fd.get() < 0 && (errno != EEXIST || attempt >= 100)) {
            fail("cannot write", path, errno);
        }
    }
    if (exists) {
        // The owner and group stay where the process may keep them (root);
        // then the mode, which a change of owner may have cleared bits of.
        if (::fchown(fd.get(), existing.st_uid, existing.st_gid) != 0 && errno != EPERM) {
            const int error = errno;
            if (!temporary.empty()) {
                ::unlink(temporary.c_str());
            }
            fail("cannot write", path, error);
        }
        if (::fchmod(fd.get(), existing.st_mode & 07777) != 0) {
            const int error = errno;
            if (!temporary.empty()) {
                ::unlink(temporary.c_str());
            }
            fail("cannot write", path, error);
        }
    }
    return std::make_unique<ReplacedFile>(path, target, std::move(fd), std::move(temporary));
}

std::unique_ptr<patch::ByteSource> standardInput() {
    Descriptor in(::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0));
    if (in.get() < 0) {
        fail("cannot read", "standard input", errno);
    }
    return std::make_unique<FileSource>("standard input", std::move(in));
}

std::unique_ptr<patch::OutputFile> standardOutput() {
    return std::make_unique<DirectOutput>("standard output", openSpool("standard output"), [] {
        Descriptor out(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0));
        if (out.get() < 0) {
            fail("cannot write", "standard output", errno);
        }
        return out;
    });
}

PosixFiles& files() {
    static PosixFiles instance;
    return instance;
}

}  // namespace zemb::platform
