// Pipes as the tests use them: one that nobody reads, filled up, and a
// descriptor read to its end.
#pragma once

#include <string>

namespace zemb::testing {

// A pipe that nobody reads, full: its buffer cut to a page and filled with
// dots until one more write would wait. Its write end blocks again, as a
// console does. Both ends are closed on exec; a test hands the write end on
// (dup2, a console of the descriptor) and reads the rest with readAll().
class FullPipe {
public:
    FullPipe();
    FullPipe(const FullPipe&) = delete;
    FullPipe& operator=(const FullPipe&) = delete;
    ~FullPipe();

    [[nodiscard]] int readEnd() const { return read_; }
    [[nodiscard]] int writeEnd() const { return write_; }
    // What fills it.
    [[nodiscard]] const std::string& filler() const { return filler_; }

    // Closes the write end (once a copy of it went where the test needs it).
    void closeWriteEnd();
    // Closes the write end and reads the pipe to its end.
    [[nodiscard]] std::string readAll();

private:
    int read_ = -1;
    int write_ = -1;
    std::string filler_;
};

// What the descriptor gives until its end (or an error other than EINTR).
[[nodiscard]] std::string readAll(int fd);

}  // namespace zemb::testing
