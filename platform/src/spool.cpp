#include "spool.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "system.hpp"
#include "temporaries.hpp"

namespace zemb::platform::detail {

Spool openSpool() {
    const char* tmpdir = std::getenv("TMPDIR");
    std::string base = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
    const char* what = "make a temporary file in";
    const Descriptor folder(::open(base.c_str(), sys::folderLookupFlags()));
    if (folder.get() < 0) {
        fail(what, base, errno);
    }
    Descriptor fd(sys::openUnnamedFile(folder.get(), 0600));
    for (int attempt = 0; fd.get() < 0; ++attempt) {
        const std::string name = ".zemb-spool-" + randomSuffix();
        fd = Descriptor(
            ::openat(folder.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
        if (fd.get() >= 0) {
            ::unlinkat(folder.get(), name.c_str(), 0);
        } else if (errno != EEXIST || attempt >= kNameAttempts) {
            fail(what, base, errno);
        }
    }
    return {std::move(fd), std::move(base)};
}

}  // namespace zemb::platform::detail
