#include "output_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zemb::platform::detail {

namespace {

// Queued chunks before write() waits: enough to ride out a slow write.
constexpr std::size_t kDepth = 8;
// Writeback is started every this many bytes.
constexpr std::uint64_t kWritebackStep = std::uint64_t{8} << 20;

}  // namespace

void Descriptor::reset() noexcept {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

void fail(const std::string& what, const std::string& path, int error) {
    throw patch::Error(what + " '" + path + "': " + std::strerror(error));
}

int writeFully(int fd, std::string_view bytes) noexcept {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return 0;
}

void writeAll(int fd, std::string_view bytes, const std::string& path) {
    if (const int error = writeFully(fd, bytes)) {
        fail("cannot write", path, error);
    }
}

OutputWriter::OutputWriter(Descriptor fd, std::string path, bool durable)
    : fd_(std::move(fd)), path_(std::move(path)), durable_(durable) {}

void OutputWriter::startThread() {
    threaded_ = true;
    const std::uint64_t written = size_;
    thread_ = std::thread([this, written] { run(written); });
}

OutputWriter::~OutputWriter() {
    stop();
}

void OutputWriter::stop() noexcept {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        changed_.notify_all();
    }
    if (thread_.joinable()) {
        thread_.join();
    }
}

void OutputWriter::rethrow() {
    if (error_) {
        std::rethrow_exception(error_);
    }
}

void OutputWriter::hand() {
    if (used_ == 0) {
        return;
    }
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return queue_.size() < kDepth || error_; });
    rethrow();
    queue_.emplace_back(std::move(current_), used_);
    if (!spare_.empty()) {
        current_ = std::move(spare_.back());
        spare_.pop_back();
    }
    lock.unlock();
    changed_.notify_all();
    if (!current_) {
        current_.reset(new char[kChunk]);
    }
    used_ = 0;
}

void OutputWriter::write(std::string_view bytes) {
    if (!threaded_) {
        if (size_ + bytes.size() <= kDirectBytes) {
            writeAll(fd_.get(), bytes, path_);
            size_ += bytes.size();
            return;
        }
        startThread();
    }
    size_ += bytes.size();
    if (!current_) {
        current_.reset(new char[kChunk]);
    }
    while (!bytes.empty()) {
        const std::size_t n = std::min(bytes.size(), kChunk - used_);
        std::memcpy(current_.get() + used_, bytes.data(), n);
        used_ += n;
        bytes.remove_prefix(n);
        if (used_ == kChunk) {
            hand();
        }
    }
}

void OutputWriter::finish() {
    if (finished_) {
        const std::lock_guard lock(mutex_);
        rethrow();
        return;
    }
    if (!threaded_) {
        if (!durable_) {
            finished_ = true;
            return;
        }
        startThread();  // only to make the file durable while the caller goes on
    }
    hand();
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return (queue_.empty() && !writing_) || error_; });
    rethrow();
    finished_ = true;
    syncWanted_ = durable_;
    changed_.notify_all();
}

void OutputWriter::waitDurable() {
    if (!threaded_) {
        return;  // not durable: finish() starts the thread for a durable output
    }
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return synced_ || error_ || !durable_; });
    rethrow();
}

std::size_t OutputWriter::readBack(std::uint64_t offset, char* buffer, std::size_t size) {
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

void OutputWriter::run(std::uint64_t written) {
    std::uint64_t writeback = 0;  // bytes whose writeback has been started
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return stopping_ || !queue_.empty() || (syncWanted_ && !synced_); });
        if (stopping_) {
            return;  // what is still queued belongs to an output given up
        }
        if (!queue_.empty()) {
            auto [chunk, size] = std::move(queue_.front());
            queue_.pop_front();
            writing_ = true;
            lock.unlock();
            std::exception_ptr error;
            try {
                writeAll(fd_.get(), {chunk.get(), size}, path_);
                written += size;
#ifdef SYNC_FILE_RANGE_WRITE
                if (durable_ && written - writeback >= kWritebackStep) {
                    // Start the disk on what is there; waits for nothing.
                    ::sync_file_range(fd_.get(), static_cast<off_t>(writeback), static_cast<off_t>(written - writeback),
                                      SYNC_FILE_RANGE_WRITE);
                    writeback = written;
                }
#endif
            } catch (...) {
                error = std::current_exception();
            }
            lock.lock();
            writing_ = false;
            spare_.push_back(std::move(chunk));
            if (error && !error_) {
                error_ = error;
                queue_.clear();
            }
            changed_.notify_all();
            continue;
        }
        if (syncWanted_ && !synced_ && !error_) {
            lock.unlock();
            const int result = ::fsync(fd_.get());
            const int error = errno;
            lock.lock();
            if (result != 0) {
                try {
                    fail("cannot write", path_, error);
                } catch (...) {
                    error_ = std::current_exception();
                }
            }
            synced_ = true;
            changed_.notify_all();
        }
    }
}

}  // namespace zemb::platform::detail
