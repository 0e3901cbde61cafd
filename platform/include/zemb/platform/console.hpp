// Console output of the window: a plain print for single lines and a
// throttled debug print for long text such as the console table.
#pragma once

#include <QObject>
#include <QTimer>
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

#include "zemb/patch.hpp"

namespace zemb::platform {

// Writes `line` and a line break to standard output at once. A failed write
// is dropped: a console line is never worth stopping the program for.
void plainPrint(std::string_view line);

// Cuts each text at every "\n" and prints the pieces as lines, in order and
// unwrapped. Long output leaves in bursts of at most `burstBytes` bytes, one
// burst per turn of the event loop, so the window keeps answering while a
// large table drains. Texts never interleave: a text is queued whole behind
// the texts before it. What is still queued when the print is destroyed is
// written out then, so nothing is lost at exit.
class ThrottledPrint final : public QObject {
public:
    static constexpr std::size_t kBurstBytes = std::size_t{64} << 10;

    explicit ThrottledPrint(patch::ByteSink& sink, std::size_t burstBytes = kBurstBytes, QObject* parent = nullptr);
    ThrottledPrint(const ThrottledPrint&) = delete;
    ThrottledPrint& operator=(const ThrottledPrint&) = delete;
    ~ThrottledPrint() override;

    // Queues `text` and writes its first burst now when nothing is waiting.
    void print(std::string text);
    // Writes everything that is queued.
    void flush();
    [[nodiscard]] bool idle() const noexcept { return queue_.empty(); }

private:
    struct Pending {
        std::string text;
        std::size_t offset = 0;
    };

    void burst();
    // Writes up to `budget` bytes of the queue; returns false on a failed write.
    bool write(std::size_t budget);

    patch::ByteSink& sink_;
    std::size_t burstBytes_;
    std::deque<Pending> queue_;
    QTimer timer_;
};

// The process's throttled debug print to standard output. Made on first use
// and owned by the application object, so queued output is written at exit.
void debugPrint(std::string text);

}  // namespace zemb::platform
