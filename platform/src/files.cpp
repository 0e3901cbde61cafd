// The file layer: from a path to descriptors once, then only descriptors.
//
// An input is walked as an output is, by resolveInput() (resolve.cpp),
// and the descriptor found is what is read.
//
// An output goes one way, name -> descriptors -> committed file:
//  1. resolveOutput() (resolve.cpp) walks the path once into a folder
//     descriptor and a name, keeping the shared-folder rules, and reads the
//     kind of output from what it finds there;
//  2. the content is written to a temporary file made in that folder
//     (replaced_file.cpp) or, for an output written in place, to a spool in
//     the temporary folder (in_place_output.cpp, spool.cpp);
//  3. commit() checks that the name still names the file found in step 1 and
//     puts the content in place: renamed over the name within the folder,
//     then the folder flushed; or written into the device, FIFO, socket or
//     descriptor.
#include "zemb/platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>

#include "in_place_output.hpp"
#include "input_source.hpp"
#include "replaced_file.hpp"
#include "resolve.hpp"

namespace zemb::platform {

std::unique_ptr<patch::ByteSource> PosixFiles::open(const std::string& path) {
    detail::ResolvedInput input = detail::resolveInput(path);
    const struct stat& info = input.info;
    detail::InputFound found;
    found.descriptor = input.descriptor;
    if (S_ISREG(info.st_mode)) {
        // A new output made from a regular file gets its permission bits, as
        // a copy does; setuid, setgid and sticky never carry over.
        found.newFileMode = info.st_mode & 0777;
        found.size = static_cast<std::uint64_t>(info.st_size);
    }
    return detail::inputSource(path, std::move(input.fd), found);
}

std::unique_ptr<patch::OutputFile> PosixFiles::replace(const std::string& path) {
    return replaceWithMode(path, 0666, nullptr);
}

std::unique_ptr<patch::OutputFile> PosixFiles::replaceFrom(const std::string& path, const patch::ByteSource& source) {
    return replaceWithMode(path, source.newFileMode().value_or(0666) & 0777, &source);
}

std::unique_ptr<patch::OutputFile> PosixFiles::replaceWithMode(const std::string& path, unsigned newFileMode,
                                                               const patch::ByteSource* source) {
    detail::ResolvedOutput where = detail::resolveOutput(path);
    if (where.kind == detail::ResolvedOutput::Kind::replaced) {
        // A new output made from a regular file gets its group and ACL too.
        detail::Descriptor origin =
            source != nullptr && !where.exists ? detail::regularFileOf(*source, path) : detail::Descriptor();
        return detail::replacedFile(path, std::move(where), static_cast<mode_t>(newFileMode), std::move(origin));
    }
    return detail::inPlaceOutput(path, std::move(where));
}

PosixFiles& files() {
    static PosixFiles instance;
    return instance;
}

}  // namespace zemb::platform
