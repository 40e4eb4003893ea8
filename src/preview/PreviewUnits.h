#pragma once
// Measurement units and paper sizes of the preview document.
#include <array>
#include <cstdint>
#include <optional>

namespace kavel::preview {

enum TUnits : std::uint8_t { mmPixel, mmLoMetric, mmHiMetric, mmLoEnglish, mmHiEnglish, mmTWIPS, mmPoints };

// Converts between units; `dpi` is the pixels per inch of mmPixel. Result
// rounded to nearest, halves to even; the exact decimal ratios are integer
// operations that truncate toward zero, as the stored pages expect.
std::int32_t ConvertUnits(std::int32_t value, std::int32_t dpi, TUnits inUnits, TUnits outUnits);
// How many of the unit make an inch; `dpi` for mmPixel.
std::int32_t UnitsPerInch(TUnits units, std::int32_t dpi);

enum TPaperOrientation : std::uint8_t { poPortrait, poLandscape };

enum TPaperType : std::uint8_t {
  pLetter,
  pLetterSmall,
  pTabloid,
  pLedger,
  pLegal,
  pStatement,
  pExecutive,
  pA3,
  pA4,
  pA4Small,
  pA5,
  pB4,
  pB5,
  pFolio,
  pQuatro,
  p10x14,
  p11x17,
  pNote,
  pEnv9,
  pEnv10,
  pEnv11,
  pEnv12,
  pEnv14,
  pCSheet,
  pDSheet,
  pESheet,
  pEnvDL,
  pEnvC5,
  pEnvC3,
  pEnvC4,
  pEnvC6,
  pEnvC65,
  pEnvB4,
  pEnvB5,
  pEnvB6,
  pEnvItaly,
  pEnvMonarch,
  pEnvPersonal,
  pFanfoldUSStd,
  pFanfoldGermanStd,
  pFanfoldGermanLegal,
  pB4ISO,
  pJapanesePostcard,
  p9x11,
  p10x11,
  p15x11,
  pEnvInvite,
  pLetterExtra,
  pLegalExtra,
  pTabloidExtra,
  pA4Extra,
  pLetterTransverse,
  pA4Transverse,
  pLetterExtraTransverse,
  pAPlus,
  pBPlus,
  pLetterPlus,
  pA4Plus,
  pA5Transverse,
  pB5Transverse,
  pA3Extra,
  pA5Extra,
  pB5Extra,
  pA2,
  pA3Transverse,
  pA3ExtraTransverse,
  pCustom
};
inline constexpr int kPaperTypeCount = pCustom + 1;

struct TPaperSize {
  std::int32_t ID;     // the Windows paper identifier
  std::int32_t Width;  // portrait
  std::int32_t Height;
  TUnits Units;
};

const std::array<TPaperSize, kPaperTypeCount>& PaperSizes();

// The first paper whose portrait size in whole millimetres equals the
// given one; pCustom when none does. `dpi` is the resolution of mmPixel.
TPaperType FindPaperTypeBySize(std::int32_t width, std::int32_t height, TUnits units, std::int32_t dpi = 96);
TPaperType FindPaperTypeByID(std::int32_t id);
// The paper's portrait size in `units`; none for pCustom.
struct TSizeI {
  std::int32_t cx = 0;
  std::int32_t cy = 0;
  bool operator==(const TSizeI&) const = default;
};
std::optional<TSizeI> GetPaperTypeSize(TPaperType type, TUnits units, std::int32_t dpi = 96);

}  // namespace kavel::preview
