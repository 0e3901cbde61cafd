// Running the core's streaming engine on text held in memory: a source that
// hands its bytes out in pieces, an output read back from memory, and the
// conversion and the console table as a run makes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zemb/patch.hpp"

namespace zemb::testing {

// Bytes handed out in pieces whose sizes come from `pieces` in turn (cycled;
// a size of 0 means "all that is asked for"), so the engine's blocks are cut
// at chosen places.
class PiecewiseSource final : public patch::ByteSource {
public:
    PiecewiseSource(std::string_view bytes, std::vector<std::size_t> pieces)
        : bytes_(bytes), pieces_(std::move(pieces)) {}
    std::size_t read(char* buffer, std::size_t size) override;

private:
    std::string_view bytes_;
    std::vector<std::size_t> pieces_;
    std::size_t next_ = 0;
};

// An output held in memory and read back from there, as a file is.
class MemoryOutput final : public patch::OutputFile {
public:
    void write(std::string_view piece) override;
    void finish() override { finished = true; }
    std::size_t readBack(std::uint64_t offset, char* buffer, std::size_t size) override;
    void commit() override { committed = true; }

    std::string bytes;
    bool finished = false;
    bool committed = false;
};

// A console that takes `budget` bytes and then fails with Error(`failure`).
class FailingConsole final : public patch::ByteSink {
public:
    FailingConsole(std::size_t budget, std::string failure) : budget_(budget), failure_(std::move(failure)) {}
    void write(std::string_view bytes) override {
        if (bytes.size() > budget_) {
            throw patch::Error(failure_);
        }
        budget_ -= bytes.size();
        text.append(bytes);
    }

    std::string text;  // what it took

private:
    std::size_t budget_;
    std::string failure_;
};

// What a conversion gave: the output, or the error's text.
struct Conversion {
    std::string output;
    std::string error;  // empty when it succeeded
    patch::ConvertedExport what;
};

// Converts `input` with the engine, its source handing out pieces of the
// sizes in `pieces` (empty: the whole input at once).
Conversion convert(std::string_view input, const std::vector<std::size_t>& pieces = {},
                   const patch::StreamOptions& options = {}, std::string_view source = "in.tsv");

// The output of a conversion that must succeed (a failure fails the test
// through an exception).
std::string convertedText(std::string_view input);

// The console table of converted bytes, laid out as a run lays it out (read
// back from the output; a leading byte-order mark left out when `bom`).
std::string tableOf(std::string_view converted, bool bom = false);

}  // namespace zemb::testing
