// The case of a parameterised test, known by its name: gtest shows the name
// (in test names and in its list of tests) and never the bytes of the rest,
// so the names stay the same from build to build.
#pragma once

#include <ostream>
#include <string>

namespace zemb::testing {

// The base of a case: `struct RowCase : NamedCase<RowCase> { ... };`, still
// written as before, `RowCase{"Name", ...}`. The friend takes the case type
// itself, so that gtest picks it over its own printer.
template <class Case>
struct NamedCase {
    // Not explicit: the case's first value is its name.
    NamedCase(const char* caseName) : name(caseName) {}

    const char* name;

    friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

// The test name of a case, for INSTANTIATE_TEST_SUITE_P.
inline constexpr auto caseName = [](const auto& info) { return std::string(info.param.name); };

}  // namespace zemb::testing
