// The files this process's own runs put in place as outputs.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>

namespace zemb::platform::detail {

// The files this process's own runs put in place, by folder and name, so a
// run that overlaps another of this process on the same output (the window
// starts one per press) does not take the other's new file for a stranger's.
// Commits to one name go one at a time.
class InstalledFiles {
public:
    using Key = std::tuple<dev_t, ino_t, std::string>;
    std::mutex& mutex() { return mutex_; }
    // Whether `now` is the file the last run of this process put there. Its
    // number alone could be a stranger's: once our file is gone, the system
    // may give the number to a new file or folder. The kind and the time of
    // the last change of its inode tell them apart.
    [[nodiscard]] bool ours(const Key& key, const struct stat& now) const {
        const auto found = installed_.find(key);
        return found != installed_.end() && found->second == identity(now);
    }
    void put(Key key, const struct stat& file) { installed_[std::move(key)] = identity(file); }

private:
    using Identity = std::tuple<dev_t, ino_t, mode_t, time_t, long>;
    static Identity identity(const struct stat& file);

    std::mutex mutex_;
    std::map<Key, Identity> installed_;
};

// The one record of the process.
[[nodiscard]] InstalledFiles& installedFiles();

}  // namespace zemb::platform::detail
