#include <gtest/gtest.h>

#include "preview/PreviewUnits.h"

namespace kavel::preview {
namespace {

TEST(ConvertUnits, RatiosAndRounding) {
  struct Case {
    std::int32_t value, dpi;
    TUnits in, out;
    std::int32_t expected;
  };
  const Case cases[] = {
      {2100, 96, mmLoMetric, mmHiEnglish, 8268},  // 8267.7
      {29700, 96, mmHiMetric, mmLoMetric, 2970},
      {-15, 96, mmHiMetric, mmLoMetric, -1},  // integer division toward zero
      {-19, 96, mmHiMetric, mmLoMetric, -1},
      {7, 96, mmLoEnglish, mmHiEnglish, 70},
      {59, 96, mmTWIPS, mmPoints, 2},  // 2.95 truncated
      {3, 96, mmPoints, mmTWIPS, 60},
      {1440, 300, mmTWIPS, mmPixel, 300},
      {96, 96, mmPixel, mmHiMetric, 2540},
      {1, 2, mmPixel, mmPoints, 36},
      {5, 2, mmPoints, mmPixel, 0},    // 0.1389 rounds to 0
      {9, 2, mmPoints, mmPixel, 0},    // 0.25
      {36, 1, mmPoints, mmPixel, 0},   // 0.5 rounds to the even 0
      {108, 1, mmPoints, mmPixel, 2},  // 1.5 rounds to the even 2
      {1234, 96, mmHiMetric, mmHiMetric, 1234},
      // A product beyond 32 bits still converts correctly.
      {2000000, 96, mmHiMetric, mmTWIPS, 1133858},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ConvertUnits(c.value, c.dpi, c.in, c.out), c.expected)
        << c.value << " " << int(c.in) << "->" << int(c.out);
}

TEST(PaperSizes, TableAndLookups) {
  ASSERT_EQ(PaperSizes().size(), 67u);
  EXPECT_EQ(PaperSizes()[pA4].ID, 9);
  EXPECT_EQ(PaperSizes()[pA3ExtraTransverse].ID, 68);
  EXPECT_EQ(PaperSizes()[pCustom].ID, 256);
  EXPECT_EQ(GetPaperTypeSize(pA4, mmHiMetric), (TSizeI{21000, 29700}));
  EXPECT_EQ(GetPaperTypeSize(pLetter, mmHiEnglish), (TSizeI{8500, 11000}));
  EXPECT_FALSE(GetPaperTypeSize(pCustom, mmHiMetric).has_value());
  // Letter size is Letter, never a later row of the same size.
  EXPECT_EQ(FindPaperTypeBySize(21590, 27940, mmHiMetric), pLetter);
  EXPECT_EQ(FindPaperTypeBySize(21000, 29700, mmHiMetric), pA4);
  EXPECT_EQ(FindPaperTypeBySize(12345, 6789, mmHiMetric), pCustom);
  EXPECT_EQ(FindPaperTypeByID(9), pA4);
  EXPECT_EQ(FindPaperTypeByID(48), pCustom);
  // Every row but the custom one finds a type of its own size.
  for (int i = 0; i < pCustom; ++i) {
    auto t = static_cast<TPaperType>(i);
    auto size = GetPaperTypeSize(t, mmHiMetric);
    ASSERT_TRUE(size);
    TPaperType found = FindPaperTypeBySize(size->cx, size->cy, mmHiMetric);
    EXPECT_LE(found, t);
    EXPECT_EQ(GetPaperTypeSize(found, mmLoMetric), GetPaperTypeSize(t, mmLoMetric)) << i;
  }
}

}  // namespace
}  // namespace kavel::preview
