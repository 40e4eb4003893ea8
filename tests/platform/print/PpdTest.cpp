/*
 * Tests ParsePpd on small printer descriptions. It reads the nickname, default page size,
 * resolution and duplex flag, and it merges each key's PageSize, ImageableArea and PaperDimension
 * lines into one page size with its printable area. Sizes without a usable dimension are dropped,
 * and an out-of-range resolution falls back to a default.
 */
#include <gtest/gtest.h>

#include "platform/print/Ppd.h"

namespace kavel::print {
namespace {

// The description mixes good and bad entries. Broken has a zero size and an unreadable dimension.
// NoArea has a dimension but no PageSize or ImageableArea line. A comment line hides an A5 entry.
// The Duplex line has an empty value.
constexpr const char* kDescription = R"(*PPD-Adobe: "4.3"
*NickName: "Test Printer"
*DefaultPageSize: A4
*DefaultResolution: 600x300dpi
*OpenUI *PageSize: PickOne
*PageSize A4/A4: "<</PageSize[595 842]>>setpagedevice"
*PageSize AnsiA/ANSI A: "<</PageSize[612 792]>>setpagedevice"
*PageSize Letter/US Letter: "<</PageSize[612 792]>>setpagedevice"
*PageSize Broken/Broken: "<</PageSize[0 0]>>setpagedevice"
*CloseUI: *PageSize
*ImageableArea A4/A4: "18 36 577 806"
*ImageableArea AnsiA/ANSI A: "0 0 612 792"
*ImageableArea Letter/US Letter: "-5 10 700 782"
*PaperDimension A4/A4: "595 842"
*PaperDimension AnsiA/ANSI A: "612 792"
*PaperDimension Letter/US Letter: "612 792"
*PaperDimension Broken/Broken: "zero 0"
*PaperDimension NoArea: "100 200"
*% a comment *PaperDimension A5: "1 1"
*Duplex DuplexNoTumble/Long Edge: ""
)";

TEST(Ppd, ReadsSizesNamesAreasAndDefaults) {
  const Ppd ppd = ParsePpd(kDescription);
  EXPECT_EQ(ppd.nickName, "Test Printer");
  EXPECT_EQ(ppd.defaultPageSize, "A4");
  // "600x300dpi" gives separate horizontal and vertical resolutions.
  EXPECT_EQ(ppd.resolutionX, 600);
  EXPECT_EQ(ppd.resolutionY, 300);
  // The Duplex option line alone is enough to set duplex, even with an empty value. Without such a
  // line, as in the next test, it stays false.
  EXPECT_TRUE(ppd.duplex);
  // In the description's order; the size without a dimension is left out.
  ASSERT_EQ(ppd.pageSizes.size(), 4u);
  EXPECT_EQ(ppd.pageSizes[0].key, "A4");
  EXPECT_EQ(ppd.pageSizes[1].name, "ANSI A");
  EXPECT_EQ(ppd.pageSizes[2].name, "US Letter");
  // NoArea is listed although it has only a PaperDimension line, while the A5 inside the comment
  // line is not.
  EXPECT_EQ(ppd.pageSizes[3].key, "NoArea");
  EXPECT_EQ(ppd.Find("Broken"), nullptr);

  struct Case {
    const char* key;
    double width, height, left, bottom, right, top;
  } cases[] = {
      {"A4", 595, 842, 18, 36, 577, 806},
      // An area reaching past the sheet is cut to the sheet.
      {"Letter", 612, 792, 0, 10, 612, 782},
      // No area given: the whole sheet.
      {"NoArea", 100, 200, 0, 0, 100, 200},
  };
  // For example, Letter's area of -5 10 700 782 is clipped to its 612 by 792 sheet, giving 0 10
  // 612 782.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const PpdPageSize* s = ppd.Find(c.key);
    ASSERT_NE(s, nullptr);
    EXPECT_DOUBLE_EQ(s->width, c.width);
    EXPECT_DOUBLE_EQ(s->height, c.height);
    EXPECT_DOUBLE_EQ(s->left, c.left);
    EXPECT_DOUBLE_EQ(s->bottom, c.bottom);
    EXPECT_DOUBLE_EQ(s->right, c.right);
    EXPECT_DOUBLE_EQ(s->top, c.top);
  }
}

TEST(Ppd, DistrustsWhatIsOutOfRange) {
  // 99999 dpi is out of range, so both axes fall back to 300. The size with a negative width is
  // dropped, and the bare keyword at the end adds nothing.
  const Ppd ppd = ParsePpd("*DefaultResolution: 99999dpi\n*PaperDimension X: \"-5 10\"\n*PaperDimension");
  EXPECT_EQ(ppd.resolutionX, 300);
  EXPECT_EQ(ppd.resolutionY, 300);
  EXPECT_TRUE(ppd.pageSizes.empty());
  EXPECT_FALSE(ppd.duplex);
}

}  // namespace
}  // namespace kavel::print
