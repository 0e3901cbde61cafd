#include "in_place_output.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "output_writer.hpp"
#include "spool.hpp"
#include "system.hpp"
#include "temporaries.hpp"
#include "zemb/platform/signals.hpp"

namespace zemb::platform::detail {

namespace {

class InPlaceOutput final : public patch::OutputFile {
public:
    InPlaceOutput(std::string path, ResolvedOutput where, Spool spool)
        : path_(std::move(path)),
          where_(std::move(where)),
          writer_(std::move(spool.file), {"make a temporary file in", std::move(spool.folder)}, false) {}

    void write(std::string_view bytes) override { writer_.write(bytes); }
    void finish() override { writer_.finish(); }
    [[nodiscard]] patch::Destination writesTo() const override { return where_.destination; }
    std::size_t readBack(std::uint64_t offset, char* buffer, std::size_t size) override {
        return writer_.readBack(offset, buffer, size);
    }

    void commit() override {
        writer_.finish();
        // A FIFO whose reader leaves early is a failed write; standard
        // output and the other descriptors of the process end it quietly
        // then, as any filter ends.
        std::optional<PipeErrorsAsErrors> pipeErrors;
        if (where_.kind != ResolvedOutput::Kind::descriptor) {
            pipeErrors.emplace();
        }
        const Descriptor out = openTarget();
        const std::uint64_t total = writer_.size();
        std::uint64_t done = 0;
        std::unique_ptr<char[]> buffer(new char[OutputWriter::kChunk]);
        while (done < total) {
            const std::size_t n = writer_.readBack(done, buffer.get(), OutputWriter::kChunk);
            if (n == 0) {
                break;
            }
            if (const int error = writeFully(out.get(), {buffer.get(), n})) {
                const std::error_code code = patch::systemError(error);
                std::string reason = code.message();
                if (done != 0) {
                    reason += " (after " + std::to_string(done) + " of " + std::to_string(total) + " bytes)";
                }
                throw patch::cannot("write", patch::quotedPath(path_), reason, code);
            }
            done += n;
        }
    }

private:
    // The descriptor to write to: the process's own, or the file found by
    // the walk, and only if its name still names that file.
    [[nodiscard]] Descriptor openTarget() const {
        if (where_.kind == ResolvedOutput::Kind::descriptor) {
            // An object that a procfs link names is opened again to write,
            // a regular file from its start, as the shell's ">" opens it.
            const int truncate = S_ISREG(where_.seen.st_mode) ? O_TRUNC : 0;
            Descriptor out(where_.object.get() >= 0
                               ? sys::reopen(where_.object.get(), O_WRONLY | O_CLOEXEC | O_NOCTTY | truncate)
                               : ::fcntl(where_.descriptor, F_DUPFD_CLOEXEC, 0));
            if (out.get() < 0) {
                fail("write", path_, errno);
            }
            return out;
        }
        // What the name holds now must be the file found, which is held
        // (so no other file can have its number) and opened from there, not
        // by its name again. Looked at first, as opening a FIFO waits for
        // its reader.
        struct stat found = where_.seen;
        if (where_.held.get() >= 0 && ::fstat(where_.held.get(), &found) != 0) {
            fail("write", path_, errno);
        }
        struct stat before {};
        if (::fstatat(where_.folder.get(), where_.name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0 ||
            !sameFile(before, found) || !sameFile(found, where_.seen)) {
            failChanged(path_);
        }
        constexpr int kFlags = O_WRONLY | O_CLOEXEC | O_NOCTTY;
        Descriptor out(where_.held.get() >= 0
                           ? sys::reopen(where_.held.get(), kFlags)
                           : ::openat(where_.folder.get(), where_.name.c_str(), kFlags | O_NOFOLLOW));
        if (out.get() < 0) {
            failOpenOfSeen(where_.folder.get(), where_.name, where_.seen, path_, errno);
        }
        // Where nothing is held, the open may have found another file: its
        // kind too must be what the walk found (sameFile() compares it), so
        // a regular file that took a FIFO's name and number is never written
        // in place.
        struct stat now {};
        if (::fstat(out.get(), &now) != 0) {
            fail("write", path_, errno);
        }
        if (!sameFile(now, where_.seen)) {
            failChanged(path_);
        }
        return out;
    }

    std::string path_;
    ResolvedOutput where_;
    OutputWriter writer_;
};

}  // namespace

std::unique_ptr<patch::OutputFile> inPlaceOutput(std::string path, ResolvedOutput where) {
    return std::make_unique<InPlaceOutput>(std::move(path), std::move(where), openSpool());
}

}  // namespace zemb::platform::detail
