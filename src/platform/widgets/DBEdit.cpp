#include "platform/widgets/DBEdit.h"

#include <QCalendarWidget>
#include <QHBoxLayout>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLocale>
#include <QScreen>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <QRegularExpression>
#include <QToolButton>

#include "platform/dataset/DataSet.h"
#include "platform/text/Codepage.h"
#include "platform/text/Convert.h"
#include "platform/text/DateTime.h"
#include "platform/widgets/ExceptionReport.h"

namespace kavel::widgets {

namespace {

// What a number box takes: only what its field can hold. A text on the way
// to a number ("", "-", "1e") is let through; a number past the field's
// range never gets into the box, so it is not refused only when posted.
class TNumberValidator : public QValidator {
 public:
  // A whole number from `minimum` to `maximum`.
  TNumberValidator(std::int64_t minimum, std::int64_t maximum)
      : FWhole(true), FMinimum(minimum), FMaximum(maximum), FPattern(QStringLiteral("^-?[0-9]*$")) {}
  // A floating-point number written with the data set's separators.
  explicit TNumberValidator(const text::FormatSettings& fs)
      : FWhole(false), FPoint(QChar(fs.DecimalSeparator)), FGroup(QChar(fs.ThousandSeparator)) {
    const QString point = QRegularExpression::escape(QString(FPoint));
    const QString group = QRegularExpression::escape(QString(FGroup));
    FPattern.setPattern(QStringLiteral("^-?[0-9%1]*(%2[0-9]*)?([eE][-+]?[0-9]*)?$").arg(group, point));
  }

  State validate(QString& input, int&) const override {
    if (!FPattern.match(input).hasMatch()) return Invalid;
    if (input.isEmpty()) return Intermediate;
    if (input == QStringLiteral("-")) return FWhole && FMinimum >= 0 ? Invalid : Intermediate;
    return FWhole ? ValidateWhole(input) : ValidateFloat(input);
  }

 private:
  State ValidateWhole(const QString& input) const {
    bool ok = false;
    const qlonglong value = input.toLongLong(&ok);
    if (!ok) return Invalid;  // past 64 bits
    return value < FMinimum || value > FMaximum ? Invalid : Acceptable;
  }
  State ValidateFloat(QString input) const {
    input.remove(FGroup);
    input.replace(FPoint, QLatin1Char('.'));
    const QByteArray bytes = input.toLatin1();
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(bytes.constData(), &end);
    // An exponent begun but not written yet ("1e", "1e-").
    if (end != bytes.constData() + bytes.size()) return Intermediate;
    return errno == ERANGE && std::isinf(value) ? Invalid : Acceptable;
  }

  bool FWhole;
  std::int64_t FMinimum = 0, FMaximum = 0;
  QChar FPoint, FGroup;
  QRegularExpression FPattern;
};

}  // namespace

TDBEdit::TDBEdit(QWidget* parent) : QLineEdit(parent) {
  FDataLink.OnDataChange = [this] { ShowFieldText(); };
  FDataLink.OnActiveChange = [this] { ShowFieldText(); };
  FDataLink.OnEditingChange = [this] { ShowFieldText(); };
  FDataLink.OnUpdateData = [this] {
    dataset::TField* f = FDataLink.Field();
    if (!f) return;
    try {
      f->SetAsString(text().toStdString());
    } catch (const std::exception& e) {
      // What the user typed is refused in the user's language; the box keeps it.
      if (!dynamic_cast<const text::ConvertError*>(&e) && !dynamic_cast<const dataset::EFieldValueError*>(&e)) throw;
      throw dataset::EDatabaseError("«" + text().toStdString() + "» no es un valor válido para " + f->DisplayLabel());
    }
  };
  connect(this, &QLineEdit::textEdited, this, [this](const QString&) {
    if (FShowing) return;
    Guard(this, [&] {
      // The first keystroke puts the record in edit mode, which shows the
      // stored value again; the typed text must survive that.
      QString typed = text();
      int cursor = cursorPosition();
      if (!FDataLink.Edit()) {
        ShowFieldText();
        return;
      }
      if (text() != typed) {
        FShowing = true;
        setText(typed);
        setCursorPosition(cursor);
        FShowing = false;
      }
      FDataLink.Modified_();
    });
  });
}

void TDBEdit::ShowFieldText() {
  FShowing = true;
  dataset::TField* f = FDataLink.Field();
  setEnabled(FDataLink.Active());
  FitToField(f);
  setText(f ? QString::fromStdString(f->DisplayText()) : QString());
  // A long text shows from its beginning, as it is read.
  if (!hasFocus()) setCursorPosition(0);
  FShowing = false;
}

// The box takes no more than the field holds, and a number field no
// letters, so nothing typed is cut or refused only when posted.
void TDBEdit::FitToField(dataset::TField* f) {
  using dataset::TFieldType;
  const TFieldType type = f ? f->DataType() : TFieldType::ftUnknown;
  if (f == FFittedField && type == FFittedType) return;
  FFittedField = f;
  FFittedType = type;
  switch (type) {
    case TFieldType::ftSmallint: FValidator = std::make_unique<TNumberValidator>(-32768, 32767); break;
    case TFieldType::ftInteger:
    case TFieldType::ftAutoInc:
      FValidator = std::make_unique<TNumberValidator>(std::numeric_limits<std::int32_t>::min(),
                                                      std::numeric_limits<std::int32_t>::max());
      break;
    case TFieldType::ftLargeint:
      FValidator = std::make_unique<TNumberValidator>(std::numeric_limits<std::int64_t>::min(),
                                                      std::numeric_limits<std::int64_t>::max());
      break;
    case TFieldType::ftWord: FValidator = std::make_unique<TNumberValidator>(0, 65535); break;
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
    case TFieldType::ftBCD:
    case TFieldType::ftFMTBcd: FValidator = std::make_unique<TNumberValidator>(f->DataSet().FormatSettings()); break;
    default: FValidator.reset(); break;
  }
  setValidator(FValidator.get());
  const bool sized = type == TFieldType::ftString || type == TFieldType::ftWideString;
  if (sized && f->Size() > 0)
    setMaxLength(f->Size());
  else if (FFixedMaxLength == 0)
    setMaxLength(32767);
}

void TDBEdit::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && FDataLink.Modified()) {
    FDataLink.Reset();
    return;
  }
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    Guard(this, [&] { FDataLink.UpdateRecord(); });
    return;
  }
  QLineEdit::keyPressEvent(event);
}

void TDBEdit::focusOutEvent(QFocusEvent* event) {
  // A value the field refuses keeps the box's text and reports why. A
  // message box or a menu taking the focus is not the user leaving the box:
  // writing back then would report the same refusal a second time.
  if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason)
    Guard(this, [&] { FDataLink.UpdateRecord(); });
  QLineEdit::focusOutEvent(event);
}

TDBDateEdit::TDBDateEdit(QWidget* parent) : QWidget(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  FEdit = new TDBEdit(this);
  FEdit->SetFixedMaxLength(10);
  FButton = new QToolButton(this);
  FButton->setText(QStringLiteral("\u25BE"));
  layout->addWidget(FEdit, 1);
  layout->addWidget(FButton);
  FCalendar = new QCalendarWidget(this);
  FCalendar->setWindowFlags(Qt::Popup);
  // The program speaks Spanish whatever the machine's language: month and
  // day names, and weeks from Monday.
  FCalendar->setLocale(QLocale(QLocale::Spanish, QLocale::Mexico));
  FCalendar->setFirstDayOfWeek(Qt::Monday);
  FCalendar->setVerticalHeaderFormat(QCalendarWidget::ISOWeekNumbers);
  FCalendar->setGridVisible(true);
  connect(FButton, &QToolButton::clicked, this, [this] { DropDown(); });
  connect(FCalendar, &QCalendarWidget::clicked, this, [this](QDate date) {
    FCalendar->hide();
    Guard(this, [&] {
      dataset::TField* f = FEdit->DataLink().Field();
      if (!f || !FEdit->DataLink().Edit()) return;
      f->SetAsDateTime(text::EncodeDate(date.year(), date.month(), date.day()));
    });
  });
}

QRect TDBDateEdit::ScreenArea() const {
  const QScreen* screen = this->screen();
  return screen ? screen->availableGeometry() : QRect();
}

// Below the box when it fits, else above it; never past the screen's sides.
QPoint TDBDateEdit::PopupPosition(QPoint boxTopLeft, QSize box, QSize popup, QRect screen) {
  QPoint at(boxTopLeft.x(), boxTopLeft.y() + box.height());
  if (screen.isEmpty()) return at;
  if (at.y() + popup.height() > screen.bottom() + 1) at.setY(boxTopLeft.y() - popup.height());
  at.setY(std::clamp(at.y(), screen.top(), std::max(screen.top(), screen.bottom() + 1 - popup.height())));
  at.setX(std::clamp(at.x(), screen.left(), std::max(screen.left(), screen.right() + 1 - popup.width())));
  return at;
}

void TDBDateEdit::DropDown() {
  Guard(this, [&] {
    dataset::TField* f = FEdit->DataLink().Field();
    QDate shown = QDate::currentDate();
    if (f && !f->IsNull()) {
      auto parts = text::DecodeDate(f->AsDateTime());
      shown = QDate(parts.Year, parts.Month, parts.Day);
    }
    FCalendar->setSelectedDate(shown);
    FCalendar->adjustSize();
    FCalendar->move(PopupPosition(mapToGlobal(QPoint(0, 0)), size(), FCalendar->size(), ScreenArea()));
    FCalendar->show();
  });
}

}  // namespace kavel::widgets
