// The steps of a run, put together.
#include <utility>

#include "zemb/patch.hpp"

namespace zemb::patch {

namespace {

// Hands a prefix to a sink together with the first bytes written after it,
// so that a console shared with other runs or processes cannot get their
// text between the two.
class PrefixedSink final : public ByteSink {
public:
    PrefixedSink(ByteSink& out, std::string_view prefix) : out_(out), prefix_(prefix) {}
    void write(std::string_view bytes) override {
        if (prefix_.empty()) {
            out_.write(bytes);
            return;
        }
        std::string first;
        first.reserve(prefix_.size() + bytes.size());
        first.append(prefix_).append(bytes);
        prefix_ = {};
        out_.write(first);
    }
    // Writes the prefix if nothing came after it.
    void finish() {
        if (!prefix_.empty()) {
            out_.write(std::exchange(prefix_, {}));
        }
    }

private:
    ByteSink& out_;
    std::string_view prefix_;
};

}  // namespace

ExportTable loadAndConvert(FileAccess& files, const std::string& inputPath) {
    ExportTable table = readExport(files.readAll(inputPath), inputPath);
    convertExport(table, inputPath);
    return table;
}

void saveExport(FileAccess& files, const ExportTable& table, const std::string& outputPath) {
    const std::unique_ptr<OutputFile> out = files.replace(outputPath);
    writeExport(table, *out);
    out->commit();
}

void runConversion(FileAccess& files, const std::string& inputPath, const std::string& outputPath, ByteSink* console) {
    const ExportTable table = loadAndConvert(files, inputPath);
    saveExport(files, table, outputPath);
    if (console == nullptr) {
        return;
    }
    if (table.rowCount() == 0) {
        throw InvalidArgument("rows", "Must not be empty");
    }
    PrefixedSink printed(*console, "\n");
    writeConsoleTable(table, printed);
    printed.finish();
}

std::string convertedPathFor(const std::string& inputPath) {
    constexpr std::string_view kExtension = ".tsv";
    std::string path = inputPath;
    const std::size_t slash = path.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    if (path.size() - nameStart > kExtension.size() && path.ends_with(kExtension)) {
        path.resize(path.size() - kExtension.size());
    }
    path += kConvertedSuffix;
    return path;
}

}  // namespace zemb::patch
