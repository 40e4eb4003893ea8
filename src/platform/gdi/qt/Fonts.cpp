#include "platform/gdi/qt/Fonts.h"

#include <QFont>
#include <QFontDatabase>
#include <QStringList>

namespace kavel::gdi {

void RegisterSubstituteFonts() {
  if (!QFontDatabase::families().contains(QStringLiteral("Tahoma"))) {
    for (const char* file : {"/usr/share/wine/fonts/tahoma.ttf", "/usr/share/wine/fonts/tahomabd.ttf"})
      QFontDatabase::addApplicationFont(QString::fromLatin1(file));
  }
  QFont::insertSubstitutions(QStringLiteral("Tahoma"), {QStringLiteral("DejaVu Sans")});
  QFont::insertSubstitutions(QStringLiteral("Californian FB"),
                             {QStringLiteral("Liberation Serif"), QStringLiteral("DejaVu Serif")});
  QFont::insertSubstitutions(QStringLiteral("Arial"), {QStringLiteral("Liberation Sans")});
  QFont::insertSubstitutions(QStringLiteral("Times New Roman"), {QStringLiteral("Liberation Serif")});
  QFont::insertSubstitutions(QStringLiteral("Courier New"), {QStringLiteral("Liberation Mono")});
}

}  // namespace kavel::gdi
