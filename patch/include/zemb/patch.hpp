// The conversion core: a streaming engine that reads a QOR export, patches its
// covid-screen columns, writes the converted export and lays it out as an
// aligned console table.
//
// Uses the C++ standard library only. File access is handed in through
// `FileAccess` (see platform/ for the real one), so the window, the command
// line, the tests and the benchmarks share every step. Memory stays bounded
// whatever the size of the export: the input goes through a buffer of a few
// MiB, and the console table is read back from the written output.
//
// The whole API in one header, implemented by the sources of patch/src
// (run.cpp, converter.cpp, console_table.cpp, errors.cpp and the others).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "zemb/numeric_text.hpp"
#include "zemb/row_counts.hpp"
#include "zemb/sizes.hpp"

namespace zemb::patch {

// ---------------------------------------------------------------------------
// Constants of a run
// ---------------------------------------------------------------------------

inline constexpr std::string_view kInputPath = "/home/kwep/Downloads/QOR_2021-07-29_20-13-17.tsv";
inline constexpr std::string_view kOutputPath =
    "/home/kwep/Downloads/QOR_2021-07-29_20-13-17-covid-scherm-converted.tsv";
inline constexpr std::string_view kHeaderFirstField = "Filiaalnaam";
inline constexpr std::string_view kCustomerScreenHeader = "qor_ce_kassaenentree_covidscherm_klantklant";
inline constexpr std::string_view kEmployeeScreenHeader = "qor_ce_kassaenentree_covidscherm_medewerker";
inline constexpr std::string_view kScreenTypeHeader = "qor_ce_kassaenentree_covidscherm_typescherm";
// Appended to an input's name (without ".tsv") to name its converted file.
inline constexpr std::string_view kConvertedSuffix = "-covid-scherm-converted.tsv";
// The UTF-8 byte-order mark: at the very start of an input it is an encoding
// mark (set aside, written back at the start of the output, not in the table).
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// ---------------------------------------------------------------------------
// Errors
// ---------------------------------------------------------------------------

// A run that cannot go on: bad input, a missing header or column, a failed
// read or write. The message is one line that names what and where. An error
// of the system carries its code too. Every error the programs raise is one.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message, std::error_code code = {}) : std::runtime_error(message), code_(code) {}
    // The system's error behind this one; empty when there is none.
    [[nodiscard]] std::error_code code() const noexcept { return code_; }

private:
    std::error_code code_;
};

// The output was put in place, but writing the console table failed (standard
// output closed, disk full, ...). `cause()` is what the console threw.
class TablePrintError : public Error {
public:
    TablePrintError(const std::string& outputPath, std::exception_ptr cause);
    [[nodiscard]] std::exception_ptr cause() const noexcept { return cause_; }

private:
    std::exception_ptr cause_;
};

// An argument that is not allowed.
class InvalidArgument : public Error {
public:
    InvalidArgument(std::string name, std::string message);
    [[nodiscard]] const std::string& name() const noexcept { return name_; }
    [[nodiscard]] const std::string& message() const noexcept { return message_; }

private:
    std::string name_;
    std::string message_;
};

// A path as messages show it: as it is, unless it holds control characters
// or bytes that are not UTF-8; then shell-quoted with $'...' escapes, so a
// message stays one line and sends no raw control bytes to a terminal.
[[nodiscard]] std::string shownPath(std::string_view path);
// As shownPath(), in single quotes where it needs no escapes: 'path'.
[[nodiscard]] std::string quotedPath(std::string_view path);

// The error of a step that failed: "cannot <step> <subject>: <reason>". The
// subject is shown as given: a path as quotedPath() shows it, a stream by its
// name ("standard output"). With only a code, the reason is its message.
[[nodiscard]] Error cannot(std::string_view step, std::string_view subject, std::error_code code);
[[nodiscard]] Error cannot(std::string_view step, std::string_view subject, std::string_view reason,
                           std::error_code code = {});
// The code of the system's error number `error` (errno).
[[nodiscard]] inline std::error_code systemError(int error) noexcept {
    return {error, std::generic_category()};
}

// The message of an error, as a report prints it: what() of a standard
// exception; "unknown error" for anything else, or for an empty message.
[[nodiscard]] std::string errorMessage(const std::exception_ptr& error);

// ---------------------------------------------------------------------------
// Bytes in and out
// ---------------------------------------------------------------------------

// Where bytes go: a file being written, standard output, a string.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual void write(std::string_view bytes) = 0;
};

class StringSink final : public ByteSink {
public:
    void write(std::string_view bytes) override { text.append(bytes); }
    std::string text;
};

// Where bytes come from: a file being read, standard input, a string.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Up to `size` bytes into `buffer`. Returns 0 only at the real end of
    // the input; a failed read throws Error naming the source and the reason.
    virtual std::size_t read(char* buffer, std::size_t size) = 0;
    // The permission bits (0777 at most) that a new file made from this
    // source gets before the umask: a regular file's own; none for anything
    // else (a pipe, a FIFO, a device, standard input, bytes in memory), which
    // then gets 0666, as any new file.
    [[nodiscard]] virtual std::optional<unsigned> newFileMode() const { return std::nullopt; }
    // Its bytes from start to end, where the open knew them: a regular
    // file's size. None for anything else.
    [[nodiscard]] virtual std::optional<std::uint64_t> size() const { return std::nullopt; }
    // The process's own descriptor that it reads: standard input (0), or the
    // one that its path arrived at (/dev/stdin, /dev/fd/3, a link to one of
    // them); -1 for a file reached by its name, and for bytes in memory.
    [[nodiscard]] virtual int readsFrom() const { return -1; }
};

// Bytes held in memory, handed out in one piece.
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
    std::size_t read(char* buffer, std::size_t size) override {
        const std::size_t n = std::min(size, bytes_.size());
        if (n != 0) {
            std::memcpy(buffer, bytes_.data(), n);
        }
        bytes_.remove_prefix(n);
        return n;
    }

private:
    std::string_view bytes_;
};

// What an output writes to, as the file layer found it when it opened it.
struct Destination {
    // The process's own descriptor that it is: standard output (1), standard
    // error (2) or another; -1 for a file reached by its name (the file that
    // a descriptor is open on, reached so, included).
    int descriptor = -1;
    // It is the open file that standard error is (the terminal, a log that
    // "2>" opened), whatever its name.
    bool standardErrorsFile = false;
};

// An output being replaced: bytes go to a temporary file (or, for an output
// that cannot be replaced in one step, a spool); commit() puts them in place
// of the output in one step. Destroyed without commit(), it removes the
// temporary file and leaves the output as it was.
class OutputFile : public ByteSink {
public:
    // Every byte has been written: the file layer may start making them
    // durable while the caller reads them back.
    virtual void finish() = 0;
    // Up to `size` bytes of what was written, from `offset`; 0 at the end.
    // Valid after finish(), before and after commit(). Reads through the
    // file this output holds, so a later run that replaces the output file
    // cannot change what this run reads back.
    virtual std::size_t readBack(std::uint64_t offset, char* buffer, std::size_t size) = 0;
    // Puts the written bytes in place. Throws Error naming the output.
    virtual void commit() = 0;
    // What the bytes go to. By default a file reached by its name.
    [[nodiscard]] virtual Destination writesTo() const { return {}; }
};

class FileAccess {
public:
    virtual ~FileAccess() = default;
    // The file, to be read from its start to its end. Throws Error naming
    // the path and the reason.
    virtual std::unique_ptr<ByteSource> open(const std::string& path) = 0;
    // Starts replacing `path`. Throws Error naming the path and the reason.
    virtual std::unique_ptr<OutputFile> replace(const std::string& path) = 0;
    // As replace(), with content made from `source`: a new file gets the
    // mode that `source` gives (see ByteSource::newFileMode()). By default
    // the same as replace().
    virtual std::unique_ptr<OutputFile> replaceFrom(const std::string& path, const ByteSource& source) {
        static_cast<void>(source);
        return replace(path);
    }
};

// ---------------------------------------------------------------------------
// The rules, one function each
// ---------------------------------------------------------------------------

struct Utf8Problem {
    std::size_t offset = 0;  // byte offset of the first byte of the bad sequence
    std::size_t line = 0;    // 1-based line of that byte
    std::size_t column = 0;  // 1-based byte column of that byte within its line
};

// Checks that `text` is well-formed UTF-8 (no invalid, truncated or overlong
// sequences, no encoded surrogates, nothing above U+10FFFF).
[[nodiscard]] std::optional<Utf8Problem> findInvalidUtf8(std::string_view text) noexcept;

// Length of valid UTF-8 text in UTF-16 code units (the console table's width).
[[nodiscard]] std::size_t utf16Length(std::string_view text) noexcept;

// The run's two lookups, on one row's fields (as read: see convertExport).
// findFirstRow: the header row is the first row whose first field is
// "Filiaalnaam"; the first data row is the one after it. Returns
// `row + 1` for the row numbered `row` when it is the header row.
[[nodiscard]] std::optional<std::uint64_t> findFirstRow(std::span<const std::string_view> fields, std::uint64_t row);
// Leftmost field of the header row that equals `name` exactly.
[[nodiscard]] std::optional<std::size_t> findColumn(std::span<const std::string_view> headerFields,
                                                    std::string_view name);

// One line of the screen value table.
struct ScreenValues {
    std::string_view customer;
    std::string_view employee;
};

// What a data row's two screen fields become for its screen-type field.
[[nodiscard]] ScreenValues screenValuesFor(std::string_view screenType) noexcept;

// ---------------------------------------------------------------------------
// The streaming engine
// ---------------------------------------------------------------------------

struct StreamOptions {
    // The input is read through a buffer of this size; a longer line grows
    // it for that line only.
    std::size_t bufferBytes = kStreamBlockBytes;
    // A line longer than this (without its "\r" and closing tab) ends the
    // run as soon as it is seen, before more of it is held.
    std::size_t maxLineBytes = kMaxLineBytes;
};

// What a conversion wrote.
struct ConvertedExport {
    std::uint64_t bytes = 0;     // bytes written, the byte-order mark included
    bool byteOrderMark = false;  // the output starts with kByteOrderMark
    std::uint64_t lines = 0;     // lines of the input, the last one included
    // The input's line (1-based) of the longest row written, the first of
    // them on a tie; 0 when no row was written. The console table's memory
    // goes with its longest line.
    std::uint64_t longestRowLine = 0;
};

// What a conversion wrote, and what became of the data rows.
struct ConversionResult : ConvertedExport {
    RowCounts rows;
};

// Converts the export read from `input` and writes the result to `output`
// as it goes. Reading: lines end at "\n" and lose one "\r"; fields are split
// at "\t"; an empty last field is dropped (an empty line has no fields).
// Then the patch: rows with fewer than two fields go; the first row whose
// first field is "Filiaalnaam" is the header row; below it, a row whose
// customer or employee screen field is filled goes (unless both say
// "n.v.t." for a screen type that does not), and the others get both screen
// fields from the value table. Rows are written joined by "\n", fields by
// "\t". A line longer than the limit, or invalid UTF-8, throws Error naming
// `source` as soon as it is found; other problems once the whole input is
// read, by precedence: invalid UTF-8 anywhere, a line longer than the limit,
// no header row, a missing column, a data row too short. `output` then holds
// a part of the output, to be dropped.
ConversionResult convertExport(ByteSource& input, ByteSink& output, std::string_view source,
                               const StreamOptions& options = {});

// The aligned console table of converted export bytes, read back from
// `written` (rows at "\n", fields at "\t", the byte-order mark left out):
// lines joined by "\n" with no line break after the last. Throws
// InvalidArgument("rows", "Must not be empty") for an output without rows.
void writeConsoleTable(OutputFile& written, const ConvertedExport& what, ByteSink& out);

// ---------------------------------------------------------------------------
// The whole run
// ---------------------------------------------------------------------------

// What one run converts, and where its table goes.
struct RunOptions {
    std::string input;            // the export read
    std::string output;           // the output replaced
    ByteSink* console = nullptr;  // the console table, when given
    // The console is a terminal: control characters of the cells are shown
    // as visible characters of the same width (C0 as U+2400 plus the code,
    // DEL as U+2421, C1 as U+FFFD). Elsewhere the table is as laid out.
    bool terminal = false;
    // Asked once the output is open, when `console` is given, before the
    // table is measured: false leaves the table out (the command line's, when
    // the export itself goes to standard output). None: the table is printed.
    std::function<bool(const OutputFile& output)> tableFor{};
};

// A whole run: stream-convert `input` into a replacement of `output`,
// finish it, measure the console table while the output is made durable,
// commit, and only then, when `console` is given, write "\n", the console
// table and a final "\n". Nothing reaches `console` unless the output was put
// in place; a failure to print after that throws TablePrintError. Returns
// what became of the data rows.
RowCounts runConversion(FileAccess& files, const RunOptions& run);
// As above, reading `input`, which the caller opened from `run.input`
// through `files` (to ask it what it reads before choosing the output). It
// is closed once it has been read.
RowCounts runConversion(FileAccess& files, std::unique_ptr<ByteSource> input, const RunOptions& run);

// The converted file's path for an input: the same folder, the name without
// ".tsv", plus "-covid-scherm-converted.tsv".
[[nodiscard]] std::string convertedPathFor(const std::string& inputPath);

}  // namespace zemb::patch
