// The console table on a terminal: control characters of the cells shown as
// visible characters of the same width, so that an export cannot steer the
// terminal and the columns stay aligned.
#pragma once

#include <string>
#include <string_view>

#include "zemb/patch.hpp"

namespace zemb::patch::detail {

// Passes the table on to `out` with every C0 control character but the line
// break as U+2400 plus its code, DEL as U+2421 and every C1 control
// character (U+0080 to U+009F) as U+FFFD. Each takes one UTF-16 code unit
// before and after, which is what the columns are measured in.
class VisibleControls final : public ByteSink {
public:
    explicit VisibleControls(ByteSink& out) : out_(out) {}
    void write(std::string_view bytes) override;
    // Passes on a lead byte held back at the end of the last write.
    void finish();

private:
    ByteSink& out_;
    std::string shown_;
    bool heldLead_ = false;  // the last write ended with 0xC2, the lead byte of a C1 character
};

}  // namespace zemb::patch::detail
