// POSIX implementation of the file layer.
#include "zemb/platform/files.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <utility>

namespace zemb::platform {

namespace {

using patch::Error;

[[noreturn]] void fail(const std::string& what, const std::string& path, int error) {
    throw Error(what + " '" + path + "': " + std::strerror(error));
}

class Descriptor {
public:
    explicit Descriptor(int fd = -1) noexcept : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { reset(); }
    [[nodiscard]] int get() const noexcept { return fd_; }
    int release() noexcept { return std::exchange(fd_, -1); }
    void reset() noexcept {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    int fd_;
};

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

class ReplacedFile final : public patch::OutputFile {
public:
    ReplacedFile(std::string path, std::string temporary, int fd)
        : path_(std::move(path)), temporary_(std::move(temporary)), fd_(fd) {}
    ReplacedFile(const ReplacedFile&) = delete;
    ReplacedFile& operator=(const ReplacedFile&) = delete;

    ~ReplacedFile() override {
        fd_.reset();
        if (!committed_) {
            ::unlink(temporary_.c_str());
        }
    }

    void write(std::string_view bytes) override {
        const char* p = bytes.data();
        std::size_t left = bytes.size();
        while (left > 0) {
            const ssize_t n = ::write(fd_.get(), p, left);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                fail("cannot write", path_, errno);
            }
            p += n;
            left -= static_cast<std::size_t>(n);
        }
    }

    std::size_t readBack(std::uint64_t offset, char* buffer, std::size_t size) override {
        for (;;) {
            const ssize_t n = ::pread(fd_.get(), buffer, size, static_cast<off_t>(offset));
            if (n >= 0) {
                return static_cast<std::size_t>(n);
            }
            if (errno != EINTR) {
                fail("cannot read back", path_, errno);
            }
        }
    }

    void commit() override {
        if (::fsync(fd_.get()) != 0) {
            fail("cannot write", path_, errno);
        }
        if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
            fail("cannot replace", path_, errno);
        }
        committed_ = true;
        // Make the rename itself durable; the new content is already in place.
        const Descriptor folder(::open(folderOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (folder.get() >= 0) {
            ::fsync(folder.get());
        }
    }

private:
    std::string path_;
    std::string temporary_;
    Descriptor fd_;
    bool committed_ = false;
};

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

// A large buffer is better backed by huge pages: the read then takes one page
// fault per 2 MiB instead of one per 4 KiB, which costs more than the copy.
// Only advice: where the system declines, nothing changes.
void adviseHugePages(patch::TextBuffer& buffer) noexcept {
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t kHugePage = std::uintptr_t{1} << 21;
    if (buffer.size() < 2 * kHugePage) {
        return;
    }
    const auto start = reinterpret_cast<std::uintptr_t>(buffer.data());
    const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t last = (start + buffer.size()) & ~(kHugePage - 1);
    if (last > first) {
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    }
#else
    (void)buffer;
#endif
}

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

Descriptor openForReading(const std::string& path) {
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
    return fd;
}

}  // namespace

std::unique_ptr<patch::ByteSource> PosixFiles::open(const std::string& path) {
    return std::make_unique<FileSource>(path, openForReading(path));
}

patch::TextBuffer PosixFiles::readAll(const std::string& path) {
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
    if (flags >= 0) {
        ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    }
    // A regular file is read into a buffer of its size; anything else grows.
    std::size_t capacity = S_ISREG(info.st_mode) ? static_cast<std::size_t>(info.st_size) + 1 : std::size_t{1} << 16;
    patch::TextBuffer buffer(capacity);
    adviseHugePages(buffer);
    std::size_t used = 0;
    for (;;) {
        if (used == capacity) {
            capacity *= 2;
            patch::TextBuffer bigger(capacity);
            std::memcpy(bigger.data(), buffer.data(), used);
            buffer = std::move(bigger);
        }
        const ssize_t n = ::read(fd.get(), buffer.data() + used, capacity - used);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN) {
                break;  // a FIFO or device with nothing to give
            }
            fail("cannot read", path, errno);
        }
        if (n == 0) {
            break;
        }
        used += static_cast<std::size_t>(n);
    }
    buffer.shrink(used);
    return buffer;
}

std::unique_ptr<patch::OutputFile> PosixFiles::replace(const std::string& path) {
    struct stat existing {};
    const bool exists = ::stat(path.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode)) {
        fail("cannot write", path, EISDIR);
    }
    const std::string prefix = folderOf(path) + "/." + nameOf(path) + kTemporaryMarker;
    for (int attempt = 0;; ++attempt) {
        std::string temporary = prefix + randomSuffix();
        // 0666 less the umask, as for any new file.
        const int fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST && attempt < 100) {
                continue;
            }
            fail("cannot write", path, errno);
        }
        auto file = std::make_unique<ReplacedFile>(path, std::move(temporary), fd);
        if (exists && S_ISREG(existing.st_mode) && ::fchmod(fd, existing.st_mode & 07777) != 0) {
            fail("cannot write", path, errno);
        }
        return file;
    }
}

PosixFiles& files() {
    static PosixFiles instance;
    return instance;
}

}  // namespace zemb::platform
