// Reading a written output back: line breaks looked up, lines handed out.
#include "read_back.hpp"

#include <memory>

#include "zemb/sizes.hpp"

namespace zemb::patch::detail {

namespace {

// Most lines end within this much, which is read on the stack.
constexpr std::size_t kFirstLookBytes = std::size_t{1} << 12;

[[noreturn]] void endedEarly() {
    throw Error("the written output ended early");
}

}  // namespace

std::uint64_t lineBreakIn(OutputFile& written, std::uint64_t at, std::uint64_t end) {
    char first[kFirstLookBytes];
    std::unique_ptr<char[]> more;
    char* block = first;
    std::size_t want = sizeof first;
    while (at < end) {
        const std::size_t n =
            written.readBack(at, block, static_cast<std::size_t>(std::min<std::uint64_t>(want, end - at)));
        if (n == 0) {
            endedEarly();
        }
        if (const void* nl = std::memchr(block, '\n', n)) {
            return at + static_cast<std::uint64_t>(static_cast<const char*>(nl) - block);
        }
        at += n;
        if (!more) {
            want = kSmallBlockBytes;
            more.reset(new char[want]);
            block = more.get();
        }
    }
    return end;
}

std::uint64_t nextLineStart(OutputFile& written, std::uint64_t at, std::uint64_t end) {
    const std::uint64_t nl = lineBreakIn(written, at, end);
    return nl < end ? nl + 1 : end;
}

std::uint64_t lineStartIn(OutputFile& written, std::uint64_t from, std::uint64_t to) {
    const std::uint64_t nl = lineBreakIn(written, from - 1, to - 1);
    return nl < to - 1 ? nl + 1 : to;
}

std::size_t LineReader::fill(std::size_t at) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size() - at, to_ - next_));
    const std::size_t n = written_.readBack(next_, buffer_.data() + at, want);
    if (n == 0) {
        endedEarly();
    }
    next_ += n;
    return n;
}

// Room to read into, once the block is full: the current line moves to the
// block's start; a line that fills the whole block is read again into a
// block of its own length, made once the old one is let go of, and the
// block shrinks back once that line is done.
void LineReader::makeRoom(std::size_t& begin, std::size_t& scan, std::size_t& end) {
    if (begin > 0) {
        scan -= begin;
        end = buffer_.keepFrom(begin, end, blockBytes_);
        begin = 0;
        if (end < buffer_.size()) {
            return;
        }
    }
    const std::uint64_t lineStart = next_ - end;
    const std::uint64_t lineBreak = lineBreakIn(written_, next_, to_);
    const std::uint64_t length = (lineBreak < to_ ? lineBreak + 1 : to_) - lineStart;
    buffer_.remake(static_cast<std::size_t>(length));
    next_ = lineStart;
    scan = end = 0;
}

}  // namespace zemb::patch::detail
