// Generated exports whose conversion is known row by row, and the console
// table of a converted export.
#pragma once

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>

#include "export_header.hpp"
#include "streaming.hpp"

namespace zemb::robustness {

inline const std::string kHeaderLine = testing::kHeaderRow + "\tNr\t";

// Data rows cycle through the kinds below; each kind says what its row
// becomes (nothing: the row is removed).
struct RowKind {
    const char* customer;
    const char* employee;
    const char* type;
    const char* newCustomer;  // nullptr: removed
    const char* newEmployee;
};
inline constexpr RowKind kRowKinds[] = {
    {"", "", "Nidrac", "Nidrac (staand)", "n.v.t."},
    {"", "", "", "n.v.t.", "n.v.t."},
    {"n.v.t.", "n.v.t.", "Koopmans (hangend)", "Koopmans (hangend)", "n.v.t."},
    {"n.v.t.", "n.v.t.", "n.v.t.", nullptr, nullptr},
    {"Nidrac (staand)", "", "Nidrac", nullptr, nullptr},
    {"", "", "Pan Ostem", "n.v.t.", "Pan Oston"},
    {"", "", "Kassa 3", "#####", "#####"},
    {"", "n.v.t.", "", nullptr, nullptr},
};

// Data row i of a generated export; `tag` tells exports apart.
inline void appendDataRow(std::string& text, std::size_t i, std::string_view tag) {
    const RowKind& kind = kRowKinds[i % std::size(kRowKinds)];
    text.append(tag).append("-").append(std::to_string(i)).append("\tPlaats ");
    text.append(std::to_string(i % 97)).append("\t");
    text.append(kind.customer).append("\t").append(kind.employee).append("\t").append(kind.type).append("\t");
    text.append(std::to_string(i * 7)).append("\t\n");
}

// What data row i becomes in the converted export, with its line break; empty when removed.
inline void appendConvertedRow(std::string& text, std::size_t i, std::string_view tag) {
    const RowKind& kind = kRowKinds[i % std::size(kRowKinds)];
    if (kind.newCustomer == nullptr) {
        return;
    }
    text.append("\n").append(tag).append("-").append(std::to_string(i)).append("\tPlaats ");
    text.append(std::to_string(i % 97)).append("\t");
    text.append(kind.newCustomer).append("\t").append(kind.newEmployee).append("\t").append(kind.type).append("\t");
    text.append(std::to_string(i * 7));
}

struct GeneratedExport {
    std::string input;
    std::string converted;  // the expected output
};

inline GeneratedExport generateExport(std::size_t rows, std::string_view tag) {
    GeneratedExport e;
    e.input = kHeaderLine + "\n";
    e.converted = kHeaderLine.substr(0, kHeaderLine.size() - 1);
    for (std::size_t i = 0; i < rows; ++i) {
        appendDataRow(e.input, i, tag);
        appendConvertedRow(e.converted, i, tag);
    }
    return e;
}

// Forty rows of every kind: small enough to read in a failure.
inline const GeneratedExport& smallGeneratedExport() {
    static const GeneratedExport e = generateExport(40, "S");
    return e;
}

// The console table of a converted export, as the core lays it out.
inline std::string consoleTableOf(const std::string& converted) {
    return testing::tableOf(converted);
}

}  // namespace zemb::robustness
