/*
 * Writes an output's first bytes directly and queues the rest in chunks for one thread, which also
 * flushes the file and closes descriptors handed to it. write() fills current_ and hand() queues
 * it; run() writes it and gives the buffer back through spare_. The mutex covers what both sides
 * touch, such as the queue, the sync flags and error_, while current_, used_ and finished_ belong
 * to the calling side. changed_ signals in both directions, so each waiter tests its own
 * condition. A failure on the thread is kept in error_ and thrown by a later call.
 */
#include "output_writer.hpp"

#include "system.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace zemb::platform::detail {

namespace {

// Queued chunks before write() waits: enough to ride out a slow write.
constexpr std::size_t kDepth = 8;
// Writeback is started every this many bytes.
constexpr std::uint64_t kWritebackStep = std::uint64_t{8} << 20;

}  // namespace

OutputWriter::OutputWriter(Descriptor fd, WriteTarget target, bool durable)
    : fd_(std::move(fd)), target_(std::move(target)), durable_(durable) {}

void OutputWriter::startThread() {
    // Passed by value, as the caller goes on adding to size_ while the thread runs.
    const std::uint64_t written = size_;
    thread_.start([this, written] { run(written); });
}

OutputWriter::~OutputWriter() {
    {
        // Set under the lock, so the thread cannot miss it between testing its condition and going
        // to sleep.
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

std::exception_ptr OutputWriter::failure(int error) const {
    return std::make_exception_ptr(fileError(target_.step, target_.path, error));
}

void OutputWriter::rethrow() {
    // Needs mutex_ held. error_ stays set, so a later call throws the same error again.
    if (error_) {
        std::rethrow_exception(error_);
    }
}

void OutputWriter::hand() {
    if (used_ == 0) {
        return;
    }
    std::unique_lock lock(mutex_);
    // With eight chunks queued the caller waits here, which bounds the memory in use.
    changed_.wait(lock, [&] { return queue_.size() < kDepth || error_; });
    rethrow();
    queue_.emplace_back(std::move(current_), used_);
    if (!spare_.empty()) {
        // Queuing current_ left it null. A buffer the thread is done with takes its place, or else
        // a new one is allocated below, outside the lock.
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
    if (!thread_.joinable()) {
        // With 3 MiB written, a further 2 MiB would pass the 4 MiB limit, so all of those 2 MiB go
        // to the thread. Once it runs, small writes are queued too, which keeps the bytes in
        // order.
        if (size_ + bytes.size() <= kDirectBytes) {
            if (const int error = writeFully(fd_.get(), bytes)) {
                fail(target_.step, target_.path, error);
            }
            size_ += bytes.size();
            return;
        }
        // Started before size_ grows, so the thread's count begins with the bytes already in the
        // file.
        startThread();
    }
    size_ += bytes.size();
    if (!current_) {
        current_.reset(new char[kChunk]);
    }
    while (!bytes.empty()) {
        // From an empty chunk, 600 KiB hands over two full chunks of 256 KiB and leaves 88 KiB in
        // current_ for the next write() or finish().
        const std::size_t n = std::min(bytes.size(), kChunk - used_);
        std::memcpy(current_.get() + used_, bytes.data(), n);
        used_ += n;
        bytes.remove_prefix(n);
        if (used_ == kChunk) {
            hand();
        }
    }
}

void OutputWriter::finish(const std::function<void(int fd)>& beforeDurable) {
    if (finished_) {
        const std::lock_guard lock(mutex_);
        rethrow();
        return;
    }
    if (thread_.joinable()) {
        hand();
        std::unique_lock lock(mutex_);
        // run() takes a chunk off the queue before writing it, so an empty queue alone does not
        // mean the last bytes are in the file.
        changed_.wait(lock, [&] { return (queue_.empty() && !writing_) || error_; });
        rethrow();
    }
    if (beforeDurable) {
        beforeDurable(fd_.get());
    }
    // Set only once beforeDurable has returned; if it throws, another finish() runs it again.
    finished_ = true;
    if (!durable_) {
        return;
    }
    {
        const std::lock_guard lock(mutex_);
        syncWanted_ = true;
    }
    if (thread_.joinable()) {
        changed_.notify_all();
    } else if (size_ > kInlineFlushBytes) {
        // A thread only to make the file durable while the caller reads it
        // back; a caller that goes straight on to waitDurable() needs none.
        flushOnReadBack_ = true;
    }
}

void OutputWriter::flushWhileReadingBack() {
    const std::lock_guard lock(mutex_);
    // Several readers may get here at once; the exchange lets just one of them start the thread.
    if (flushOnReadBack_.exchange(false) && !synced_) {
        startThread();
    }
}

void OutputWriter::waitDurable() {
    if (!durable_) {
        return;
    }
    std::unique_lock lock(mutex_);
    if (syncWanted_ && !synced_ && !thread_.joinable()) {
        // Cleared before flush() drops the lock, so a read back meanwhile does not start a thread
        // for the same work.
        flushOnReadBack_ = false;
        flush(lock);
    }
    // Before finish() has asked for a flush there is nothing to wait for, and this returns at
    // once.
    changed_.wait(lock, [&] { return synced_ || error_ || !syncWanted_; });
    rethrow();
}

void OutputWriter::flush(std::unique_lock<std::mutex>& lock) {
    if (!error_) {
        lock.unlock();
        const int result = sys::flushToDisk(fd_.get());
        // Saved before locking again, which may change errno.
        const int error = errno;
        lock.lock();
        if (result != 0) {
            error_ = failure(error);
        }
    }
    // Set after a failure as well, or run() would flush again and again; error_ tells the two
    // outcomes apart.
    synced_ = true;
    changed_.notify_all();
}

void OutputWriter::closeLater(Descriptor fd) {
    if (fd.get() < 0) {
        return;
    }
    if (!thread_.joinable()) {
        // A small output's writer has no thread yet. Without one, `fd` is
        // closed here as it goes: the output is in place already.
        try {
            startThread();
        } catch (const std::system_error&) {
            return;
        }
    }
    {
        const std::lock_guard lock(mutex_);
        toClose_.push_back(std::move(fd));
    }
    changed_.notify_all();
}

std::size_t OutputWriter::readBack(std::uint64_t offset, char* buffer, std::size_t size) {
    if (flushOnReadBack_.load()) {
        flushWhileReadingBack();
    }
    for (;;) {
        // pread leaves the file offset alone, so parallel readers do not disturb each other. It
        // may return fewer bytes than asked for, and 0 at the end of the file.
        const ssize_t n = ::pread(fd_.get(), buffer, size, static_cast<off_t>(offset));
        if (n >= 0) {
            return static_cast<std::size_t>(n);
        }
        if (errno != EINTR) {
            fail("read back", target_.path, errno);
        }
    }
}

// The order of the steps matters: descriptors are closed even when stopping, and the queue is
// emptied before a flush, so the flush covers all chunks. Each step drops the lock, so the
// conditions are tested afresh after it.
void OutputWriter::run(std::uint64_t written) {
    std::uint64_t writeback = 0;  // bytes whose writeback has been started
    std::unique_lock lock(mutex_);
    for (;;) {
        // Each condition waited for is one the steps below act on and clear.
        changed_.wait(lock,
                      [&] { return stopping_ || !queue_.empty() || !toClose_.empty() || (syncWanted_ && !synced_); });
        if (!toClose_.empty()) {
            // Moved out so that the closing, which can take long, happens without the lock.
            std::vector<Descriptor> closing = std::move(toClose_);
            toClose_.clear();
            lock.unlock();
            closing.clear();
            lock.lock();
            continue;
        }
        if (stopping_) {
            return;  // what is still queued belongs to an output given up
        }
        if (!queue_.empty()) {
            auto [chunk, size] = std::move(queue_.front());
            queue_.pop_front();
            writing_ = true;
            lock.unlock();
            const int error = writeFully(fd_.get(), {chunk.get(), size}, &stopping_);
            if (error == 0) {
                written += size;
                // After exactly 4 MiB of direct writes, the 16th chunk brings the count to 8 MiB,
                // and the first writeback covers the file from offset 0.
                if (durable_ && written - writeback >= kWritebackStep) {
                    // Start the disk on what is there; waits for nothing.
                    sys::startWriteback(fd_.get(), writeback, written - writeback);
                    writeback = written;
                }
            }
            lock.lock();
            writing_ = false;
            spare_.push_back(std::move(chunk));
            // The first error is the one kept. The chunks behind it are dropped, and hand() throws
            // rather than queue more.
            if (error != 0 && !error_) {
                error_ = failure(error);
                queue_.clear();
            }
            changed_.notify_all();
            continue;
        }
        // A flush asked for: made once, or skipped after a failed write.
        flush(lock);
    }
}

}  // namespace zemb::platform::detail
