/*
 * Measures UTF-8 text in terminal columns and streams a table either straight to its sink or
 * through a child pager. write() holds bytes while tooBig() counts lines and columns; once the
 * table no longer fits or too much is held, startPager() runs and the held bytes go out first, so
 * order is kept. After that decision pipe_ alone names the destination, with -1 meaning the direct
 * sink. finish() settles a table that stayed small, and endPager() closes the pipe and waits for
 * the child. Both the column helpers and tooBig() measure characters through sequenceLength() and
 * Widths.
 */
#include "pager.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <utility>

#include "zemb/platform/signals.hpp"
#include "zemb/platform/stdout_sink.hpp"

extern char** environ;  // NOLINT(readability-redundant-declaration): not every libc declares it

namespace zemb::cli::detail {

namespace {

// Held back at most before the table goes to the pager anyway: a table whose
// lines are mostly combining marks stays within the terminal's columns for
// very many bytes.
constexpr std::size_t kMostHeld = std::size_t{4} << 20;

constexpr const char* kDefaultPager[] = {"less", "-FRSX"};
// What git gives less when LESS is unset: quit when it fits one screen, pass
// colours through, cut long lines, leave the screen as it is.
constexpr const char* kLessDefaults = "LESS=FRSX";

// The bytes of the UTF-8 sequence that starts with `lead`; 1 for a byte that
// starts none.
std::size_t sequenceLength(unsigned char lead) noexcept {
    if (lead >= 0xC0 && lead < 0xE0) {
        return 2;
    }
    if (lead >= 0xE0 && lead < 0xF0) {
        return 3;
    }
    if (lead >= 0xF0 && lead < 0xF8) {
        return 4;
    }
    return 1;
}

// The widths of the terminal's characters, from the C library's UTF-8
// locale for this thread while it lives; without that locale, one column
// each.
class Widths {
public:
    Widths() noexcept {
        // Created once for the process and kept, as every later Widths shares it; uselocale() then
        // switches the calling thread alone, so other threads keep their own locale.
        static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        if (utf8 != static_cast<locale_t>(nullptr)) {
            before_ = ::uselocale(utf8);
            active_ = true;
        }
    }
    // Not copyable, since a second destructor would restore the old locale while the first object
    // still counts on the UTF-8 one.
    Widths(const Widths&) = delete;
    Widths& operator=(const Widths&) = delete;
    ~Widths() {
        if (active_) {
            ::uselocale(before_);
        }
    }
    // The columns of the character at `p`, `n` bytes long.
    [[nodiscard]] std::size_t of(const char* p, std::size_t n) const noexcept {
        const auto lead = static_cast<unsigned char>(*p);
        // Control bytes, line breaks among them, take no column. A stray byte from 0x80 up counts
        // one, as it is likely to show as a replacement mark.
        if (n == 1) {
            return lead >= 0x20 && lead != 0x7F ? 1 : 0;
        }
        if (!active_) {
            return 1;
        }
        // The shift leaves just the payload bits of the lead byte, 0x0F for three bytes. E4 B8 AD
        // gives 0x4, then 0x138, then 0x4E2D, which is two columns wide.
        char32_t code = lead & (0x7FU >> n);
        for (std::size_t i = 1; i < n; ++i) {
            code = (code << 6) | (static_cast<unsigned char>(p[i]) & 0x3FU);
        }
        const int width = ::wcwidth(static_cast<wchar_t>(code));
        // wcwidth() answers -1 for what it holds unprintable; that must not become a huge unsigned
        // width, so it counts as one column.
        return width < 0 ? 1 : static_cast<std::size_t>(width);
    }

private:
    locale_t before_ = static_cast<locale_t>(nullptr);
    bool active_ = false;
};

// The characters of `text`: calls `each(offset, length, columns)` until it
// returns false.
template <typename Each>
void forEachCharacter(std::string_view text, Each each) {
    const Widths widths;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t n = sequenceLength(static_cast<unsigned char>(text[at]));
        // A sequence cut off by the end of the text is taken byte by byte, so neither the width
        // lookup nor the offsets reach past the end.
        if (at + n > text.size()) {
            n = 1;
        }
        if (!each(at, n, widths.of(text.data() + at, n))) {
            return;
        }
        at += n;
    }
}

}  // namespace

std::optional<TerminalSize> terminalSize(int fd) noexcept {
    winsize size{};
    // Zero rows or columns count as unknown, so callers never have to lay out text for an empty
    // terminal.
    if (::ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) {
        return std::nullopt;
    }
    return TerminalSize{size.ws_row, size.ws_col};
}

std::size_t displayColumns(std::string_view text) {
    std::size_t columns = 0;
    forEachCharacter(text, [&](std::size_t, std::size_t, std::size_t width) {
        columns += width;
        return true;
    });
    return columns;
}

std::string_view firstColumns(std::string_view text, std::size_t columns) {
    std::size_t end = 0;
    std::size_t taken = 0;
    forEachCharacter(text, [&](std::size_t at, std::size_t n, std::size_t width) {
        // Stops at the first character that does not fit, so a wide one at the edge leaves the
        // result a column short. Marks of width zero still join the character before them when the
        // columns are used up.
        if (taken + width > columns) {
            return false;
        }
        taken += width;
        end = at + n;
        return true;
    });
    return text.substr(0, end);
}

std::string_view lastColumns(std::string_view text, std::size_t columns) {
    // Characters are found from the front only, so their offsets are collected first and then
    // walked from the end.
    std::vector<std::pair<std::size_t, std::size_t>> characters;  // offset, columns
    forEachCharacter(text, [&](std::size_t at, std::size_t, std::size_t width) {
        characters.emplace_back(at, width);
        return true;
    });
    std::size_t start = text.size();
    std::size_t taken = 0;
    for (auto c = characters.rbegin(); c != characters.rend() && taken + c->second <= columns; ++c) {
        taken += c->second;
        start = c->first;
    }
    return text.substr(start);
}

std::optional<std::vector<std::string>> pagerCommand(const char* pager, const char* term) {
    if (pager == nullptr) {
        // A dumb terminal rules out the default pager alone; a pager that is set and not empty is
        // run whatever the terminal.
        if (term != nullptr && std::strcmp(term, "dumb") == 0) {
            return std::nullopt;
        }
        return std::vector<std::string>(std::begin(kDefaultPager), std::end(kDefaultPager));
    }
    if (*pager == '\0') {
        return std::nullopt;
    }
    return std::vector<std::string>{"/bin/sh", "-c", pager};
}

PagedTable::PagedTable(patch::ByteSink& direct, TerminalSize size, std::vector<std::string> command)
    : direct_(direct), size_(size), command_(std::move(command)) {}

PagedTable::~PagedTable() {
    endPager();
}

void PagedTable::write(std::string_view bytes) {
    if (!deciding_) {
        // The choice is final by now, so tooBig() and its counters are no longer consulted.
        if (pipe_ >= 0) {
            toPager(bytes);
        } else {
            direct_.write(bytes);
        }
        return;
    }
    held_.append(bytes);
    // tooBig() has to run first and on every write while deciding, as its counts carry over from
    // one write to the next.
    if (!tooBig(bytes) && held_.size() <= kMostHeld) {
        return;
    }
    deciding_ = false;
    startPager();
    // Taken after startPager(), which sets pipe_ on success alone. held_ is emptied before the
    // write, so bytes are not sent twice if that write throws.
    std::string held = std::exchange(held_, std::string());
    if (pipe_ >= 0) {
        toPager(held);
    } else {
        direct_.write(held);
    }
}

void PagedTable::finish() {
    if (deciding_) {
        // Cleared before the write, so a second finish() does not put the table out again.
        deciding_ = false;
        if (!held_.empty()) {
            direct_.write(std::exchange(held_, std::string()));
        }
    }
    endPager();
}

bool PagedTable::tooBig(std::string_view bytes) {
    const Widths widths;
    std::size_t at = 0;
    // Completes a character split between two writes. The two bytes E4 B8 wait in partial_ until
    // AD arrives, and a write too short to complete it just adds to what waits.
    if (!partial_.empty()) {
        const std::size_t n = sequenceLength(static_cast<unsigned char>(partial_.front()));
        while (partial_.size() < n && at < bytes.size()) {
            partial_.push_back(bytes[at++]);
        }
        if (partial_.size() < n) {
            return false;
        }
        column_ += widths.of(partial_.data(), n);
        partial_.clear();
    }
    while (at < bytes.size()) {
        const char c = bytes[at];
        if (c == '\n') {
            column_ = 0;
            // With 24 rows, 23 line breaks are still held and the 24th sends the table to the
            // pager.
            if (++lines_ >= size_.rows) {
                return true;
            }
            ++at;
            continue;
        }
        const std::size_t n = sequenceLength(static_cast<unsigned char>(c));
        if (at + n > bytes.size()) {
            partial_.assign(bytes.substr(at));
            return false;
        }
        column_ += widths.of(bytes.data() + at, n);
        // A line that exactly fills the terminal still fits; one column more does not.
        if (column_ > size_.columns) {
            return true;
        }
        at += n;
    }
    return false;
}

void PagedTable::startPager() {
    // pipe() and then FD_CLOEXEC, as not every system has pipe2(); no other
    // thread of the command line starts a program meanwhile.
    int ends[2];
    if (::pipe(ends) != 0) {
        return;
    }
    // Without the flag on the write end, the pager would inherit it and never see the end of its
    // own input. The dup2 below gives the child a standard input without the flag.
    if (::fcntl(ends[0], F_SETFD, FD_CLOEXEC) != 0 || ::fcntl(ends[1], F_SETFD, FD_CLOEXEC) != 0) {
        ::close(ends[0]);
        ::close(ends[1]);
        return;
    }
    ::fcntl(ends[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(ends[1], F_SETFD, FD_CLOEXEC);
    // Made before the spawn, so there is no moment when the pager runs and an interrupt from the
    // terminal ends this program.
    ignored_ = std::make_unique<platform::SignalsForChild>();
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
    ::posix_spawn_file_actions_adddup2(&actions, ends[0], STDIN_FILENO);
    sigset_t none;
    ::sigemptyset(&none);
    // Ignored signals stay ignored across exec, so the child needs these set back to their
    // defaults explicitly.
    const sigset_t defaults = ignored_->childDefaults();
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes, &defaults);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    for (std::string& arg : command_) {
        argv.push_back(arg.data());
    }
    // posix_spawnp() finds the end of both arrays by a null pointer. They borrow their strings
    // from command_, environ and lessDefaults, which have to outlive the call.
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (char** variable = environ; variable != nullptr && *variable != nullptr; ++variable) {
        envp.push_back(*variable);
    }
    std::string lessDefaults = kLessDefaults;
    // A LESS that is set but empty is the user's choice too and keeps the defaults out.
    if (std::getenv("LESS") == nullptr) {
        envp.push_back(lessDefaults.data());
    }
    envp.push_back(nullptr);

    pid_t pid = -1;
    const int failed = ::posix_spawnp(&pid, argv.front(), &actions, &attributes, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    ::close(ends[0]);
    if (failed != 0) {
        // No pager to be had (no less): the table as it is.
        ::close(ends[1]);
        ignored_.reset();
        return;
    }
    pid_ = pid;
    // Just the write end stays open here. With the read end closed in this process, a write fails
    // once the pager has gone instead of filling a pipe nobody reads.
    pipe_ = ends[1];
    paged_ = true;
}

void PagedTable::toPager(std::string_view bytes) {
    const platform::PipeErrorsAsErrors pipeErrors;
    platform::DescriptorSink(pipe_, "the pager").write(bytes);
}

void PagedTable::endPager() noexcept {
    // Closed before the wait: the pager would otherwise go on waiting for input while this process
    // waits for it. Resetting pipe_ and pid_ lets finish() and the destructor both call this.
    if (pipe_ >= 0) {
        ::close(pipe_);
        pipe_ = -1;
    }
    if (pid_ > 0) {
        int status = 0;
        // A signal may interrupt the wait, which is then taken up again so that the child is
        // reaped.
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }
    ignored_.reset();
}

}  // namespace zemb::cli::detail
