/*
 * Builds the identity that put() stores and ours() compares, and holds the record, made on first
 * use.
 */
#include "installed_files.hpp"

namespace zemb::platform::detail {

InstalledFiles::Identity InstalledFiles::identity(const struct stat& file) {
#ifdef __APPLE__
    const struct timespec& changed = file.st_ctimespec;
#else
    const struct timespec& changed = file.st_ctim;
#endif
    // Permission bits are masked out, leaving the kind.
    return {file.st_dev, file.st_ino, file.st_mode & S_IFMT, changed.tv_sec, changed.tv_nsec};
}

InstalledFiles& installedFiles() {
    static InstalledFiles files;
    return files;
}

}  // namespace zemb::platform::detail
