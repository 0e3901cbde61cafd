#include "throttled_print_job.hpp"

#include <string_view>

namespace zemb::console {

std::string ThrottledPrint::Stream::Job::takeBurst(std::size_t budget) {
    std::string bytes;
    while (budget > 0 && !pieces.empty()) {
        const std::string& piece = pieces.front();
        const std::size_t left = piece.size() - offset;
        std::size_t take = left;
        if (take > budget) {
            // End the burst at a line break where one is in reach, so a
            // burst does not stop in the middle of a line needlessly.
            const std::size_t lastBreak = std::string_view(piece).substr(offset, budget).rfind('\n');
            take = lastBreak != std::string_view::npos ? lastBreak + 1 : (bytes.empty() ? budget : 0);
            if (take == 0) {
                break;
            }
        }
        bytes.append(piece, offset, take);
        offset += take;
        waiting -= take;
        budget -= take;
        if (offset == piece.size()) {
            pieces.pop_front();
            offset = 0;
        }
    }
    return bytes;
}

void ThrottledPrint::Stream::Job::drop() noexcept {
    dropped = true;
    pieces.clear();
    waiting = 0;
}

std::string ThrottledPrint::Stream::Job::describe(const std::exception_ptr& cause) const {
    try {
        return failure ? failure(cause) : patch::errorMessage(cause);
    } catch (...) {
        return patch::errorMessage(cause);
    }
}

}  // namespace zemb::console
