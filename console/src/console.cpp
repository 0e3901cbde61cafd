// The process's console: its standard output and standard error, written
// through a throttled print while a console lives, else at once.
#include "zemb/console/console.hpp"

#include <unistd.h>

#include <mutex>
#include <utility>

#include "zemb/platform/error_report.hpp"

namespace zemb::console {

struct Console::State {
    explicit State(std::string name) : program(std::move(name)), print(output, errors, program) {}

    std::string program;
    DescriptorConsole output{STDOUT_FILENO, "standard output"};
    DescriptorConsole errors{STDERR_FILENO, "standard error"};
    ThrottledPrint print;
};

namespace {

std::mutex currentMutex;
std::shared_ptr<Console::State> currentState;  // NOLINT(cert-err58-cpp): a null shared_ptr throws nothing

// The name that main gave the last console; reports made when no console
// lives (after its end) still carry it.
std::string& programName() {
    static std::string name;
    return name;
}

std::shared_ptr<Console::State> current() {
    const std::lock_guard lock(currentMutex);
    return currentState;
}

std::string lastProgramName() {
    const std::lock_guard lock(currentMutex);
    return programName();
}

// Opens its stream at the first byte, so a run that prints nothing takes no
// place in the queue. Keeps the console's state alive while it is in use.
class LazyStream final : public patch::ByteSink {
public:
    LazyStream(std::shared_ptr<Console::State> console, ThrottledPrint::Describe failure)
        : console_(std::move(console)), failure_(std::move(failure)) {}
    void write(std::string_view bytes) override {
        if (bytes.empty()) {
            return;
        }
        if (!stream_) {
            stream_ = console_->print.open(ThrottledPrint::Channel::output, std::move(failure_));
        }
        stream_->write(bytes);
    }

private:
    std::shared_ptr<Console::State> console_;  // declared first: it outlives the stream
    ThrottledPrint::Describe failure_;
    std::unique_ptr<ThrottledPrint::Stream> stream_;
};

}  // namespace

Console::Console(std::string program) : state_(std::make_shared<State>(std::move(program))) {
    const std::lock_guard lock(currentMutex);
    if (currentState) {
        throw patch::Error("the process has a console already");
    }
    currentState = state_;
    programName() = state_->program;
}

Console::~Console() {
    stop(std::chrono::steady_clock::now() + ThrottledPrint::kFinalWait);
    const std::lock_guard lock(currentMutex);
    if (currentState == state_) {
        currentState.reset();
    }
}

ThrottledPrint& Console::print() const {
    return state_->print;
}

bool Console::stop(std::chrono::steady_clock::time_point deadline) {
    return state_->print.stop(deadline);
}

void plainPrint(std::string_view line) {
    std::string text;
    text.reserve(line.size() + 1);
    text.append(line);
    text.push_back('\n');
    if (const auto console = current()) {
        console->print.print(std::move(text));
        return;
    }
    try {
        DescriptorConsole(STDOUT_FILENO, "standard output").write(text);
    } catch (const std::exception&) {
        // Nowhere left to say it.
    }
}

std::unique_ptr<patch::ByteSink> tableStream(ThrottledPrint::Describe failure) {
    if (auto console = current()) {
        return std::make_unique<LazyStream>(std::move(console), std::move(failure));
    }
    return std::make_unique<DescriptorConsole>(STDOUT_FILENO, "standard output");
}

void errorPrint(std::string text) noexcept {
    try {
        if (const auto console = current()) {
            console->print.print(std::move(text), ThrottledPrint::Channel::errors);
            return;
        }
        DescriptorConsole(STDERR_FILENO, "standard error").write(text);
    } catch (...) {
        // Nowhere left to say it.
    }
}

void reportOnConsole(std::string_view message) noexcept {
    try {
        if (const auto console = current()) {
            console->print.print(platform::errorLine(console->program, message), ThrottledPrint::Channel::errors);
            return;
        }
        DescriptorConsole errors(STDERR_FILENO, "standard error");
        const std::string program = lastProgramName();
        if (program.empty()) {
            errors.write(platform::oneLine(message) + "\n");  // no name was ever given
            return;
        }
        platform::reportError(errors, program, message);
    } catch (...) {
        // Nowhere left to say it.
    }
}

}  // namespace zemb::console
