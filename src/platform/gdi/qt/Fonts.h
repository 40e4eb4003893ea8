#pragma once
// The pages and windows ask for Windows fonts by name. This makes those
// names resolve on Linux the same way in every program: Tahoma from the wine
// fonts folder (outside fontconfig's path), "Californian FB" to an installed
// serif face, and Arial/Times/Courier to their metric-compatible faces.
// Needs a QGuiApplication; safe to call more than once.
namespace kavel::gdi {

void RegisterSubstituteFonts();

}  // namespace kavel::gdi
