// The conversion core: reading a QOR export, patching its covid-screen
// columns, writing it back and laying it out as an aligned console table.
//
// Uses the C++ standard library only. File access is handed in through
// `FileAccess` (see platform/ for the real one), so the window, the command
// line, the tests and the benchmarks share every step.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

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

// ---------------------------------------------------------------------------
// Errors
// ---------------------------------------------------------------------------

// A run that cannot go on: bad input, a missing header or column, a failed
// read or write. The message is one line that names what and where.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A field read past the end of its row raises std::out_of_range (the index
// error). An argument that is not allowed raises InvalidArgument.
class InvalidArgument : public std::invalid_argument {
public:
    InvalidArgument(std::string name, std::string message);
    [[nodiscard]] const std::string& name() const noexcept { return name_; }
    [[nodiscard]] const std::string& message() const noexcept { return message_; }

private:
    std::string name_;
    std::string message_;
};

// ---------------------------------------------------------------------------
// Bytes
// ---------------------------------------------------------------------------

// The whole content of a file, in one allocation that is not zero-filled.
class TextBuffer {
public:
    TextBuffer() = default;
    explicit TextBuffer(std::size_t size);
    static TextBuffer copyOf(std::string_view text);

    [[nodiscard]] char* data() noexcept { return data_.get(); }
    [[nodiscard]] const char* data() const noexcept { return data_.get(); }
    [[nodiscard]] std::size_t size() const noexcept { return size_; }
    [[nodiscard]] std::string_view view() const noexcept { return {data_.get(), size_}; }
    // Shortens the buffer (never grows it); used when a read ends early.
    void shrink(std::size_t size) noexcept;

private:
    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
};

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

// ---------------------------------------------------------------------------
// UTF-8
// ---------------------------------------------------------------------------

struct Utf8Problem {
    std::size_t offset = 0;  // byte offset of the first byte of the bad sequence
    std::size_t line = 0;    // 1-based line of that byte
    std::size_t column = 0;  // 1-based byte column of that byte within its line
};

// Checks that `text` is well-formed UTF-8 (no invalid, truncated or overlong
// sequences, no encoded surrogates, nothing above U+10FFFF).
[[nodiscard]] std::optional<Utf8Problem> findInvalidUtf8(std::string_view text) noexcept;

// Length of valid UTF-8 text in UTF-16 code units.
[[nodiscard]] std::size_t utf16Length(std::string_view text) noexcept;

// ---------------------------------------------------------------------------
// The export table
// ---------------------------------------------------------------------------

// Rows of tab-separated fields, held as views into one text buffer.
//
// Reading: the text is split at every "\n"; each line loses one trailing
// "\r", is split at every "\t", and its last field is dropped when it is
// empty. So "A\tB\t" and "A\tB\t\r" give A, B; "A\tB\tC" gives A, B, C; an
// empty line gives a row with no fields.
class ExportTable {
public:
    ExportTable() = default;
    explicit ExportTable(TextBuffer text) : ExportTable(std::move(text), kMaxLineBytes) {}
    // As above, with a lower limit on the line length (at most kMaxLineBytes),
    // so the limit can be tried without a 4 GB line.
    ExportTable(TextBuffer text, std::size_t maxLineBytes);
    static ExportTable fromText(std::string_view text) { return ExportTable(TextBuffer::copyOf(text)); }

    [[nodiscard]] std::size_t rowCount() const noexcept { return rows_.size(); }
    [[nodiscard]] std::size_t fieldCount(std::size_t row) const { return rows_.at(row).fieldCount; }
    // Bounds-checked: a column past the end of the row throws std::out_of_range.
    [[nodiscard]] std::string_view field(std::size_t row, std::size_t column) const;
    // All fields of a row, in order.
    [[nodiscard]] std::vector<std::string_view> fields(std::size_t row) const;
    // Calls fn(column, text) for each field of the row, in order.
    template <class Fn>
    void forEachField(std::size_t row, Fn&& fn) const;
    // 1-based line of the input the row was read from.
    [[nodiscard]] std::size_t inputLine(std::size_t row) const;
    // The unpatched text of the row: its fields joined by tabs.
    [[nodiscard]] std::string_view rowText(std::size_t row) const;

    // The longest line the table can hold, in bytes (row extents are 32-bit).
    static constexpr std::size_t kMaxLineBytes = 0xFFFFFFFFU;

private:
    friend class TablePatcher;
    friend void writeExport(const ExportTable& table, ByteSink& out);

    struct Row {
        std::size_t begin;         // offset of the row's text in the buffer
        std::uint32_t length;      // bytes of the row's text (without dropped tab, "\r")
        std::uint32_t fieldCount;  // number of fields
    };
    // Where a filled row takes its two screen values from: an index into the
    // screen value table, or kNotFilled.
    static constexpr std::uint8_t kNotFilled = 0xFF;

    [[nodiscard]] std::string_view patchedField(std::size_t row, std::size_t column,
                                                std::string_view original) const noexcept;

    TextBuffer text_;
    std::vector<Row> rows_;
    std::vector<std::uint8_t> fill_;  // empty until the table is patched
    std::size_t customerColumn_ = 0;
    std::size_t employeeColumn_ = 0;
};

// Reads an export from its bytes: checks the UTF-8 first, then splits. A
// problem becomes an Error naming `source`, the line, column and byte offset.
[[nodiscard]] ExportTable readExport(TextBuffer text, std::string_view source);

// Writes the table: fields joined by "\t", rows joined by "\n", no "\n"
// after the last row. Patched fields come out with their new values.
void writeExport(const ExportTable& table, ByteSink& out);
[[nodiscard]] std::string exportText(const ExportTable& table);

// ---------------------------------------------------------------------------
// Lookups and the screen-column patch
// ---------------------------------------------------------------------------

// The first-data-row index: one past the first row whose field 0 is
// "Filiaalnaam" (rows with no fields are passed over), or 0 when there is
// no such row.
[[nodiscard]] std::size_t findFirstRow(const ExportTable& table);

// Leftmost field of row `headerRow` that equals `name` exactly.
[[nodiscard]] std::optional<std::size_t> findColumn(const ExportTable& table, std::string_view name,
                                                    std::size_t headerRow);

struct ScreenColumns {
    std::size_t customer = 0;
    std::size_t employee = 0;
    std::size_t type = 0;
};

// One line of the screen value table.
struct ScreenValues {
    std::string_view customer;
    std::string_view employee;
};

// What a data row's two screen fields become for its screen-type field.
[[nodiscard]] ScreenValues screenValuesFor(std::string_view screenType) noexcept;

// The patch on a table whose header row stands at `headerRow`:
//  1. removes every row with fewer than two fields;
//  2. removes each data row (a row after the header row) whose customer or
//     employee screen field is filled, unless both hold "n.v.t." and the
//     screen type is not "n.v.t.";
//  3. fills both screen fields of the remaining data rows from the value
//     table.
// A data row without a field at one of the three columns raises an Error
// naming its input line, its field count and the column, before the table
// is changed.
void applyScreenPatch(ExportTable& table, std::size_t headerRow, const ScreenColumns& columns, std::string_view source);

// Finds the header row and the three screen columns and applies the patch.
// A missing header row or column raises an Error naming `source`.
void convertExport(ExportTable& table, std::string_view source);

// ---------------------------------------------------------------------------
// The console table
// ---------------------------------------------------------------------------

// Numeric text: empty, an integer (decimal or 0x hexadecimal) or a real
// number, with white space at both ends set aside.
[[nodiscard]] bool isNumericText(std::string_view text) noexcept;

// The aligned console table of a table's rows, lines joined by "\n" with no
// line break after the last. Throws InvalidArgument("rows", "Must not be
// empty") for a table without rows.
[[nodiscard]] std::string formatConsoleTable(const ExportTable& table);
void writeConsoleTable(const ExportTable& table, ByteSink& out);
[[nodiscard]] std::string formatConsoleTable(const std::vector<std::vector<std::string>>& rows);

// ---------------------------------------------------------------------------
// Files and the whole run
// ---------------------------------------------------------------------------

// Where bytes come from: a file being read, standard input, a string.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Up to `size` bytes into `buffer`. Returns 0 only at the real end of
    // the input; a failed read throws Error naming the source and the reason.
    virtual std::size_t read(char* buffer, std::size_t size) = 0;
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

// An output being replaced: bytes go to a temporary file (or, for an output
// that cannot be replaced in one step, a spool); commit() puts them in place
// of the output in one step. Destroyed without commit(), it removes the
// temporary file and leaves the output as it was.
class OutputFile : public ByteSink {
public:
    // Every byte has been written: the file layer may start making them
    // durable while the caller reads them back.
    virtual void finish() {}
    // Up to `size` bytes of what was written, from `offset`; 0 at the end.
    // Valid after finish(), before and after commit(). Reads through the
    // file this output holds, so a later run that replaces the output file
    // cannot change what this run reads back.
    virtual std::size_t readBack(std::uint64_t offset, char* buffer, std::size_t size) {
        (void)offset;
        (void)buffer;
        (void)size;
        throw Error("this output cannot be read back");
    }
    // Puts the written bytes in place. Throws Error naming the output.
    virtual void commit() = 0;
};

class FileAccess {
public:
    virtual ~FileAccess() = default;
    // The whole file. Throws Error naming the path and the reason.
    virtual TextBuffer readAll(const std::string& path) {
        (void)path;
        throw Error("whole-file reads are not offered");
    }
    // The file, to be read from its start to its end. Throws Error naming
    // the path and the reason.
    virtual std::unique_ptr<ByteSource> open(const std::string& path) {
        struct Whole final : ByteSource {
            explicit Whole(TextBuffer b) : buffer(std::move(b)), source(buffer.view()) {}
            std::size_t read(char* out, std::size_t size) override { return source.read(out, size); }
            TextBuffer buffer;
            MemorySource source;
        };
        return std::make_unique<Whole>(readAll(path));
    }
    // Starts replacing `path`. Throws Error naming the path and the reason.
    virtual std::unique_ptr<OutputFile> replace(const std::string& path) = 0;
};

// Reads and converts the export at `inputPath`.
[[nodiscard]] ExportTable loadAndConvert(FileAccess& files, const std::string& inputPath);

// Writes the table to `outputPath` in one step: all of it or nothing.
void saveExport(FileAccess& files, const ExportTable& table, const std::string& outputPath);

// A whole run: read, convert, write, then, when `console` is given, "\n"
// followed by the console table. Nothing reaches `console` unless the output
// was written.
void runConversion(FileAccess& files, const std::string& inputPath, const std::string& outputPath, ByteSink* console);

// The converted file's path for an input: the same folder, the name without
// ".tsv", plus "-covid-scherm-converted.tsv".
[[nodiscard]] std::string convertedPathFor(const std::string& inputPath);

// ---------------------------------------------------------------------------

template <class Fn>
void ExportTable::forEachField(std::size_t row, Fn&& fn) const {
    const Row& r = rows_.at(row);
    const char* p = text_.data() + r.begin;
    const char* const end = p + r.length;
    for (std::size_t column = 0; column < r.fieldCount; ++column) {
        const char* tab = column + 1 < r.fieldCount
                              ? static_cast<const char*>(std::memchr(p, '\t', static_cast<std::size_t>(end - p)))
                              : end;
        const std::string_view original(p, static_cast<std::size_t>(tab - p));
        fn(column, fill_.empty() ? original : patchedField(row, column, original));
        p = tab + 1;
    }
}

}  // namespace zemb::patch
