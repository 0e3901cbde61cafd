// A deterministic, realistic QOR export of a given number of data rows.
//
// The header row comes first and begins with "Filiaalnaam"; 60 columns, the
// three screen columns in the middle; every line ends in a tab. Cells are
// short words, numbers, dates and some accented letters. The screen fields
// hold a realistic mix: mostly empty pairs, some "n.v.t." pairs, some already
// filled; screen types from the value table and others. About one line in
// 2000 is short (no tab, or a single field). On request, one line holds a
// cell of a given size, for the memory a long line costs.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "export_generator.hpp"

namespace zemb::bench {

namespace {

// Columns count from 0, so the last one is 59. The header row, the full data lines and the long
// line all loop to this bound, which keeps their tab counts equal.
constexpr int kColumns = 60;
// The three screen columns must stay adjacent and in this order: a data line finds its cell as
// screens[c - kTypeColumn], so column 29 takes entry 0, 30 takes entry 1 and 31 takes entry 2.
constexpr int kTypeColumn = 29;
constexpr int kCustomerColumn = 30;
constexpr int kEmployeeColumn = 31;
// The column of the long cell, a remark column (its cells are words).
constexpr int kLongColumn = 42;
// Blocks handed to the sink: large enough that the sink is called seldom.
constexpr std::size_t kSinkBlockBytes = std::size_t{1} << 20;

// xorshift64*: small, fast and the same on every machine.
class Random {
public:
    // A state of 0 would stay 0 through every shift and XOR and yield nothing but zeros, so seed 0
    // is replaced by a fixed odd constant. Seed 0 and that constant therefore give the same
    // sequence.
    explicit Random(std::uint64_t seed) : state_(seed == 0 ? 0x9E3779B97F4A7C15ULL : seed) {}
    // Each shift-and-XOR step can be undone, so a state that is not zero never becomes zero. The
    // product is only returned, not stored: the state itself goes on without the multiplication.
    std::uint64_t next() {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return state_ * 0x2545F4914F6CDD1DULL;
    }
    // 0 .. n-1
    std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>((next() >> 32) % n); }

private:
    std::uint64_t state_;
};

// The entries of this and the following tables must hold no tab or line feed, since these separate
// the cells and lines of the export. Entries are drawn by index from a range of the table's size,
// so adding, removing or moving one changes the text a given seed produces.
constexpr std::string_view kBranches[] = {"Amsterdam Centrum",
                                          "Rotterdam Zuid",
                                          "Den Haag",
                                          "Utrecht Overvecht",
                                          "Eindhoven",
                                          "Groningen",
                                          "Tilburg",
                                          "Almere Stad",
                                          "Breda",
                                          "Nijmegen",
                                          "Enschede",
                                          "Haarlem",
                                          "Arnhem",
                                          "Zaandam",
                                          "'s-Hertogenbosch",
                                          "Amersfoort",
                                          "Maastricht",
                                          "Dordrecht",
                                          "Leiden",
                                          "Zoetermeer",
                                          "Zwolle",
                                          "Deventer",
                                          "Delft",
                                          "Alkmaar",
                                          "Heerlen",
                                          "Venlo",
                                          "Leeuwarden",
                                          "Hilversum",
                                          "Hengelo",
                                          "Roosendaal",
                                          "Purmerend",
                                          "Schiedam",
                                          "Emmen",
                                          "Helmond",
                                          "Oss",
                                          "Ede",
                                          "Capelle a/d IJssel",
                                          "Gouda",
                                          "Veenendaal",
                                          "Zeist"};
// Also used for the few filled cells of Kind::Empty. The accented words make the byte count differ
// from the character count: "één" is three characters in five bytes of UTF-8.
constexpr std::string_view kWords[] = {"ja",
                                       "nee",
                                       "open",
                                       "dicht",
                                       "goed",
                                       "matig",
                                       "slecht",
                                       "klein",
                                       "groot",
                                       "winkel",
                                       "kassa",
                                       "entree",
                                       "balie",
                                       "magazijn",
                                       "koeling",
                                       "vers",
                                       "brood",
                                       "zuivel",
                                       "kaas",
                                       "groente",
                                       "fruit",
                                       "café",
                                       "crème",
                                       "één",
                                       "reünie",
                                       "coördinator",
                                       "geïnstalleerd",
                                       "logé",
                                       "Zoë",
                                       "Hélène",
                                       "façade",
                                       "naïef",
                                       "à la carte",
                                       "privé",
                                       "geüpdatet",
                                       "onbekend",
                                       "gereed",
                                       "in behandeling",
                                       "afgerond",
                                       "gepland",
                                       "vervangen",
                                       "schoon",
                                       "defect",
                                       "OK",
                                       "n.v.t.",
                                       "x",
                                       "-",
                                       "A",
                                       "B",
                                       "C",
                                       "team 1",
                                       "team 2",
                                       "ochtend",
                                       "middag",
                                       "avond"};
constexpr std::string_view kNames[] = {
    "de Vries", "Jansen", "van den Berg", "Bakker", "Visser",   "Smit",        "Meijer", "de Boer", "Mulder",
    "de Groot", "Bos",    "Vos",          "Peters", "Hendriks", "van Leeuwen", "Dekker", "Brouwer", "de Wit",
    "Dijkstra", "Smits",  "Müller",       "Gül",    "Ørsted",   "Nuñez",       "Šimić"};
// Screen types: the value table's texts and some that fall to its last line.
constexpr std::string_view kScreenTypes[] = {"",
                                             "",
                                             "",
                                             "n.v.t.",
                                             "n.v.t.",
                                             "Koopmans (hangend)",
                                             "Koopmans (hangend)",
                                             "Nidrac",
                                             "Nidrac",
                                             "Nidrac",
                                             "Pan Ostem",
                                             "Pan Ostem",
                                             "Pan Oston",
                                             "nidrac",
                                             "Overig",
                                             "Nidrac (staand)",
                                             "Koopmans"};
// "n.v.t." is among these too, so a pair drawn as already converted can come out the same as one
// filled in as not applicable.
constexpr std::string_view kFilledScreens[] = {
    "Nidrac (staand)", "Koopmans (hangend)", "Pan Oston", "#####", "n.v.t.", "ja"};

// What a cell's text looks like. The kind depends on the column alone, so a column keeps its kind
// over all full lines, while the text is drawn anew for each.
enum class Kind { Word, Name, Int, Decimal, DecimalComma, Date, Time, Code, Empty, Flag };

// The 15 kinds repeat across the columns: column 17 gives 17 % 15 = 2, a Date, and column 42 gives
// 12, a Word. The column must not be negative, as the cast would turn it into a huge index before
// the remainder is taken.
Kind kindOf(int column) {
    static constexpr Kind kCycle[] = {Kind::Word,         Kind::Int,  Kind::Date, Kind::Name,  Kind::Decimal,
                                      Kind::Word,         Kind::Flag, Kind::Code, Kind::Empty, Kind::Int,
                                      Kind::DecimalComma, Kind::Time, Kind::Word, Kind::Int,   Kind::Empty};
    return kCycle[static_cast<std::size_t>(column) % (sizeof kCycle / sizeof kCycle[0])];
}

// Fixed names for the first four columns and the screen columns; the others are composed from an
// area and the column number. Column 42 gives 42 % 6 = 0 and so "qor_ce_kassa_vraag42". The number
// keeps the composed names distinct although the areas repeat. No random number is drawn, so the
// header is the same for every seed.
std::string headerName(int column) {
    switch (column) {
        case 0:
            return "Filiaalnaam";
        case 1:
            return "Filiaalnummer";
        case 2:
            return "Plaats";
        case 3:
            return "Datum inspectie";
        case kTypeColumn:
            return "qor_ce_kassaenentree_covidscherm_typescherm";
        case kCustomerColumn:
            return "qor_ce_kassaenentree_covidscherm_klantklant";
        case kEmployeeColumn:
            return "qor_ce_kassaenentree_covidscherm_medewerker";
        default: {
            static constexpr std::string_view kAreas[] = {"kassa", "entree", "vers", "magazijn", "personeel", "buiten"};
            std::string name = "qor_ce_";
            name += kAreas[column % 6];
            name += "_vraag";
            name += std::to_string(column);
            return name;
        }
    }
}

// N is deduced from the array, so the range follows the table's size. An entry listed several
// times is drawn that much more often: "Nidrac" fills 3 of the 17 places in kScreenTypes. The view
// points at a string literal and stays valid for the whole program.
template <std::size_t N>
std::string_view pick(Random& random, const std::string_view (&list)[N]) {
    return list[random.below(N)];
}

void appendNumber(std::string& out, std::uint64_t value) {
    // The largest 64-bit value has 20 digits, which with the closing zero byte takes 21 of the 24
    // characters, so snprintf never cuts the number short.
    char digits[24];
    const int n = std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(value));
    out.append(digits, static_cast<std::size_t>(n));
}

// Expects 0 to 99 and keeps the leading zero: 7 becomes "07". From 100 on the first character
// would no longer be a digit.
void appendTwo(std::string& out, unsigned value) {
    out += static_cast<char>('0' + value / 10);
    out += static_cast<char>('0' + value % 10);
}

// Appends the text of one cell without its tab, which the caller adds. The number of draws differs
// by kind, and each draw moves the shared generator on, so changing one kind alters all random
// cells after it. Where a cell needs two draws they stand in separate statements, which fixes
// their order.
void appendCell(std::string& out, Random& random, int column) {
    switch (kindOf(column)) {
        case Kind::Word:
            out += pick(random, kWords);
            break;
        case Kind::Name:
            out += pick(random, kNames);
            break;
        case Kind::Int:
            // Even columns get small numbers and odd ones larger: column 16 stays within 0 to 99,
            // column 9 within 0 to 99999.
            appendNumber(out, random.below(column % 2 == 0 ? 100 : 100000));
            break;
        case Kind::Decimal:
            appendNumber(out, random.below(1000));
            out += '.';
            // Two digits with a leading zero, so draws of 7 and 5 give "7.05" and the largest
            // value is "999.99".
            appendTwo(out, random.below(100));
            break;
        case Kind::DecimalComma:
            appendNumber(out, random.below(100));
            out += ',';
            out += static_cast<char>('0' + random.below(10));
            break;
        case Kind::Date:
            out += "2021-";
            appendTwo(out, 1 + random.below(12));
            out += '-';
            // Days stop at 28, so the date exists in every month, February included.
            appendTwo(out, 1 + random.below(28));
            break;
        case Kind::Time:
            appendTwo(out, random.below(24));
            out += ':';
            appendTwo(out, random.below(60));
            break;
        case Kind::Code:
            out += "QOR-";
            // The offset keeps the number at five digits, from 10000 to 99999.
            appendNumber(out, 10000 + random.below(90000));
            break;
        case Kind::Empty:
            // Three cells in four stay empty. The draw is made either way, and a filled cell takes
            // a second one for its word.
            if (random.below(4) == 0) {
                out += pick(random, kWords);
            }
            break;
        case Kind::Flag:
            out += random.below(2) == 0 ? "ja" : "nee";
            break;
    }
}

// Fills the cells in column order: type, customer, employee. The draw of 0 to 99 splits into 70 %
// empty pairs, 15 % "n.v.t." pairs, 7 % with a customer screen and "n.v.t." for the employee, 4 %
// with only the employee cell drawn and 4 % with only the customer cell. The type is drawn
// independently of that split.
void pickScreens(Random& random, std::string_view cells[3]) {
    const std::uint32_t mix = random.below(100);
    cells[0] = pick(random, kScreenTypes);
    if (mix < 70) {  // not yet filled in
        cells[1] = cells[2] = "";
    } else if (mix < 85) {  // filled in as not applicable
        cells[1] = cells[2] = "n.v.t.";
    } else if (mix < 92) {  // already converted
        cells[1] = pick(random, kFilledScreens);
        cells[2] = "n.v.t.";
    } else if (mix < 96) {
        cells[1] = "";
        cells[2] = pick(random, kFilledScreens);
    } else {
        cells[1] = pick(random, kFilledScreens);
        cells[2] = "";
    }
}

// A data line whose cell in kLongColumn holds `bytes` bytes of words; its
// screen fields are an empty pair for "Nidrac", so the conversion keeps it.
void appendLongLine(std::string& block, Random& random, std::uint64_t bytes,
                    const std::function<void(std::string_view)>& sink) {
    // Plain ASCII, so cutting it at any byte still leaves valid UTF-8.
    constexpr std::string_view kWordsOfLongCell = "lange opmerking over de kassa en de entree ";
    for (int c = 0; c < kColumns; ++c) {
        if (c == 0) {
            block += pick(random, kBranches);
        } else if (c == kTypeColumn) {
            block += "Nidrac";
        } else if (c == kCustomerColumn || c == kEmployeeColumn) {
            // empty: not yet filled in
        } else if (c == kLongColumn) {
            // Repeats the 43-byte phrase and cuts the last copy to fit: 100 bytes become 43 + 43 +
            // 14.
            for (std::uint64_t left = bytes; left > 0;) {
                const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kWordsOfLongCell.size()));
                block.append(kWordsOfLongCell.substr(0, n));
                left -= n;
                // Checked within the cell, not just after the line, so memory stays near the block
                // size however long the cell is. The sink can therefore receive a line in several
                // pieces.
                if (block.size() > kSinkBlockBytes) {
                    sink(block);
                    block.clear();
                }
            }
        } else {
            appendCell(block, random, c);
        }
        block += '\t';
    }
}

}  // namespace

// One generator runs through the whole export, so equal arguments give equal text, and the long
// line's draws change the rows that follow it. Line feeds are written before each line and once at
// the end, so a block handed to the sink need not begin or end at a line boundary. The view is
// valid only during the call, because the block is cleared and refilled afterwards.
void generateExport(std::uint64_t rows, std::uint64_t seed, const std::function<void(std::string_view)>& sink,
                    std::uint64_t longCellBytes) {
    Random random(seed);
    std::string block;
    // Twice the limit at which the block is handed over, so the line that crosses the limit
    // normally fits without a reallocation.
    block.reserve(2 * kSinkBlockBytes);
    for (int c = 0; c < kColumns; ++c) {
        block += headerName(c);
        block += '\t';
    }
    for (std::uint64_t r = 0; r < rows; ++r) {
        // The long line comes on top of the requested rows, before the middle one: with 5 rows it
        // precedes r = 2, and the export has 7 lines with the header. A size of 0 means no long
        // line.
        if (longCellBytes != 0 && r == rows / 2) {
            block += '\n';
            appendLongLine(block, random, longCellBytes, sink);
        }
        block += '\n';
        // Over 20000 rows this gives about ten short lines.
        if (random.below(2000) == 0) {
            // A short line: a total or remark line without tabs, or one field.
            block += random.below(2) == 0 ? "Totaal" : "opmerking\t";
            // Skips the size check below as well; the few bytes wait in the block for the next
            // full line or the final hand-over.
            continue;
        }
        std::string_view screens[3];
        pickScreens(random, screens);
        for (int c = 0; c < kColumns; ++c) {
            if (c == 0) {
                block += pick(random, kBranches);
            } else if (c == 1) {
                // Runs from 1000 to 9999 and starts over, so row 9000 has number 1000 again. Short
                // lines use up a row index too, which leaves a gap in the numbers.
                appendNumber(block, 1000 + r % 9000);
            } else if (c >= kTypeColumn && c <= kEmployeeColumn) {
                block += screens[c - kTypeColumn];
            } else {
                appendCell(block, random, c);
            }
            block += '\t';
        }
        if (block.size() > kSinkBlockBytes) {
            sink(block);
            block.clear();
        }
    }
    // Without rows the loop never reaches the middle, so the long line is added here, straight
    // after the header.
    if (longCellBytes != 0 && rows == 0) {
        block += '\n';
        appendLongLine(block, random, longCellBytes, sink);
    }
    block += '\n';
    // Hands over what is left since the last full block. It holds at least the closing line feed,
    // so the sink is called even for an export without rows.
    sink(block);
}

// Collects the whole export in memory. Appending copies each block before the generator clears it,
// which the short life of the view requires.
std::string generateExport(std::uint64_t rows, std::uint64_t seed) {
    std::string text;
    generateExport(rows, seed, [&](std::string_view block) { text.append(block); });
    return text;
}

}  // namespace zemb::bench
