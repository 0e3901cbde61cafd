/*
 * Drives the conversion engine with text from memory and collects the result. convert() connects a
 * PiecewiseSource to a string sink and turns a patch::Error into text, which convertedText() turns
 * back into an exception. tableOf() goes through MemoryOutput, which insists on the order write,
 * finish, read back.
 */
#include "streaming.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace zemb::testing {

std::size_t PiecewiseSource::read(char* buffer, std::size_t size) {
    std::size_t n = std::min(size, bytes_.size());
    if (!pieces_.empty()) {
        // One entry is used up per call. With pieces {3, 0}, 20 bytes and requests of 10, the
        // calls give 3, 10, 3, 4 and then 0, the end.
        const std::size_t piece = pieces_[next_++ % pieces_.size()];
        if (piece != 0) {
            n = std::min(n, piece);
        }
    }
    if (n != 0) {
        std::memcpy(buffer, bytes_.data(), n);
    }
    bytes_.remove_prefix(n);
    return n;
}

void MemoryOutput::write(std::string_view piece) {
    if (finished) {
        throw std::logic_error("written after finish()");
    }
    bytes.append(piece);
}

std::size_t MemoryOutput::readBack(std::uint64_t offset, char* buffer, std::size_t size) {
    if (!finished) {
        throw std::logic_error("read back before finish()");
    }
    // Also keeps the subtraction below from wrapping when the offset lies past the end.
    if (offset >= bytes.size()) {
        return 0;
    }
    const std::size_t n = std::min<std::size_t>(size, bytes.size() - offset);
    std::memcpy(buffer, bytes.data() + offset, n);
    return n;
}

Conversion convert(std::string_view input, const std::vector<std::size_t>& pieces, const patch::StreamOptions& options,
                   std::string_view source) {
    Conversion result;
    PiecewiseSource in(input, pieces);
    patch::StringSink out;
    try {
        result.what = patch::convertExport(in, out, source, options);
        result.output = std::move(out.text);
        if (result.what.bytes != result.output.size()) {
            // Not a patch::Error, so the handler below lets it through: a wrong count fails the
            // test instead of passing for a conversion error.
            throw std::logic_error("the conversion counted " + std::to_string(result.what.bytes) + " bytes, wrote " +
                                   std::to_string(result.output.size()));
        }
    } catch (const patch::Error& e) {
        // `output` stays empty here; what the sink took before the failure is dropped.
        result.error = e.what();
    }
    return result;
}

std::string convertedText(std::string_view input) {
    Conversion c = convert(input);
    if (!c.error.empty()) {
        throw std::runtime_error("conversion failed: " + c.error);
    }
    return std::move(c.output);
}

std::string tableOf(std::string_view converted, bool bom) {
    MemoryOutput output;
    output.write(converted);
    // readBack() throws until the output is finished.
    output.finish();
    patch::StringSink console;
    patch::writeConsoleTable(output, {converted.size(), bom}, console);
    return std::move(console.text);
}

}  // namespace zemb::testing
