// Signals placed exactly at the system calls of a real run (strace's fault
// injection), on the test's own filesystem and on a FUSE mount without
// unnamed files: whichever signal ends the run wherever it lands, no file is
// left behind, and the output is the old one byte for byte or the complete
// new one.
//
// By default, every signal goes at the calls that make or name a file and at
// the call after each, and on the test's own filesystem one signal (taking
// turns) at every other call too. Built with ZEMB_FULL_SWEEP, every signal
// goes at every call, for an output replaced in place and for a spooled one.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>

#include "attacks.hpp"

namespace zemb::robustness {
namespace {

// Signals whose default action ends the process, placed at every call:
// those of a terminal, a timer and a closed pipe. The program holds every
// ending signal off alike while it makes a file; each of the whole set
// (attacks::endingSignals()) is tried once, just before the rename, below.
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2,
                                  SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGPIPE};

const char* signalName(int signal) {
    switch (signal) {
        case SIGHUP:
            return "HUP";
        case SIGINT:
            return "INT";
        case SIGQUIT:
            return "QUIT";
        case SIGTERM:
            return "TERM";
        case SIGUSR1:
            return "USR1";
        case SIGUSR2:
            return "USR2";
        case SIGALRM:
            return "ALRM";
        case SIGVTALRM:
            return "VTALRM";
        case SIGPROF:
            return "PROF";
        case SIGXCPU:
            return "XCPU";
        case SIGPIPE:
            return "PIPE";
        default:
            return "?";
    }
}

const GeneratedExport& signalExport() {
    static const GeneratedExport e = generateExport(400, "P");
    return e;
}

const std::string kOld = "old output\tkept\n";

// One place: the Nth call of a system call in its thread.
struct Place {
    std::string call;
    int nth = 0;
    bool makesOrNames = false;  // makes or names a file, or comes just after one that does
    friend bool operator<(const Place& a, const Place& b) { return std::tie(a.call, a.nth) < std::tie(b.call, b.nth); }
};

bool makesOrNamesAFile(const std::string& call, const std::string& args) {
    if (call == "openat" || call == "open") {
        return args.find("O_CREAT") != std::string::npos || args.find("O_TMPFILE") != std::string::npos;
    }
    return call == "linkat" || call == "link" || call.starts_with("rename") || call == "unlinkat" || call == "mkdirat";
}

// The scratch layout of one configuration, and what a run there is.
struct Setting {
    std::string folder;  // where the output is, and nothing else
    std::string input;   // outside `folder`
    std::string output;  // a file in `folder`, or a device
    std::string spool;   // the temporary folder (TMPDIR), empty

    void reset() const {
        if (output.starts_with(folder)) {
            writeFile(output, kOld);
        }
    }

    // Checks what a run left; `what` names the placement.
    void check(const std::string& what) const {
        if (output.starts_with(folder)) {
            EXPECT_EQ(attacks::allNames(folder), std::vector<std::string>{"out.tsv"}) << what << ": a file was left";
            const std::string now = readFile(output);
            EXPECT_TRUE(now == kOld || now == signalExport().converted)
                << what << ": the output is neither the old one nor the new one (" << now.size() << " bytes)";
        }
        std::vector<std::string> spooled = attacks::allNames(spool);
        std::erase_if(spooled, [](const std::string& name) {
            return testing::kThreadSanitizer && name.starts_with("tsan.rodata.");  // the sanitizer's, not ours
        });
        EXPECT_EQ(spooled, std::vector<std::string>{}) << what << ": a spool was left";
    }

    [[nodiscard]] std::vector<std::string> command(std::vector<std::string> strace) const {
        strace.insert(strace.end(), {"-f", "-qq"});
        return attacks::traced(std::move(strace), {ZEMB_CLI_PATH, "--no-table", input, "-o", output});
    }

    [[nodiscard]] ProcessOptions options() const {
        ProcessOptions options;
        const std::string tmp = spool;
        options.beforeExec = [tmp] {
            const rlimit noCore{0, 0};
            ::setrlimit(RLIMIT_CORE, &noCore);  // QUIT and XCPU leave no core file here
            ::setenv("TMPDIR", tmp.c_str(), 1);
        };
        options.timeout = std::chrono::seconds(60);
        return options;
    }
};

// The places of a whole run, found by tracing one.
std::vector<Place> placesOf(const Setting& s, const std::string& log) {
    s.reset();
    const ProcessResult r = runProgram(s.command({"-o", log}), s.options());
    EXPECT_TRUE(r.exitedWith(0)) << r.err;
    static const std::regex call(R"(^(\d+)\s+([a-z0-9_]+)\((.*)$)");
    std::map<std::pair<std::string, std::string>, int> seen;  // (thread, call) -> how many so far
    std::set<Place> places;
    bool afterOne = false;
    for (const std::string& line : attacks::linesOf(log)) {
        std::smatch m;
        if (!std::regex_match(line, m, call)) {
            continue;  // a resumed call, a signal, an exit
        }
        const int nth = ++seen[{m[1], m[2]}];
        const bool marks = makesOrNamesAFile(m[2], m[3]);
        Place place{m[2], nth, marks || afterOne};
        afterOne = marks;
        auto [at, inserted] = places.insert(place);
        if (!inserted && place.makesOrNames && !at->makesOrNames) {
            places.erase(at);
            places.insert(place);
        }
    }
    fs::remove(log);
    s.check("a run without a signal");
    return {places.begin(), places.end()};
}

enum class Sweep {
    creation,  // every signal at the calls that make or name a file, and the call after each
    sample,    // those, and one signal in turn at every other call
    full,      // every signal at every call
};

// Places the signals and checks each run; returns how many runs it made.
int placeSignals(const Setting& s, Sweep sweep) {
    const std::vector<Place> places = placesOf(s, s.folder + "/../trace.log");
    EXPECT_GT(places.size(), 20U) << "the trace of a run was not read";
    int runs = 0;
    std::size_t turn = 0;
    for (const Place& place : places) {
        std::vector<int> signals;
        if (sweep == Sweep::full || place.makesOrNames) {
            signals.assign(std::begin(kEndingSignals), std::end(kEndingSignals));
        } else if (sweep == Sweep::sample) {
            signals.push_back(kEndingSignals[turn++ % std::size(kEndingSignals)]);
        }
        for (const int signal : signals) {
            s.reset();
            const std::string inject =
                "inject=" + place.call + ":signal=" + signalName(signal) + ":when=" + std::to_string(place.nth);
            const ProcessResult r =
                runProgram(s.command({"-o", "/dev/null", "-e", "trace=" + place.call, "-e", inject}), s.options());
            ++runs;
            s.check(std::string("SIG") + signalName(signal) + " at " + place.call + " #" + std::to_string(place.nth) +
                    " (" + r.err + ")");
            if (::testing::Test::HasFailure()) {
                return runs;  // one placement's report is enough to read
            }
        }
    }
    return runs;
}

#ifdef ZEMB_FULL_SWEEP
constexpr bool kEverywhere = true;
#else
constexpr bool kEverywhere = false;
#endif
// The test's own filesystem gets the sample by default; the others, whose
// calls differ only where files are made, the calls that make them. Under a
// sanitizer, whose runtime adds hundreds of calls of its own (its shadow
// memory, its threads), the main filesystem gets the calls that make files
// too: the sample at every other call is the plain and portable builds' job.
constexpr Sweep kMain = kEverywhere ? Sweep::full : testing::kShadowMemory ? Sweep::creation : Sweep::sample;
constexpr Sweep kOthers = kEverywhere ? Sweep::full : Sweep::creation;

Setting settingIn(const std::string& scratch, const std::string& folder, const std::string& output) {
    fs::create_directory(scratch + "/spool");
    writeFile(scratch + "/in.tsv", signalExport().input);
    return {folder, scratch + "/in.tsv", output, scratch + "/spool"};
}

TEST(PlacedSignals, LeaveNothingBehind) {
    NEED_STRACE();
    TempDir dir;
    fs::create_directory(dir / "out");
    const Setting s = settingIn(dir.path(), dir / "out", dir / "out/out.tsv");
    const int runs = placeSignals(s, kMain);
    std::cout << "runs with a placed signal: " << runs << "\n";
}

TEST(PlacedSignals, LeaveNothingBehindWithNamedTemporaries) {
    NEED_STRACE();
    TempDir dir;
    attacks::FuseMount mount(dir.path());
    NEED_FUSE(mount);
    fs::create_directory(mount / "out");
    fs::create_directory(mount / "spool");
    const Setting s{mount / "out", dir / "in.tsv", mount / "out/out.tsv", mount / "spool"};
    writeFile(s.input, signalExport().input);
    const int runs = placeSignals(s, kOthers);
    std::cout << "runs with a placed signal: " << runs << "\n";
}

// An output written in place: its spool, named on FUSE (and, in the full
// sweep, unnamed where the system allows).
TEST(PlacedSignals, LeaveNoSpoolBehind) {
    NEED_STRACE();
    TempDir dir;
    attacks::FuseMount mount(dir.path());
    fs::create_directory(dir / "out");
    std::vector<Setting> settings;
    if (kEverywhere) {
        settings.push_back(settingIn(dir.path(), dir / "out", "/dev/null"));
    } else {
        writeFile(dir / "in.tsv", signalExport().input);
    }
    if (mount.unusable().empty()) {
        fs::create_directory(mount / "spool");
        settings.push_back({dir / "out", dir / "in.tsv", "/dev/null", mount / "spool"});
    } else {
        std::cout << "the spool on FUSE is not tried: " << mount.unusable() << "\n";
    }
    for (const Setting& s : settings) {
        const int runs = placeSignals(s, kOthers);
        std::cout << "runs with a placed signal: " << runs << "\n";
    }
}

// Every signal whose default action ends the process, the real-time ones and
// those that leave a core included, as the unnamed temporary gets its name
// just before the rename: the complete new content has a name then, which
// the signal removes before it has its usual effect.
TEST(PlacedSignals, EveryEndingSignalJustBeforeTheRename) {
    if (!kUnnamedTemporaries) {
        GTEST_SKIP() << "skipped: the portable build names its temporaries from the start, where "
                        "NamedTemporaries.ArePrivateUntilCompleteAndGoneAfterASignal tries every signal";
    }
    NEED_STRACE();
    TempDir dir;
    fs::create_directory(dir / "out");
    writeFile(dir / "in.tsv", signalExport().input);
    ProcessOptions options;
    options.beforeExec = [] {
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
    };
    for (const int signal : attacks::endingSignals()) {
        if (testing::caughtBySanitizer(signal)) {
            continue;
        }
        const std::string name = attacks::signalName(signal);
        writeFile(dir / "out/out.tsv", kOld);
        const ProcessResult r =
            runProgram(attacks::traced({"-f", "-qq", "-o", "/dev/null", "-e", "trace=linkat", "-e",
                                        "inject=linkat:signal=" + std::to_string(signal) + ":when=1"},
                                       {ZEMB_CLI_PATH, "--no-table", dir / "in.tsv", "-o", dir / "out/out.tsv"}),
                       options);
        EXPECT_EQ(r.signal, signal) << name << " did not end the run: " << r.status << " " << r.err;
        EXPECT_EQ(attacks::allNames(dir / "out"), std::vector<std::string>{"out.tsv"}) << name << " left a file";
        EXPECT_EQ(readFile(dir / "out/out.tsv"), kOld) << name;
    }
}

}  // namespace
}  // namespace zemb::robustness
