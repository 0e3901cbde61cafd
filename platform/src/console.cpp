#include "zemb/platform/console.hpp"

#include <unistd.h>

#include <QCoreApplication>
#include <QPointer>
#include <cstring>
#include <exception>
#include <utility>

#include "zemb/platform/stdout_sink.hpp"
#include "zemb/platform/unhandled_error.hpp"

namespace zemb::platform {

namespace {

DescriptorSink& standardOutput() {
    static DescriptorSink sink(STDOUT_FILENO, "standard output");
    return sink;
}

}  // namespace

void plainPrint(std::string_view line) {
    std::string text;
    text.reserve(line.size() + 1);
    text.append(line);
    text.push_back('\n');
    try {
        standardOutput().write(text);
    } catch (const std::exception&) {
        // Nowhere left to say it.
    }
}

ThrottledPrint::ThrottledPrint(patch::ByteSink& sink, std::size_t burstBytes, QObject* parent)
    : QObject(parent), sink_(sink), burstBytes_(burstBytes == 0 ? 1 : burstBytes) {
    // A zero interval fires once per turn of the event loop.
    timer_.setInterval(0);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { burst(); });
}

ThrottledPrint::~ThrottledPrint() {
    flush();
}

void ThrottledPrint::print(std::string text) {
    const bool wasIdle = queue_.empty();
    queue_.push_back(Pending{std::move(text)});
    if (wasIdle) {
        burst();
    }
}

void ThrottledPrint::flush() {
    timer_.stop();
    while (!queue_.empty()) {
        if (!write(burstBytes_)) {
            return;
        }
    }
}

void ThrottledPrint::burst() {
    if (!write(burstBytes_)) {
        return;
    }
    if (queue_.empty()) {
        timer_.stop();
    } else if (!timer_.isActive()) {
        timer_.start();
    }
}

bool ThrottledPrint::write(std::size_t budget) {
    try {
        while (budget > 0 && !queue_.empty()) {
            Pending& front = queue_.front();
            const std::size_t left = front.text.size() - front.offset;
            if (left == 0) {
                // Every piece, the last one included, ends its line.
                sink_.write("\n");
                --budget;
                queue_.pop_front();
                continue;
            }
            std::size_t take = left;
            if (take > budget) {
                // End the burst at a line break where one is in reach, so a
                // burst does not stop in the middle of a line needlessly.
                const char* begin = front.text.data() + front.offset;
                const void* lastBreak = ::memrchr(begin, '\n', budget);
                take = lastBreak != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lastBreak) - begin) + 1
                                            : budget;
            }
            sink_.write(std::string_view(front.text).substr(front.offset, take));
            front.offset += take;
            budget -= take;
            if (take < left) {
                return true;  // this burst is spent
            }
        }
        return true;
    } catch (...) {
        // The console is gone: what is queued cannot be written anywhere.
        queue_.clear();
        timer_.stop();
        reportUnhandledError(std::current_exception());
        return false;
    }
}

void debugPrint(std::string text) {
    static QPointer<ThrottledPrint> print;
    if (print.isNull()) {
        print = new ThrottledPrint(standardOutput(), ThrottledPrint::kBurstBytes, QCoreApplication::instance());
    }
    print->print(std::move(text));
}

}  // namespace zemb::platform
