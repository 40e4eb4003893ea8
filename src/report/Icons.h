#pragma once
// The report window's pictures for its tool buttons and menus, drawn by
// code on a 16 x 16 grid and rendered sharp at every size Qt asks for.
#include <QIcon>

namespace kavel::report {

enum class TIcon {
  AddPages,
  Open,
  Save,
  Pdf,
  Tiff,
  PageSetup,
  PrinterSetup,
  PrintableArea,
  Print,
  DirectPrint,
  ZoomOut,
  ZoomIn,
  ActualSize,
  PageWidth,
  PageHeight,
  WholePage,
  GrayscaleOn,   // shown while the pages are gray
  GrayscaleOff,  // shown while they are in colour
  Units,
  FirstPage,
  PriorPage,
  NextPage,
  LastPage,
  Cancel,
};

QIcon ToolIcon(TIcon icon);

}  // namespace kavel::report
