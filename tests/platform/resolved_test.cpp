// What the file layer found when it opened a path, as its inputs and outputs
// answer later questions: the output's writesTo(), the input's size() and
// readsFrom(). Nothing is committed here: an output let go of writes nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "temp_dir.hpp"
#include "zemb/platform/files.hpp"
#include "zemb/platform/standard_streams.hpp"

namespace zemb::platform {
namespace {

using testing::TempDir;
using testing::writeFile;

// The kernel's own links to descriptors (/proc/self/fd/N): not in the
// portable build, which knows /dev/fd alone, as systems without /proc do.
#ifdef ZEMB_PORTABLE_FILES
constexpr bool kKernelLinks = false;
#else
constexpr bool kKernelLinks = true;
#endif

// Descriptor `fd` on `path` until the end of the scope, as a shell's
// redirection would have put it there; then what was there before.
class Redirected {
public:
    Redirected(int fd, const std::string& path, int flags) : fd_(fd), saved_(::dup(fd)) {
        const int opened = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
        EXPECT_GE(opened, 0) << path;
        ::dup2(opened, fd_);
        ::close(opened);
    }
    Redirected(const Redirected&) = delete;
    Redirected& operator=(const Redirected&) = delete;
    ~Redirected() {
        ::dup2(saved_, fd_);
        ::close(saved_);
    }

private:
    int fd_;
    int saved_;
};

// However standard output is spelled, the output says it is descriptor 1;
// other files and devices are files reached by name.
TEST(ResolvedOutput, SaysWhichDescriptorItIs) {
    TempDir dir;
    std::filesystem::create_symlink("/dev/stdout", dir / "my-stdout");
    std::vector<std::string> names{"/dev/stdout", "/dev//stdout", "/dev/fd/1", "/dev/fd/../fd/1", dir / "my-stdout"};
    if (kKernelLinks) {
        names.insert(names.end(), {"/proc/self/fd/1", "/proc/thread-self/fd/1"});
    }
    for (const std::string& name : names) {
        EXPECT_EQ(files().replace(name)->writesTo().descriptor, STDOUT_FILENO) << name;
    }
    EXPECT_EQ(files().replace("/dev/stderr")->writesTo().descriptor, STDERR_FILENO);
    EXPECT_EQ(standardOutput()->writesTo().descriptor, STDOUT_FILENO);
    for (const std::string& name : {std::string("/dev/null"), dir / "new.tsv"}) {
        EXPECT_EQ(files().replace(name)->writesTo().descriptor, -1) << name;
    }
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"my-stdout"});
}

// The file that standard error is open on, by any name: its descriptor, or
// the file that "2>" opened, reached by its path.
TEST(ResolvedOutput, KnowsTheFileOfStandardError) {
    TempDir dir;
    writeFile(dir / "other.log", "");
    writeFile(dir / "err.log", "");
    std::filesystem::create_symlink("err.log", dir / "link");
    const Redirected err(STDERR_FILENO, dir / "err.log", O_WRONLY | O_APPEND);
    std::vector<std::string> names{"/dev/stderr", "/dev/fd/2", "/dev//stderr", dir / "err.log", dir / "link"};
    if (kKernelLinks) {
        names.emplace_back("/proc/self/fd/2");
    }
    for (const std::string& name : names) {
        EXPECT_TRUE(files().replace(name)->writesTo().standardErrorsFile) << name;
    }
    for (const std::string& name : {dir / "other.log", dir / "missing.log"}) {
        EXPECT_FALSE(files().replace(name)->writesTo().standardErrorsFile) << name;
    }
    EXPECT_FALSE(standardOutput()->writesTo().standardErrorsFile);
}

// An input's size is the regular file's, from the open; a pipe has none. It
// says which of the process's descriptors it reads, when its path named one.
TEST(ResolvedInput, KnowsItsSizeAndItsDescriptor) {
    TempDir dir;
    writeFile(dir / "in.tsv", "12345");
    const auto file = files().open(dir / "in.tsv");
    EXPECT_EQ(file->size(), 5U);
    EXPECT_EQ(file->readsFrom(), -1);

    int pipe[2] = {-1, -1};
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    const std::string number = std::to_string(pipe[0]);
    std::filesystem::create_symlink("/dev/fd/" + number, dir / "link");
    std::vector<std::string> names{"/dev/fd/" + number, "/dev/fd/./" + number, dir / "link"};
    if (kKernelLinks) {
        names.push_back("/proc/self/fd/" + number);
    }
    for (const std::string& name : names) {
        const auto piped = files().open(name);
        EXPECT_EQ(piped->readsFrom(), pipe[0]) << name;
        EXPECT_EQ(piped->size(), std::nullopt) << name;
    }
    ::close(pipe[0]);
    ::close(pipe[1]);

    const Redirected in(STDIN_FILENO, dir / "in.tsv", O_RDONLY);
    const auto standard = standardInput();
    EXPECT_EQ(standard->size(), 5U);
    EXPECT_EQ(standard->readsFrom(), STDIN_FILENO);
}

// What the program itself writes is no input, however it is named: refused
// before anything is opened.
TEST(ResolvedInput, RefusesTheProgramsOwnOutputs) {
    TempDir dir;
    std::filesystem::create_symlink("/dev/stderr", dir / "link");
    struct Case {
        std::string name;
        const char* why;
    };
    std::vector<Case> cases{{"/dev/stdout", "standard output"},    {"/dev/fd/1", "standard output"},
                            {"/dev//stdout", "standard output"},   {"/dev/stderr", "standard error"},
                            {"/dev/fd/../fd/2", "standard error"}, {dir / "link", "standard error"}};
    if (kKernelLinks) {
        cases.push_back({"/proc/self/fd/1", "standard output"});
    }
    for (const Case& c : cases) {
        try {
            static_cast<void>(files().open(c.name));
            ADD_FAILURE() << c.name << ": opened";
        } catch (const patch::Error& e) {
            EXPECT_EQ(std::string(e.what()),
                      "cannot read " + patch::quotedPath(c.name) + ": it is the program's " + c.why)
                << c.name;
        }
    }
}

// A folder is no input and no output, however the walk arrives at it: a
// name (or a link to one), a descriptor named so or reached by the walk, an
// object of a procfs link.
TEST(Resolved, RefusesAFolderHoweverItIsReached) {
    TempDir dir;
    std::filesystem::create_directory(dir / "folder");
    std::filesystem::create_symlink("folder", dir / "link");
    const int fd = ::open((dir / "folder").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string number = std::to_string(fd);
    std::vector<std::string> names{dir / "folder", dir / "link", "/dev/fd/" + number, "/dev/fd/./" + number};
    if (kKernelLinks) {
        names.insert(names.end(), {"/proc/self/fd/" + number, "/proc/self/cwd"});
    }
    for (const std::string& name : names) {
        for (const bool reading : {true, false}) {
            const std::string verb = reading ? "read" : "write";
            try {
                if (reading) {
                    static_cast<void>(files().open(name));
                } else {
                    static_cast<void>(files().replace(name));
                }
                ADD_FAILURE() << name << ": opened to " << verb;
            } catch (const patch::Error& e) {
                EXPECT_EQ(std::string(e.what()), "cannot " + verb + " " + patch::quotedPath(name) + ": Is a directory");
            }
        }
    }
    ::close(fd);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"folder", "link"}));
}

}  // namespace
}  // namespace zemb::platform
