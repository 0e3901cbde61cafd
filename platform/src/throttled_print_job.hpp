// One text of the throttled print on its way to a console, as its queue,
// its thread and its streams share it.
#pragma once

#include <cstddef>
#include <deque>
#include <string>

#include "zemb/platform/throttled_print.hpp"

namespace zemb::platform {

// One text on its way to a console.
struct ThrottledPrint::Stream::Job {
    Channel channel = Channel::output;
    Describe failure;  // how a failed write of it is reported
    std::deque<std::string> pieces;
    std::size_t offset = 0;   // bytes of pieces.front() already written
    std::size_t waiting = 0;  // bytes not yet written
    bool queued = false;      // in the print's queue
    bool closed = false;      // no more pieces will come
    bool dropped = false;     // pieces are thrown away
};

}  // namespace zemb::platform
