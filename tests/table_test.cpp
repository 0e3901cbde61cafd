#include <gtest/gtest.h>

#include "zemb/patch.hpp"

namespace zemb::patch {
TEST(Smoke, Example) {
    auto t = ExportTable::fromText("Filiaalnaam\tPlaats\tNr\t\nAlpha\tOss\t123\t\nBe\tEde\t7\t\n");
    EXPECT_EQ(formatConsoleTable(t), "");
}
}  // namespace zemb::patch
