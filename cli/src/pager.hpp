// The terminal the command line writes to: its size, the columns text takes
// on it, and the pager a table too big for it goes through, as git, psql and
// systemctl page theirs.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zemb/patch.hpp"
#include "zemb/platform/signals.hpp"

namespace zemb::cli::detail {

struct TerminalSize {
    std::size_t rows = 0;
    std::size_t columns = 0;
};

// The size of the terminal on descriptor `fd`; nothing where `fd` is no
// terminal or the terminal does not know its size.
[[nodiscard]] std::optional<TerminalSize> terminalSize(int fd) noexcept;

// The columns that UTF-8 `text` takes on a terminal: most characters one, East
// Asian wide ones two, combining marks none. A line break counts none.
[[nodiscard]] std::size_t displayColumns(std::string_view text);

// The last characters of UTF-8 `text` that take at most `columns` columns.
[[nodiscard]] std::string_view lastColumns(std::string_view text, std::size_t columns);
// The first characters of UTF-8 `text` that take at most `columns` columns.
[[nodiscard]] std::string_view firstColumns(std::string_view text, std::size_t columns);

// The pager to run and how: $PAGER through `sh -c`, as git runs it; unset,
// `less -FRSX` (none on a terminal whose TERM is "dumb"); set but empty, none.
// `pager` and `term` are the variables' values, null where unset.
[[nodiscard]] std::optional<std::vector<std::string>> pagerCommand(const char* pager, const char* term);

// The table for a terminal of `size`: held until it is known to be taller
// (as many lines as the terminal has rows, so that its start would scroll
// away) or wider than the terminal, then handed to the pager, which gets the
// terminal as its standard output; a table that ends first goes to `direct`
// as it is. A pager that cannot be started leaves the table to `direct`. A
// pager that quits early makes the next write fail with EPIPE, as a closed
// pipe does, never by SIGPIPE; SIGINT and SIGQUIT, which the terminal sends
// the pager as well, are ignored while it runs, so that the program never
// ends under a pager that still holds the terminal.
class PagedTable final : public patch::ByteSink {
public:
    PagedTable(patch::ByteSink& direct, TerminalSize size, std::vector<std::string> command);
    PagedTable(const PagedTable&) = delete;
    PagedTable& operator=(const PagedTable&) = delete;
    // Ends the pager, if one runs: its input is closed and it is waited for.
    ~PagedTable() override;

    void write(std::string_view bytes) override;
    // The table is complete: what is held goes to `direct`, or the pager
    // gets its end and is waited for. Throws what the writes throw.
    void finish();

    // Whether the table went to the pager.
    [[nodiscard]] bool paged() const noexcept { return paged_; }

private:
    // Counts `bytes` into the lines and columns seen; whether the table no
    // longer fits.
    bool tooBig(std::string_view bytes);
    void startPager();
    void toPager(std::string_view bytes);
    void endPager() noexcept;

    patch::ByteSink& direct_;
    TerminalSize size_;
    std::vector<std::string> command_;
    bool deciding_ = true;  // held until it is known where the table goes
    std::string held_;
    std::size_t lines_ = 0;   // line breaks so far
    std::size_t column_ = 0;  // columns of the line so far
    std::string partial_;     // a character cut at the end of the last write
    bool paged_ = false;
    pid_t pid_ = -1;
    int pipe_ = -1;  // the pager's standard input
    // SIGINT and SIGQUIT ignored while the pager runs
    std::unique_ptr<platform::SignalsForChild> ignored_;
};

}  // namespace zemb::cli::detail
