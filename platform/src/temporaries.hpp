// Named temporary files that a signal must not leave behind.
#pragma once

#include <string>

namespace zemb::platform::detail {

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
