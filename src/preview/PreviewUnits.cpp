/*
 * Converts lengths between the preview's measurement units through each unit's count per inch, and
 * keeps the portrait paper sizes in a table indexed by TPaperType. Paper lookups by identifier or
 * by size read the same table. A size lookup compares whole millimetres, with both the table rows
 * and the query passed through ConvertUnits first. Every conversion is clamped to the int32 range
 * instead of wrapping.
 */
#include "preview/PreviewUnits.h"

#include <cmath>

namespace kavel::preview {

std::int32_t UnitsPerInch(TUnits u, std::int32_t dpi) {
  switch (u) {
    case mmPixel: return dpi;
    case mmLoMetric: return 254;
    case mmHiMetric: return 2540;
    case mmLoEnglish: return 100;
    case mmHiEnglish: return 1000;
    case mmTWIPS: return 1440;
    case mmPoints: return 72;
  }
  // Any value outside the enumeration is treated like pixels.
  return dpi;
}

namespace {

constexpr TUnits kInch = mmHiEnglish;  // 0.001 in
constexpr TUnits kMm = mmLoMetric;     // 0.1 mm

// One portrait row per TPaperType, in enum order, in thousandths of an inch or tenths of a
// millimetre. The last row, pCustom, has no size.
constexpr std::array<TPaperSize, kPaperTypeCount> kPaperSizes = {{
    {1, 8500, 11000, kInch},   {2, 8500, 11000, kInch},   {3, 11000, 17000, kInch},  {4, 17000, 11000, kInch},
    {5, 8500, 14000, kInch},   {6, 5500, 8500, kInch},    {7, 7250, 10500, kInch},   {8, 2970, 4200, kMm},
    {9, 2100, 2970, kMm},      {10, 2100, 2970, kMm},     {11, 1480, 2100, kMm},     {12, 2500, 3540, kMm},
    {13, 1820, 2570, kMm},     {14, 8500, 13000, kInch},  {15, 2150, 2750, kMm},     {16, 10000, 14000, kInch},
    {17, 11000, 17000, kInch}, {18, 8500, 11000, kInch},  {19, 3875, 8875, kInch},   {20, 4125, 9500, kInch},
    {21, 4500, 10375, kInch},  {22, 4750, 11000, kInch},  {23, 5000, 11500, kInch},  {24, 17000, 22000, kInch},
    {25, 22000, 34000, kInch}, {26, 34000, 44000, kInch}, {27, 1100, 2200, kMm},     {28, 1620, 2290, kMm},
    {29, 3240, 4580, kMm},     {30, 2290, 3240, kMm},     {31, 1140, 1620, kMm},     {32, 1140, 2290, kMm},
    {33, 2500, 3530, kMm},     {34, 1760, 2500, kMm},     {35, 1760, 1250, kMm},     {36, 1100, 2300, kMm},
    {37, 3875, 7500, kInch},   {38, 3625, 6500, kInch},   {39, 14875, 11000, kInch}, {40, 8500, 12000, kInch},
    {41, 8500, 13000, kInch},  {42, 2500, 3530, kMm},     {43, 1000, 1480, kMm},     {44, 9000, 11000, kInch},
    {45, 10000, 11000, kInch}, {46, 15000, 11000, kInch}, {47, 2200, 2200, kMm},     {50, 9500, 12000, kInch},
    {51, 9500, 15000, kInch},  {52, 11690, 18000, kInch}, {53, 9270, 12690, kInch},  {54, 8500, 11000, kInch},
    {55, 2100, 2970, kMm},     {56, 9500, 12000, kInch},  {57, 2270, 3560, kMm},     {58, 3050, 4870, kMm},
    {59, 8500, 12690, kInch},  {60, 2100, 3300, kMm},     {61, 1480, 2100, kMm},     {62, 1820, 2570, kMm},
    {63, 3220, 4450, kMm},     {64, 1740, 2350, kMm},     {65, 2010, 2760, kMm},     {66, 4200, 5940, kMm},
    {67, 2970, 4200, kMm},     {68, 3220, 4450, kMm},     {256, 0, 0, mmPixel},
}};

// Clamps to the int32 range, then truncates toward zero.
std::int32_t Saturate(double v) {
  if (v > 2147483647.0) return 2147483647;
  if (v < -2147483648.0) return -2147483647 - 1;
  return static_cast<std::int32_t>(v);
}

// Whole millimetres of a length, halves to even.
std::int32_t WholeMillimetres(std::int32_t value, TUnits units, std::int32_t dpi) {
  // For example, 8500 HiEnglish is 21590 HiMetric, which is 215.9, so 216.
  std::int32_t hundredths = ConvertUnits(value, dpi, units, mmHiMetric);
  return Saturate(std::nearbyint(hundredths / 100.0));
}

}  // namespace

std::int32_t ConvertUnits(std::int32_t value, std::int32_t dpi, TUnits inUnits, TUnits outUnits) {
  // Equal units are returned unchanged, even for pixels.
  if (inUnits == outUnits) return value;
  if ((inUnits == mmLoMetric && outUnits == mmHiMetric) || (inUnits == mmLoEnglish && outUnits == mmHiEnglish))
    return Saturate(static_cast<double>(value) * 10);
  if ((inUnits == mmHiMetric && outUnits == mmLoMetric) || (inUnits == mmHiEnglish && outUnits == mmLoEnglish))
    return value / 10;
  if (inUnits == mmTWIPS && outUnits == mmPoints) return value / 20;
  if (inUnits == mmPoints && outUnits == mmTWIPS) return Saturate(static_cast<double>(value) * 20);
  std::int64_t in = UnitsPerInch(inUnits, dpi);
  // Zero is possible only for pixels at a dpi of 0.
  if (in == 0) return 0;
  // The product is formed in 64 bits: large page sizes in fine units would
  // overflow 32 and come out with the wrong sign.
  std::int64_t product = static_cast<std::int64_t>(value) * std::int64_t{UnitsPerInch(outUnits, dpi)};
  // For example, 2540 HiMetric at 96 dpi is 2540*96/2540, so 96 pixels.
  return Saturate(std::nearbyint(static_cast<double>(product) / static_cast<double>(in)));
}

const std::array<TPaperSize, kPaperTypeCount>& PaperSizes() { return kPaperSizes; }

TPaperType FindPaperTypeBySize(std::int32_t width, std::int32_t height, TUnits units, std::int32_t dpi) {
  std::int32_t w = WholeMillimetres(width, units, dpi);
  std::int32_t h = WholeMillimetres(height, units, dpi);
  // The pCustom row is never compared. The first equal row wins, so pLetterSmall, with the same
  // size as pLetter, is never returned.
  for (int i = 0; i < pCustom; ++i) {
    const auto& row = kPaperSizes[static_cast<std::size_t>(i)];
    if (WholeMillimetres(row.Width, row.Units, 96) == w && WholeMillimetres(row.Height, row.Units, 96) == h)
      return static_cast<TPaperType>(i);
  }
  return pCustom;
}

TPaperType FindPaperTypeByID(std::int32_t id) {
  // The loop skips the pCustom row, so identifier 256 also ends in pCustom.
  for (int i = 0; i < pCustom; ++i)
    if (kPaperSizes[static_cast<std::size_t>(i)].ID == id) return static_cast<TPaperType>(i);
  return pCustom;
}

std::optional<TSizeI> GetPaperTypeSize(TPaperType type, TUnits units, std::int32_t dpi) {
  // pCustom and anything beyond it have no fixed size.
  if (type >= pCustom) return std::nullopt;
  const auto& row = kPaperSizes[type];
  return TSizeI{ConvertUnits(row.Width, dpi, row.Units, units), ConvertUnits(row.Height, dpi, row.Units, units)};
}

}  // namespace kavel::preview
