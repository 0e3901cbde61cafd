// The report of an error, the same from the window and the command line: one
// line on standard error, the program's name and then the message.
#pragma once

#include <string>
#include <string_view>

#include "zemb/patch.hpp"

namespace zemb::platform {

// `text` on one line: each line break or other control character (C0 and
// C1 controls, DEL, the Unicode line and paragraph separators) becomes a
// space, so that a message can neither start a line of its own nor move the
// cursor of a terminal. Everything else, bytes that are not UTF-8 included,
// is kept as it is.
[[nodiscard]] std::string oneLine(std::string_view text);

// "<program>: <message>" on one line, and a line break. The message of an
// exception is patch::errorMessage().
[[nodiscard]] std::string errorLine(std::string_view program, std::string_view message);

// Writes errorLine(program, message) to `errors` in one write. A failed
// write is dropped: there is nowhere left to say it.
void reportError(patch::ByteSink& errors, std::string_view program, std::string_view message) noexcept;

}  // namespace zemb::platform
