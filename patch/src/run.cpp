// The steps of a run, put together.
#include "zemb/patch.hpp"

namespace zemb::patch {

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
    console->write("\n");
    writeConsoleTable(table, *console);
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
