// One text of the throttled print on its way to a console, as its queue,
// its thread and its streams share it.
#pragma once

#include <cstddef>
#include <deque>
#include <exception>
#include <string>

#include "zemb/console/throttled_print.hpp"

namespace zemb::console {

// One text on its way to a console. The print's lock guards it.
struct ThrottledPrint::Stream::Job {
    Channel channel = Channel::output;
    Describe failure;  // how a failed write of it is reported
    std::deque<std::string> pieces;
    std::size_t offset = 0;   // bytes of pieces.front() already written
    std::size_t waiting = 0;  // bytes not yet written
    bool queued = false;      // in the print's queue
    bool closed = false;      // no more pieces will come
    bool dropped = false;     // pieces are thrown away

    // Takes the next burst off the pieces: at most `budget` bytes, ending at
    // a line break where one is in reach. Empty when nothing is waiting.
    [[nodiscard]] std::string takeBurst(std::size_t budget);
    // Throws the pieces away; what is written to the stream later is too.
    void drop() noexcept;
    // The report of a failed write of it: failure(cause), or the cause's
    // own message when it has no failure report or that throws.
    [[nodiscard]] std::string describe(const std::exception_ptr& cause) const;
};

}  // namespace zemb::console
