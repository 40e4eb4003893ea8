#include "platform/gdi/qt/Fonts.h"

#include <QFont>
#include <QFontDatabase>
#include <QStringList>

namespace kavel::gdi {

void RegisterSubstituteFonts() {
  // Only the regular face: wine's tahomabd.ttf carries regular-weight
  // outlines with bold advances (wine emboldens while rasterising), so Qt
  // would draw thin letters spaced apart. Bold Tahoma is emboldened by the
  // painter instead.
  if (!QFontDatabase::families().contains(QStringLiteral("Tahoma")))
    QFontDatabase::addApplicationFont(QStringLiteral("/usr/share/wine/fonts/tahoma.ttf"));
  QFont::insertSubstitutions(QStringLiteral("Tahoma"), {QStringLiteral("DejaVu Sans")});
  QFont::insertSubstitutions(QStringLiteral("Californian FB"),
                             {QStringLiteral("Liberation Serif"), QStringLiteral("DejaVu Serif")});
  QFont::insertSubstitutions(QStringLiteral("Arial"), {QStringLiteral("Liberation Sans")});
  QFont::insertSubstitutions(QStringLiteral("Times New Roman"), {QStringLiteral("Liberation Serif")});
  QFont::insertSubstitutions(QStringLiteral("Courier New"), {QStringLiteral("Liberation Mono")});
}

}  // namespace kavel::gdi
