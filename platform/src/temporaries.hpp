// Temporary files: their names, and the named ones that a signal must not
// leave behind.
#pragma once

#include <string>

namespace zemb::platform::detail {

// Names tried for a temporary file before giving up: each is random, so a
// second clash means something else is wrong.
inline constexpr int kNameAttempts = 100;

// Six random letters and digits, different for each call.
[[nodiscard]] std::string randomSuffix();

// ".NAME.zemb-tmp-XXXXXX", NAME shortened where the whole would be longer
// than a file name may be. A name only: it is always used in its folder.
[[nodiscard]] std::string temporaryName(const std::string& name);

// While it lives, the file `name` in the folder `folder` (a descriptor the
// caller keeps open) is removed if SIGINT, SIGTERM or SIGHUP ends the
// process; the signal then has its usual effect. A signal whose action is
// not the default one (ignored, as under nohup, or caught by the program) is
// left as it is.
class SignalCleanup {
public:
    SignalCleanup(int folder, const std::string& name) noexcept;
    SignalCleanup(const SignalCleanup&) = delete;
    SignalCleanup& operator=(const SignalCleanup&) = delete;
    ~SignalCleanup();

private:
    int slot_ = -1;  // -1: no room was left (see the source)
};

}  // namespace zemb::platform::detail
