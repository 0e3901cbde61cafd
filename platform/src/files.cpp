// The file layer: from a path to descriptors once, then only descriptors.
//
// An output goes one way, name -> descriptors -> committed file:
//  1. resolveOutput() (output_path.cpp) walks the path once into a folder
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

#include "in_place_output.hpp"
#include "input_source.hpp"
#include "output_path.hpp"
#include "replaced_file.hpp"

namespace zemb::platform {

std::unique_ptr<patch::ByteSource> PosixFiles::open(const std::string& path) {
    // A FIFO with no writer yet is waited for, as any reader does.
    detail::Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) {
        detail::fail("read", path, errno);
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        detail::fail("read", path, errno);
    }
    if (S_ISDIR(info.st_mode)) {
        detail::fail("read", path, EISDIR);
    }
    return detail::inputSource(path, std::move(fd));
}

std::unique_ptr<patch::OutputFile> PosixFiles::replace(const std::string& path) {
    detail::ResolvedOutput where = detail::resolveOutput(path);
    if (where.kind == detail::ResolvedOutput::Kind::replaced) {
        return detail::replacedFile(path, std::move(where));
    }
    return detail::inPlaceOutput(path, std::move(where));
}

PosixFiles& files() {
    static PosixFiles instance;
    return instance;
}

}  // namespace zemb::platform
