// The errors of the API, and how a report shows them.
#include <new>
#include <string>
#include <system_error>
#include <utility>

#include "errors.hpp"
#include "zemb/patch.hpp"

namespace zemb::patch {

// Builds the texts of the API's errors and turns a held exception back into text. Both forms of
// cannot() end in the one that takes a reason, while located() puts a place before the message.
// TablePrintError takes its cause's text from errorMessage(). The builders return their Error and
// leave the throw to the caller.
InvalidArgument::InvalidArgument(std::string name, std::string message)
    : Error("Invalid argument (" + name + "): " + message), name_(std::move(name)), message_(std::move(message)) {}

// The base is built before cause_, so the message reads the cause before it is moved away.
TablePrintError::TablePrintError(const std::string& outputPath, std::exception_ptr cause)
    : Error(shownPath(outputPath) + ": written, but the table was not printed: " + errorMessage(cause)),
      cause_(std::move(cause)) {}

Error cannot(std::string_view step, std::string_view subject, std::error_code code) {
    return cannot(step, subject, code.message(), code);
}

Error cannot(std::string_view step, std::string_view subject, std::string_view reason, std::error_code code) {
    std::string message;
    message.reserve(7 + step.size() + 1 + subject.size() + 2 + reason.size());
    message.append("cannot ").append(step).append(" ").append(subject).append(": ").append(reason);
    return Error(message, code);
}

namespace detail {

Error located(const Place& place, std::string_view what) {
    std::string message(place.input);
    if (place.line != 0) {
        message.append(":").append(std::to_string(place.line));
        if (place.column != 0) {
            message.append(":").append(std::to_string(place.column));
        }
    }
    message.append(": ").append(what);
    return Error(message);
}

Error outOfMemory(std::string_view quotedInput, std::uint64_t line) {
    return cannot("convert", quotedInput, "out of memory at line " + std::to_string(line));
}

}  // namespace detail

std::string errorMessage(const std::exception_ptr& error) {
    std::string text;
    // Rethrowing reveals the type; bad_alloc and system_error must be caught before their base,
    // std::exception.
    try {
        if (error) {
            std::rethrow_exception(error);
        }
    } catch (const Error& e) {
        text = e.what();
    } catch (const std::bad_alloc&) {
        text = "out of memory";
    } catch (const std::system_error& e) {
        // Threads are what the system can refuse a run here.
        text = "cannot start a thread: " + e.code().message();
    } catch (const std::exception& e) {
        text = e.what();
    } catch (...) {
    }
    // Still empty for a null pointer, a thrown type not named above or an empty what().
    return text.empty() ? "unknown error" : text;
}

}  // namespace zemb::patch
