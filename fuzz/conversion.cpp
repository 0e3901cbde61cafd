// Fuzz target: the whole conversion (read, find the header row and the screen
// columns, patch, write) on arbitrary bytes, through the streaming engine
// with the input cut into blocks anywhere, and a whole run in memory.
//
// Properties: either an Error that names the file and says what is wrong,
// exactly when the input cannot be converted, or an output in which every
// data row has its two screen fields as the screen value table says for its
// screen type, every other field is unchanged, no removed row reappears and
// the kept rows keep their order (a byte-order mark at the start set aside
// and written back). The console table a run prints, read back from its
// output, is the reference layout of the expected rows.
#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <stdexcept>

#include "fuzz_support.hpp"
#include "reference_layout.hpp"
#include "splits.hpp"
#include "streaming.hpp"
#include "zemb/patch.hpp"

namespace {

using namespace zemb::fuzz;
namespace patch = zemb::patch;

constexpr std::string_view kSource = "fuzz.tsv";
constexpr std::string_view kNvt = "n.v.t.";

// The screen value table, top to bottom, first match wins.
std::pair<std::string_view, std::string_view> screenValues(std::string_view type) {
    if (type.empty() || type == kNvt) {
        return {kNvt, kNvt};
    }
    if (type == "Koopmans (hangend)") {
        return {"Koopmans (hangend)", kNvt};
    }
    if (type == "Nidrac") {
        return {"Nidrac (staand)", kNvt};
    }
    if (type == "Pan Ostem") {
        return {kNvt, "Pan Oston"};
    }
    return {"#####", "#####"};
}

// What a conversion must give: an error starting with `error`, or `rows`.
struct Expected {
    std::string error;
    std::vector<std::vector<std::string>> rows;
    std::vector<std::size_t> keptFrom;  // input row of each output row
    std::size_t headerRow = 0;
    bool byteOrderMark = false;
};

Expected convertByTheRules(std::string_view input) {
    Expected out;
    const std::string source(kSource);
    if (!firstBadSequence(input).valid()) {
        out.error = source + ":";
        return out;
    }
    // A byte-order mark at the very start is an encoding mark, not text.
    out.byteOrderMark = input.starts_with("\xEF\xBB\xBF");
    const std::vector<Row> rows = referenceRows(out.byteOrderMark ? input.substr(3) : input);
    const auto header = std::find_if(rows.begin(), rows.end(),
                                     [](const Row& r) { return !r.empty() && r[0] == patch::kHeaderFirstField; });
    if (header == rows.end()) {
        out.error = source + ": no header row";
        return out;
    }
    const auto h = static_cast<std::size_t>(header - rows.begin());
    std::array<std::size_t, 3> columns{};
    const std::array<std::string_view, 3> names{patch::kCustomerScreenHeader, patch::kEmployeeScreenHeader,
                                                patch::kScreenTypeHeader};
    for (std::size_t k = 0; k < 3; ++k) {
        const auto at = std::find(header->begin(), header->end(), names[k]);
        if (at == header->end()) {
            out.error = source + ":" + std::to_string(h + 1) + ": the header row has no column \"" +
                        std::string(names[k]) + "\"";
            return out;
        }
        columns[k] = static_cast<std::size_t>(at - header->begin());
    }
    const std::size_t needed = *std::max_element(columns.begin(), columns.end()) + 1;
    out.headerRow = h;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        if (row.size() < 2) {
            continue;  // removed, whatever it is
        }
        std::vector<std::string> kept(row.begin(), row.end());
        if (i > h) {
            if (row.size() < needed) {
                out.error = source + ":" + std::to_string(i + 1) + ": row has " + std::to_string(row.size()) +
                            " fields, too few for column";
                out.rows.clear();
                return out;
            }
            const std::string_view c = row[columns[0]];
            const std::string_view e = row[columns[1]];
            const std::string_view t = row[columns[2]];
            const bool keep = (c == kNvt && e == kNvt && t != kNvt) || (c.empty() && e.empty());
            if (!keep) {
                continue;
            }
            const auto [customer, employee] = screenValues(t);
            kept[columns[0]] = customer;
            kept[columns[1]] = employee;  // written last: wins when the columns coincide
        }
        out.rows.push_back(std::move(kept));
        out.keptFrom.push_back(i);
    }
    return out;
}

// A file layer in memory: the input handed out in the target's pieces, the
// output kept and read back from memory.
class MemoryFiles final : public patch::FileAccess {
public:
    MemoryFiles(std::string_view input, Splits splits) : input_(input), splits_(std::move(splits)) {}
    std::unique_ptr<patch::ByteSource> open(const std::string&) override {
        return std::make_unique<zemb::testing::PiecewiseSource>(input_, splits_.pieces);
    }
    std::unique_ptr<patch::OutputFile> replace(const std::string&) override {
        class Out final : public patch::OutputFile {
        public:
            explicit Out(MemoryFiles& owner) : owner_(owner) {}
            void write(std::string_view bytes) override { inner_.write(bytes); }
            void finish() override { inner_.finish(); }
            std::size_t readBack(std::uint64_t offset, char* buffer, std::size_t size) override {
                return inner_.readBack(offset, buffer, size);
            }
            void commit() override { owner_.committed = inner_.bytes; }

        private:
            MemoryFiles& owner_;
            zemb::testing::MemoryOutput inner_;
        };
        return std::make_unique<Out>(*this);
    }
    std::optional<std::string> committed;

private:
    std::string_view input_;
    Splits splits_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const Expected expected = convertByTheRules(input);
    const Splits splits = splitsFor(input);
    patch::StreamOptions options;
    if (splits.bufferBytes != 0) {
        options.bufferBytes = splits.bufferBytes;
    }
    const auto got = zemb::testing::convert(input, splits.pieces, options, kSource);
    if (!got.error.empty()) {
        const std::string_view message = got.error;
        FUZZ_CHECK(!expected.error.empty(), "unexpected error: " + std::string(message) + " for " + shown(input));
        FUZZ_CHECK(message.starts_with(expected.error),
                   std::string(message) + " does not start with " + expected.error + " for " + shown(input));
        FUZZ_CHECK(message.find('\n') == std::string_view::npos, "an error of more than one line");
        return 0;
    }
    FUZZ_CHECK(expected.error.empty(),
               "converted although it should fail with " + expected.error + ": " + shown(input));

    // The kept rows, in order, with the screen fields filled.
    const std::string want = (expected.byteOrderMark ? "\xEF\xBB\xBF" : "") + joinRows(expected.rows);
    FUZZ_CHECK(got.output == want,
               "written " + shown(got.output) + " instead of " + shown(want) + " for " + shown(input));
    FUZZ_CHECK(got.what.byteOrderMark == expected.byteOrderMark, "byte-order mark not reported for " + shown(input));

    // A whole run: the same output, committed, and the reference layout of
    // the rows on the console after an empty line, and a final line break.
    FUZZ_CHECK(!expected.rows.empty(), "the header row was removed");
    std::size_t columns = 0;
    std::size_t bytes = 0;
    for (const auto& row : expected.rows) {
        columns = std::max(columns, row.size());
        for (const auto& field : row) {
            bytes += field.size();
        }
    }
    if ((bytes + 3 * columns) * expected.rows.size() < (std::size_t{1} << 22)) {
        MemoryFiles files(input, splits);
        patch::StringSink console;
        patch::runConversion(files, {"in", "out", &console});
        FUZZ_CHECK(files.committed && *files.committed == want, "the run did not commit the output");
        FUZZ_CHECK(console.text == "\n" + zemb::testing::formatConsoleTable(expected.rows) + "\n",
                   "console tables differ for " + shown(input));
    }
    return 0;
}
