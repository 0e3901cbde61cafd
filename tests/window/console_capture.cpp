/*
 * Puts unlinked temporary files behind descriptors 1 and 2 and reads them back through /proc,
 * keeping one offset per stream. startConsoleCapture must come first: it sets the paths the
 * readers open.
 */
#include "console_capture.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace zemb::test {

namespace {

struct Caught {
    std::string path;
    std::size_t offset = 0;
};

Caught caughtOutput;
Caught caughtErrors;

std::string redirect(int fd) {
    char path[] = "/tmp/zemb-window-test-XXXXXX";
    const int file = ::mkstemp(path);
    if (file < 0 || ::dup2(file, fd) < 0) {
        std::perror("console capture");
        std::exit(2);
    }
    ::close(file);
    ::unlink(path);
    // The file lives on through the descriptor; read it through /proc.
    return "/proc/self/fd/" + std::to_string(fd);
}

std::string readFrom(const Caught& caught, std::size_t offset) {
    // A fresh open has its own file position, so reading leaves the program's write position
    // alone.
    std::ifstream in(caught.path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string takeNew(Caught& caught) {
    std::fflush(nullptr);
    std::string text = readFrom(caught, caught.offset);
    // With 120 bytes taken and 30 new ones, this moves from 120 to 150.
    caught.offset += text.size();
    return text;
}

}  // namespace

int startConsoleCapture() {
    const int log = ::dup(STDOUT_FILENO);
    // Text buffered earlier would otherwise land in the capture file.
    std::fflush(nullptr);
    caughtOutput.path = redirect(STDOUT_FILENO);
    caughtErrors.path = redirect(STDERR_FILENO);
    return log;
}

std::string newOutput() {
    return takeNew(caughtOutput);
}
std::string newErrors() {
    return takeNew(caughtErrors);
}
std::string allOutput() {
    // Leaves the offset alone, so newOutput still returns its share.
    return readFrom(caughtOutput, 0);
}
std::string allErrors() {
    return readFrom(caughtErrors, 0);
}

}  // namespace zemb::test
