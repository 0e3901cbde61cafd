// The 64-byte block scan at every length around its block, from 1 to 130
// bytes, with a tab, a line break or a byte above 0x7F just past the text:
// what lies past the text is never taken for part of it, neither by the
// masks, nor by the field walk, nor by the conversion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "block_scan.hpp"
#include "export_header.hpp"
#include "field_walk.hpp"
#include "streaming.hpp"
#include "zemb/numeric_text.hpp"
#include "zemb/patch.hpp"

namespace zemb::patch {
namespace {

using detail::kBlock;

constexpr std::size_t kLongest = 2 * kBlock + 2;
// What may follow a text in memory.
constexpr char kPastTheEnd[] = {'\t', '\n', '\xC3'};

std::string shown(char c) {
    return c == '\t' ? "a tab" : c == '\n' ? "a line break" : "a byte above 0x7F";
}

// `n` bytes with tabs and bytes above 0x7F spread over them, none at the end.
std::string textOf(std::size_t n) {
    std::string text(n, 'a');
    for (std::size_t i = 0; i + 1 < n; ++i) {
        if (i % 5 == 3) {
            text[i] = '\t';
        } else if (i % 7 == 5) {
            text[i] = '\xC3';
        }
    }
    return text;
}

// The masks of the bytes [base, base + 64) of `text` that are in it, one byte at a time.
detail::BlockMasks expectedMasks(const std::string& text, std::size_t base) {
    detail::BlockMasks m;
    for (std::size_t i = 0; i < kBlock && base + i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[base + i]);
        m.tabs |= std::uint64_t{c == '\t'} << i;
        m.high |= std::uint64_t{c >= 0x80} << i;
    }
    return m;
}

TEST(BlockScan, MasksOnlyTheBytesOfTheText) {
    for (std::size_t n = 1; n <= kLongest; ++n) {
        const std::string text = textOf(n);
        for (const char past : kPastTheEnd) {
            // Readable memory well past the text (the scan reads whole
            // blocks), and memory that ends one byte past it (the scan
            // takes a copy).
            const std::string memory = text + std::string(kBlock + 1, past);
            for (const std::size_t readable : {memory.size(), n + 1}) {
                const char* limit = memory.data() + readable;
                for (std::size_t base = 0; base < n; base += kBlock) {
                    const std::size_t length = std::min(kBlock, n - base);
                    const detail::BlockMasks m = detail::scanBlock(memory.data() + base, length, limit);
                    const detail::BlockMasks expected = expectedMasks(text, base);
                    EXPECT_EQ(m.tabs, expected.tabs) << n << " bytes, block at " << base << ", then " << shown(past)
                                                     << ", " << readable - n << " bytes readable past them";
                    EXPECT_EQ(m.high, expected.high) << n << " bytes, block at " << base << ", then " << shown(past)
                                                     << ", " << readable - n << " bytes readable past them";
                }
            }
        }
    }
}

TEST(BlockScan, FieldWalkEndsWithTheText) {
    for (std::size_t n = 1; n <= kLongest; ++n) {
        const std::string text = textOf(n);
        // The fields one byte at a time.
        std::vector<std::pair<std::string, bool>> expected(1, {"", true});
        for (const char c : text) {
            if (c == '\t') {
                expected.emplace_back("", true);
            } else {
                expected.back().first += c;
                expected.back().second = expected.back().second && static_cast<unsigned char>(c) < 0x80;
            }
        }
        for (const char past : kPastTheEnd) {
            const std::string memory = text + std::string(kBlock + 1, past);
            std::vector<std::pair<std::string, bool>> seen;
            const std::size_t count = detail::walkFields(memory.data(), n, memory.data() + memory.size(),
                                                         [&](std::size_t, const detail::Field& f) {
                                                             seen.emplace_back(std::string(f.text), f.ascii);
                                                             return true;
                                                         });
            EXPECT_EQ(count, expected.size()) << n << " bytes, then " << shown(past);
            EXPECT_EQ(seen, expected) << n << " bytes, then " << shown(past);
        }
    }
}

// A data row of exactly `n` bytes with too few fields, followed by the tab
// that reading drops (or by its line break alone), is refused; a row of
// fewer than two fields is removed.
TEST(BlockScan, RowEndsWhereItsDroppedTabIs) {
    const std::string header = testing::kHeaderRow + "\t\n";
    for (std::size_t n = 1; n <= kLongest; ++n) {
        std::string row;
        std::string expected;
        if (n < 3) {
            row = std::string(n, 'x');
        } else if (n < 7) {
            row = std::string(n - 2, 'x') + "\ty";  // 2 fields
            expected = "in.tsv:2: row has 2 fields, too few for column \"" + std::string(kCustomerScreenHeader) +
                       "\" (field 3)";
        } else {
            row = std::string(n - 6, 'x') + "\ty\tz\tw";  // 4 fields
            expected =
                "in.tsv:2: row has 4 fields, too few for column \"" + std::string(kScreenTypeHeader) + "\" (field 5)";
        }
        ASSERT_EQ(row.size(), n);
        for (const std::string end : {"\t\n", "\n"}) {
            std::string input = header;
            input.append(row).append(end).append("Oss\tOss\t\t\tNidrac\t\n");
            const testing::Conversion c = testing::convert(input);
            EXPECT_EQ(c.error, expected) << n << " bytes, then " << (end.size() == 2 ? "a tab" : "a line break");
            if (expected.empty()) {
                EXPECT_EQ(c.output, testing::kHeaderRow + "\nOss\tOss\tNidrac (staand)\tn.v.t.\tNidrac") << n;
            }
        }
    }
}

// The 16-byte looks at a short cell, at every length up to 16 and with bytes
// after it that would change the answer were they taken in: a plain decimal
// is told from any other text as one byte at a time tells it, and only text
// the whole grammar calls numeric is called plain; UTF-16 units are counted
// as utf16Length counts them, stray bytes included.
TEST(BlockScan, SixteenByteLooksTakeOnlyTheText) {
    const auto plain = [](std::string_view t) {
        const auto digits =
            static_cast<std::size_t>(std::count_if(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }));
        const auto points = static_cast<std::size_t>(std::count(t.begin(), t.end(), '.'));
        return t.empty() || (digits > 0 && points <= 1 && digits + points == t.size());
    };
    // Cycled through to make the texts: digits and points, then pieces of
    // characters of every length, continuation bytes and four-byte leads alone.
    const std::vector<std::string> decimals{"1", "2", ".", "3", "4", "5", "6", "7", "8", "9", "0", ".", "x", "-", " "};
#if defined(ZEMB_SCAN_SSE2)
    const std::vector<std::string> pieces{"a",    "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
                                          "\x80", "\xF4",     "\xC2",         "\t"};
#endif
    for (std::size_t n = 0; n <= 16; ++n) {
        for (std::size_t from = 0; from < decimals.size(); ++from) {
            std::string text;
            for (std::size_t i = 0; text.size() < n; ++i) {
                text += decimals[(from + i) % decimals.size()];
            }
            text.resize(n);
            for (const char* past : {"7", ".", "x"}) {
                const std::string memory = text + std::string(16, *past);
                EXPECT_EQ(detail::plainDecimal16(memory.data(), n), plain(text)) << "'" << text << "' then " << past;
                if (detail::plainDecimal16(memory.data(), n)) {
                    EXPECT_TRUE(isNumericText(text)) << "'" << text << "'";
                }
            }
        }
#if defined(ZEMB_SCAN_SSE2)
        for (std::size_t from = 0; from < pieces.size(); ++from) {
            std::string text;
            for (std::size_t i = 0; text.size() < n; ++i) {
                text += pieces[(from + i) % pieces.size()];
            }
            text.resize(n);  // a character cut short is stray bytes
            for (const char past : {'a', '\x80', '\xF0'}) {
                const std::string memory = text + std::string(16, past);
                EXPECT_EQ(detail::utf16Units16(memory.data(), n), utf16Length(text))
                    << n << " bytes from piece " << from << ", then byte "
                    << static_cast<int>(static_cast<unsigned char>(past));
            }
        }
#endif
    }
}

}  // namespace
}  // namespace zemb::patch
