/*
 * Makes the spool in two steps: it opens the temporary folder for lookup, then has
 * createTemporary() make a file there that keeps no name.
 */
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
    // A TMPDIR set to the empty string counts as unset.
    std::string base = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
    const char* what = "make a temporary file in";
    const Descriptor folder(::open(base.c_str(), sys::folderLookupFlags()));
    if (folder.get() < 0) {
        fail(what, base, errno);
    }
    // Named only for as long as no signal can end the process.
    TemporaryKind kind{".zemb-spool-"};
    kind.keepsName = false;
    Descriptor fd = createTemporary(folder.get(), kind, what, base).file;
    // The folder's descriptor closes here; the file stays usable without it.
    return {std::move(fd), std::move(base)};
}

}  // namespace zemb::platform::detail
