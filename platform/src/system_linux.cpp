// The Linux forms of the system calls of the file layer (see system.hpp).
#include <fcntl.h>
#include <unistd.h>

#include <acl/libacl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <cerrno>
#include <cstdio>

#include "system.hpp"

namespace zemb::platform::sys {

std::span<const std::string_view> descriptorFolders() noexcept {
    static constexpr std::string_view kFolders[] = {"/dev/fd/", "/proc/self/fd/", "/proc/thread-self/fd/"};
    return kFolders;
}

bool linksNameObjects(int folder) noexcept {
    constexpr long kProcfs = 0x9fa0;  // PROC_SUPER_MAGIC
    struct statfs info {};
    return ::fstatfs(folder, &info) == 0 && info.f_type == kProcfs;
}

int openObject(int folder, const char* name) noexcept {
    return ::openat(folder, name, O_PATH | O_CLOEXEC);
}

int reopen(int fd, int flags) noexcept {
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    return ::open(self, flags);
}

int folderLookupFlags() noexcept {
    return O_PATH | O_DIRECTORY | O_CLOEXEC;
}

int openUnnamedFile(int folder, mode_t mode) noexcept {
    return ::openat(folder, ".", O_RDWR | O_TMPFILE | O_CLOEXEC, mode);
}

int nameUnnamedFile(int fd, int folder, const char* name) noexcept {
    // Through the process's own view of its descriptors, which needs no
    // privilege (a link from the descriptor itself does).
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    return ::linkat(AT_FDCWD, self, folder, name, AT_SYMLINK_FOLLOW);
}

int openForMetadata(int folder, const char* name) noexcept {
    const int fd = ::openat(folder, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0 || errno != EACCES) {
        return fd;
    }
    return ::openat(folder, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
}

int holdFile(int folder, const char* name) noexcept {
    return ::openat(folder, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
}

namespace {

// The process's view of descriptor `fd`, which a path-taking call follows
// to the file itself (for a descriptor opened with O_PATH, say).
struct SelfPath {
    explicit SelfPath(int fd) noexcept { std::snprintf(text, sizeof text, "/proc/self/fd/%d", fd); }
    char text[32]{};
};

// The access ACL of `fd`; where the filesystem keeps none, its mode as one.
acl_t accessAclOf(int fd) noexcept {
    acl_t acl = ::acl_get_fd(fd);
    if (acl == nullptr && errno == EBADF) {
        acl = ::acl_get_file(SelfPath(fd).text, ACL_TYPE_ACCESS);  // opened with O_PATH
    }
    if (acl == nullptr && errno == ENOTSUP) {
        struct stat info {};
        if (::fstat(fd, &info) == 0) {
            acl = ::acl_from_mode(info.st_mode & 0777);
        }
    }
    return acl;
}

// An entry's read, write and search permissions as the three bits of a mode.
mode_t bitsOf(acl_entry_t entry) noexcept {
    acl_permset_t set = nullptr;
    if (::acl_get_permset(entry, &set) != 0) {
        return 0;
    }
    return static_cast<mode_t>((::acl_get_perm(set, ACL_READ) == 1 ? 4 : 0) |
                               (::acl_get_perm(set, ACL_WRITE) == 1 ? 2 : 0) |
                               (::acl_get_perm(set, ACL_EXECUTE) == 1 ? 1 : 0));
}

void narrow(acl_entry_t entry, mode_t bits) noexcept {
    acl_permset_t set = nullptr;
    if (::acl_get_permset(entry, &set) != 0) {
        return;
    }
    const mode_t kept = bitsOf(entry) & bits;
    ::acl_clear_perms(set);
    if ((kept & 4) != 0) {
        ::acl_add_perm(set, ACL_READ);
    }
    if ((kept & 2) != 0) {
        ::acl_add_perm(set, ACL_WRITE);
    }
    if ((kept & 1) != 0) {
        ::acl_add_perm(set, ACL_EXECUTE);
    }
    ::acl_set_permset(entry, set);
}

// Calls `each(tag, entry)` for every entry of `acl`.
template <class Each>
void forEntries(acl_t acl, Each each) {
    acl_entry_t entry = nullptr;
    for (int id = ACL_FIRST_ENTRY; ::acl_get_entry(acl, id, &entry) == 1; id = ACL_NEXT_ENTRY) {
        acl_tag_t tag = ACL_UNDEFINED_TAG;
        if (::acl_get_tag_type(entry, &tag) == 0) {
            each(tag, entry);
        }
    }
}

// What the system does to an inherited ACL for a file made with `mode`: the
// owner, the group class (the mask, or the owning group without one) and
// others get no more than its bits.
void maskByMode(acl_t acl, mode_t mode) noexcept {
    bool masked = false;
    forEntries(acl, [&](acl_tag_t tag, acl_entry_t) { masked = masked || tag == ACL_MASK; });
    forEntries(acl, [&](acl_tag_t tag, acl_entry_t entry) {
        if (tag == ACL_USER_OBJ) {
            narrow(entry, (mode >> 6) & 7);
        } else if (tag == ACL_MASK || (tag == ACL_GROUP_OBJ && !masked)) {
            narrow(entry, (mode >> 3) & 7);
        } else if (tag == ACL_OTHER) {
            narrow(entry, mode & 7);
        }
    });
}

// The permission bits that grant no one more than `acl` does, for a file
// that can keep no ACL: a user or group named in it falls in the group
// class or among the others there.
mode_t modeWithin(acl_t acl) noexcept {
    mode_t owner = 0;
    mode_t group = 7;
    mode_t mask = 7;
    mode_t other = 0;
    mode_t named = 7;
    forEntries(acl, [&](acl_tag_t tag, acl_entry_t entry) {
        const mode_t bits = bitsOf(entry);
        if (tag == ACL_USER_OBJ) {
            owner = bits;
        } else if (tag == ACL_GROUP_OBJ) {
            group = bits;
        } else if (tag == ACL_MASK) {
            mask = bits;
        } else if (tag == ACL_OTHER) {
            other = bits;
        } else {
            named &= bits;
        }
    });
    return static_cast<mode_t>(owner << 6 | (group & mask & named) << 3 | (other & named));
}

// The umask, as the kernel shows it; read through umask() where it does not.
mode_t currentUmask() noexcept {
    if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status) != nullptr) {
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        }
        std::fclose(status);
        if (found) {
            return static_cast<mode_t>(mask & 0777);
        }
    }
    // Narrower meanwhile, never wider, should another thread make a file.
    const mode_t mask = ::umask(077);
    ::umask(mask);
    return mask;
}

// Gives `to` the ACL `acl`, and with it its permission bits; where `to`'s
// filesystem keeps no ACLs, the bits that grant no one more.
int giveAcl(int to, acl_t acl) noexcept {
    if (::acl_set_fd(to, acl) == 0) {
        return 0;
    }
    if (errno != ENOTSUP) {
        return -1;
    }
    return ::fchmod(to, modeWithin(acl));
}

}  // namespace

int giveAccessOf(int from, int to, mode_t mode) noexcept {
    acl_t acl = ::acl_get_fd(from);
    if (acl == nullptr && errno == EBADF) {
        acl = ::acl_get_file(SelfPath(from).text, ACL_TYPE_ACCESS);  // opened with O_PATH
    }
    if (acl == nullptr) {
        // No ACLs there: the mode says it all.
        return errno == ENOTSUP ? ::fchmod(to, mode) : -1;
    }
    int result = ::acl_set_fd(to, acl);
    if (result != 0 && errno == ENOTSUP && ::acl_equiv_mode(acl, nullptr) == 0) {
        result = ::fchmod(to, mode);  // nothing beyond the mode
    }
    const int error = errno;
    ::acl_free(acl);
    errno = error;
    return result;
}

bool needsMadeFile() noexcept {
    return false;
}

int giveNewFileAccess(int folder, mode_t mode, int /*made*/, int origin, bool groupKept, int to) noexcept {
    acl_t acl = ::acl_get_file(SelfPath(folder).text, ACL_TYPE_DEFAULT);
    if (acl != nullptr && ::acl_entries(acl) > 0) {
        maskByMode(acl, mode);  // the folder's default ACL decides
    } else {
        if (acl != nullptr) {
            ::acl_free(acl);
        }
        const mode_t bits = mode & ~currentUmask();
        acl = origin >= 0 ? accessAclOf(origin) : ::acl_from_mode(bits);
        if (acl != nullptr && origin >= 0) {
            maskByMode(acl, bits);
        }
    }
    if (acl == nullptr) {
        return -1;
    }
    if (origin >= 0 && !groupKept) {
        acl_t given = accessAclOf(origin);
        if (given == nullptr) {
            const int error = errno;
            ::acl_free(acl);
            errno = error;
            return -1;
        }
        // What `origin` gives its group class and others alike: its owning
        // group (within the mask), each named group, and others.
        mode_t mask = 7;
        mode_t groups = 7;
        mode_t other = 7;
        forEntries(given, [&](acl_tag_t tag, acl_entry_t entry) {
            if (tag == ACL_MASK) {
                mask = bitsOf(entry);
            } else if (tag == ACL_GROUP_OBJ || tag == ACL_GROUP) {
                groups &= bitsOf(entry);
            } else if (tag == ACL_OTHER) {
                other = bitsOf(entry);
            }
        });
        ::acl_free(given);
        const mode_t both = groups & mask & other;
        forEntries(acl, [&](acl_tag_t tag, acl_entry_t entry) {
            if (tag == ACL_GROUP_OBJ || tag == ACL_OTHER) {
                narrow(entry, both);
            }
        });
    }
    const int result = giveAcl(to, acl);
    const int error = errno;
    ::acl_free(acl);
    errno = error;
    return result;
}

void startWriteback(int fd, std::uint64_t from, std::uint64_t size) noexcept {
    ::sync_file_range(fd, static_cast<off_t>(from), static_cast<off_t>(size), SYNC_FILE_RANGE_WRITE);
}

}  // namespace zemb::platform::sys
