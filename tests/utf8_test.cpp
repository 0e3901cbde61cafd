// The UTF-8 check: the first bad sequence and the place the conversion names
// for it wherever the blocks are cut; the streaming check, byte by byte and
// with the vector path, against a plain decoder, on generated text cut into
// blocks anywhere; and the UTF-16 count of text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "export_header.hpp"
#include "named_case.hpp"
#include "reference_utf8.hpp"
#include "streaming.hpp"
#include "utf8.hpp"

namespace zemb::patch {
namespace {

using detail::Utf8Path;
using detail::Utf8Stream;

constexpr std::size_t kNone = std::string::npos;

using testing::firstBadSequence;

// What the stream says of `text` cut into blocks of the given sizes (the
// last block takes the rest), each block in memory of its own size so that
// the sanitizer sees any read past it. The input starts at `origin`.
std::string streamVerdict(Utf8Path path, const std::string& text, const std::vector<std::size_t>& cuts,
                          std::uint64_t origin) {
    Utf8Stream stream(path);
    std::size_t at = 0;
    for (std::size_t block = 0; at < text.size() || block == 0; ++block) {
        const std::size_t size = block < cuts.size() ? std::min(cuts[block], text.size() - at) : text.size() - at;
        const auto copy = std::make_unique<char[]>(size);
        text.copy(copy.get(), size, at);
        if (const auto bad = stream.check(copy.get(), size, origin + at)) {
            return "bad at " + std::to_string(*bad - origin) + " in the block from " + std::to_string(at);
        }
        at += size;
    }
    if (const auto bad = stream.finish()) {
        return "bad at " + std::to_string(*bad - origin) + " at the end";
    }
    return "valid";
}

// What the stream must say: the block holding the byte that shows the bad
// sequence names it.
std::string expectedVerdict(const std::string& text, const std::vector<std::size_t>& cuts) {
    const testing::Utf8Verdict v = firstBadSequence(text);
    if (v.bad == kNone) {
        return "valid";
    }
    if (v.seenAt == text.size()) {
        return "bad at " + std::to_string(v.bad) + " at the end";
    }
    std::size_t at = 0;
    for (std::size_t block = 0; block < cuts.size() && at + cuts[block] <= v.seenAt; ++block) {
        at += cuts[block];
    }
    return "bad at " + std::to_string(v.bad) + " in the block from " + std::to_string(at);
}

std::string hex(const std::string& text) {
    static const char* const kDigits = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        out += kDigits[b >> 4];
        out += kDigits[b & 0x0F];
        out += ' ';
    }
    return out;
}

// Makes well-formed text, and the block sizes to cut it into.
class Generator {
public:
    // One well-formed character: ASCII, or with probability `wide` one of
    // two to four bytes, often at the edge of its range.
    void character(std::string& text, double wide) {
        if (!chance(wide)) {
            text += static_cast<char>(pick(0x20, 0x7E));
            return;
        }
        static constexpr std::uint32_t kRanges[][2] = {
            {0x80, 0x7FF}, {0x800, 0xD7FF}, {0xE000, 0xFFFF}, {0x10000, 0x10FFFF}};
        const auto& range = kRanges[pick(0, 3)];
        const int where = pick(0, 3);
        const std::uint32_t cp = where == 0 ? range[0] : where == 1 ? range[1] : pick(range[0], range[1]);
        encode(text, cp);
    }
    // Well-formed text of exactly `size` bytes.
    std::string wellFormed(std::size_t size, double wide) {
        std::string text;
        while (text.size() < size) {
            const std::size_t before = text.size();
            character(text, wide);
            if (text.size() > size) {  // no room for that one
                text.resize(before);
                text += 'a';
            }
        }
        return text;
    }
    // How much of the text is wider than ASCII: none, like names with accents
    // here and there, or most of it.
    double share() {
        static constexpr double kShares[] = {0.0, 0.015, 0.5};
        return kShares[pick(0, 2)];
    }
    // Block sizes for `text`: all in one; blocks of up to 4 bytes between
    // ones of up to 80, so that sequences are often cut, also over several
    // blocks; or blocks of up to 300 bytes.
    std::vector<std::size_t> cuts(std::size_t size, int kind) {
        std::vector<std::size_t> sizes;
        if (kind == 0) {
            return sizes;
        }
        for (std::size_t at = 0; at < size; at += sizes.back()) {
            const int most = kind == 2 ? 300 : chance(0.5) ? 4 : 80;
            sizes.push_back(static_cast<std::size_t>(pick(1, most)));
        }
        return sizes;
    }
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    std::uint32_t pick(std::uint32_t lo, std::uint32_t hi) {
        return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng_);
    }
    bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }

private:
    static void encode(std::string& text, std::uint32_t cp) {
        if (cp < 0x800) {
            text += static_cast<char>(0xC0 | cp >> 6);
        } else if (cp < 0x10000) {
            text += static_cast<char>(0xE0 | cp >> 12);
            text += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        } else {
            text += static_cast<char>(0xF0 | cp >> 18);
            text += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
            text += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        }
        text += static_cast<char>(0x80 | (cp & 0x3F));
    }

    std::mt19937 rng_{20240611};
};

// Bad pieces; the cut-short ones are followed by whatever comes next (ASCII,
// a lead, or the end of the input).
const std::vector<std::string> kBadPieces = {
    "\x80",                  // lone continuations
    "\xBF",                  //
    "\xC3\xA9\x80",          // one continuation too many
    "\xC0",                  // overlong forms, also of bytes that do not follow
    "\xC0\xAF",              //
    "\xC1\xBF",              //
    "\xE0\x80\x80",          //
    "\xE0\x9F\xBF",          //
    "\xF0\x80\x80\x80",      //
    "\xF0\x8F\xBF\xBF",      //
    "\xED\xA0\x80",          // surrogates
    "\xED\xBF\xBF",          //
    "\xF4\x90\x80\x80",      // above U+10FFFF
    "\xF7\xBF\xBF\xBF",      //
    "\xF5\x80\x80\x80",      // bytes that never start a sequence
    "\xF8\x88\x80\x80\x80",  //
    "\xFE",                  //
    "\xFF",                  //
    "\xC3",                  // cut short
    "\xE2\x82",              //
    "\xE2",                  //
    "\xF0\x9F\x98",          //
    "\xF4\x8F",              //
};

// The inputs, made once: each bad piece at each place in and around the
// first steps of the vector path (see stepStart), then random mixes of
// characters and bad pieces.
const std::vector<std::string>& inputs() {
    static const std::vector<std::string> all = [] {
        Generator in;
        std::vector<std::string> made;
        for (const std::string& piece : kBadPieces) {
            for (std::size_t place = 0; place < 340; ++place) {
                const std::string text = in.wellFormed(place, in.share()) + piece;
                // Then the end, a short or a long step of ASCII or more, or
                // any text.
                made.push_back(text);
                made.push_back(text + in.wellFormed(static_cast<std::size_t>(in.pick(64, 191)), 0.0));
                made.push_back(text + in.wellFormed(static_cast<std::size_t>(in.pick(256, 400)), 0.0));
                made.push_back(text + in.wellFormed(static_cast<std::size_t>(in.pick(1, 400)), in.share()));
            }
        }
        for (int round = 0; round < 3000; ++round) {
            static constexpr double kBadShares[] = {0.0, 0.002, 0.02, 0.2};
            const double bad = kBadShares[in.pick(0, 3)];
            const double wide = in.share();
            const auto size = static_cast<std::size_t>(in.pick(0, 1500));
            std::string text;
            while (text.size() < size) {
                if (in.chance(bad)) {
                    text += kBadPieces[static_cast<std::size_t>(in.pick(0, static_cast<int>(kBadPieces.size()) - 1))];
                } else {
                    in.character(text, wide);
                }
            }
            made.push_back(text);
        }
        return made;
    }();
    return all;
}

TEST(Utf8Stream, NamesWhatTheDecoderFindsWhereverTheBlocksAreCut) {
    const std::uint64_t origin = 5'000'000'000;  // past 32 bits
    Generator in;
    for (const std::string& text : inputs()) {
        for (int kind = 0; kind < 3; ++kind) {
            const std::vector<std::size_t> cuts = in.cuts(text.size(), kind);
            const std::string expected = expectedVerdict(text, cuts);
            ASSERT_EQ(streamVerdict(Utf8Path::fastest, text, cuts, origin), expected) << hex(text);
            ASSERT_EQ(streamVerdict(Utf8Path::byteByByte, text, cuts, origin), expected) << hex(text);
        }
    }
}

// The start of the vector path's step that holds byte `at` of n bytes:
// steps of 256 bytes while that many are left, then of 64.
std::size_t stepStart(std::size_t at, std::size_t n) {
    const std::size_t longSteps = n / 256 * 256;
    return at < longSteps ? at / 256 * 256 : at / 64 * 64;
}

TEST(Utf8Stream, VectorPathPassesOnlyWholeWellFormedSequences) {
#if defined(__x86_64__) && !defined(ZEMB_PORTABLE_SCAN)
    EXPECT_EQ(detail::utf8VectorPathRuns(), __builtin_cpu_supports("avx2") != 0);
#endif
    const bool runs = detail::utf8VectorPathRuns();
    for (const std::string& text : inputs()) {
        const auto copy = std::make_unique<char[]>(text.size());
        text.copy(copy.get(), text.size());
        const std::size_t passed = detail::utf8VectorPrefix(copy.get(), text.size());
        const std::size_t bad = std::min(firstBadSequence(text).bad, text.size());
        ASSERT_LE(passed, bad) << hex(text);
        ASSERT_EQ(firstBadSequence(text.substr(0, passed)).bad, kNone) << passed << ": " << hex(text);
        if (runs) {
            // Every step before the one with the bad sequence passes.
            ASSERT_GE(passed + 3, stepStart(bad, text.size())) << hex(text);
        } else {
            ASSERT_EQ(passed, 0U);
        }
    }
}

// ---------------------------------------------------------------------------
// The first bad sequence, and the place the conversion names for it

const std::string kHeaderLine = testing::kHeaderRow + "\t\n";

struct Utf8Case : testing::NamedCase<Utf8Case> {
    std::string text;
    std::size_t offset;  // npos: valid
    std::size_t line;
    std::size_t column;
    // The conversion's error adds that the file looks like a legacy 8-bit
    // one: the bad byte stands after plain text of its line.
    bool legacyHint = true;
};

class Utf8 : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8, FindsFirstBadSequence) {
    const auto& c = GetParam();
    const auto problem = findInvalidUtf8(c.text);
    if (c.offset == std::string::npos) {
        EXPECT_FALSE(problem.has_value());
        return;
    }
    ASSERT_TRUE(problem.has_value());
    EXPECT_EQ(problem->offset, c.offset);
    EXPECT_EQ(problem->line, c.line);
    EXPECT_EQ(problem->column, c.column);
}

TEST_P(Utf8, EngineNamesTheSamePlaceWhereverTheBlocksAreCut) {
    const auto& c = GetParam();
    const std::string input = c.text + "\n" + kHeaderLine;
    const std::string expected =
        c.offset == std::string::npos
            ? ""
            : "in.tsv:" + std::to_string(c.line) + ":" + std::to_string(c.column) + ": invalid UTF-8 (byte offset " +
                  std::to_string(c.offset) + ")" +
                  (c.legacyHint ? ": the file looks like Windows-1252 or Latin-1; save it as UTF-8" : "");
    for (std::size_t piece = 0; piece <= 9; ++piece) {
        const auto got = testing::convert(input, {piece});
        EXPECT_EQ(got.error, expected) << "pieces of " << piece;
    }
}

constexpr auto kValid = std::string::npos;
const std::string kLongAscii(100, 'a');  // past the 16-byte steps of the ASCII skip

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8,
    ::testing::Values(Utf8Case{"Ascii", "plain\ttext\n", kValid, 0, 0},
                      Utf8Case{"TwoThreeFourByte", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF", kValid, 0,
                               0},
                      Utf8Case{"EdgesOfTheRanges",
                               "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF0\x90\x80\x80", kValid, 0, 0},
                      Utf8Case{"InvalidByte", "ab\xFF", 2, 1, 3}, Utf8Case{"LoneContinuation", "x\n\x80", 2, 2, 1},
                      Utf8Case{"TruncatedAtEnd", "ok\n\nab\xE2\x82", 6, 3, 3},
                      Utf8Case{"TruncatedBeforeAscii", "\xF0\x9F\x98z", 0, 1, 1},
                      Utf8Case{"TruncatedBeforeLineFeed", "a\n\xF0\x9F\n", 2, 2, 1},
                      Utf8Case{"OverlongTwoByte", "\xC0\xAF", 0, 1, 1},
                      Utf8Case{"OverlongThreeByte", "\xE0\x80\xAF", 0, 1, 1},
                      Utf8Case{"OverlongFourByte", "\xF0\x80\x80\xAF", 0, 1, 1},
                      Utf8Case{"EncodedSurrogate", "a\xED\xA0\x80", 1, 1, 2},
                      Utf8Case{"AfterAnAccent", "\xC3\xA9\xE9", 2, 1, 3, false},
                      Utf8Case{"AboveLastCodePoint", "\xF4\x90\x80\x80", 0, 1, 1},
                      Utf8Case{"LeadByteF5", "\xF5\x80\x80\x80", 0, 1, 1},
                      Utf8Case{"AfterLongAsciiRun", kLongAscii + "\n" + kLongAscii + "\xC3", 201, 2, 101}),
    testing::caseName);

TEST(Utf8, Utf16LengthCountsCodeUnits) {
    EXPECT_EQ(utf16Length(""), 0U);
    EXPECT_EQ(utf16Length("abc"), 3U);
    EXPECT_EQ(utf16Length("\xC3\xA9"), 1U);                                     // é
    EXPECT_EQ(utf16Length("\xE2\x82\xAC"), 1U);                                 // €
    EXPECT_EQ(utf16Length("a\xF0\x9F\x98\x80"), 3U);                            // a and an emoji above U+FFFF
    EXPECT_EQ(utf16Length("\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xC3\xA9xyz"), 8U);  // across the 8-byte steps
}

TEST(Utf8, ConversionNamesPlaceOfBadBytes) {
    EXPECT_EQ(testing::convert("Filiaalnaam\tX\t\nab\tc\xFF\t\n").error,
              "in.tsv:2:5: invalid UTF-8 (byte offset 19)"
              ": the file looks like Windows-1252 or Latin-1; save it as UTF-8");
}

}  // namespace
}  // namespace zemb::patch
