/*
 * Turns the build's path macros into compile-time constants and string literals, which the
 * functions wrap as QStrings.
 */
#include "test_paths.hpp"

namespace zemb::test {

// The header's extern declaration gives this constant external linkage; being constexpr, it is
// ready before other sources' globals such as kInput are built from it.
constexpr app::RunPaths kTestRunPaths{ZEMB_TEST_RUN_DIR "/QOR-export.tsv",
                                      ZEMB_TEST_RUN_DIR "/QOR-export-converted.tsv"};

QString shotFolder() {
    return QStringLiteral(ZEMB_TEST_SHOT_DIR);
}

QString referenceFolder() {
    return QStringLiteral(ZEMB_TEST_REFERENCE_DIR);
}

QString accessibilityHelper() {
    return QStringLiteral(ZEMB_TEST_ACCESSIBILITY);
}

QString noticeServiceConfig() {
    return QStringLiteral(ZEMB_TEST_DUNSTRC);
}

}  // namespace zemb::test
