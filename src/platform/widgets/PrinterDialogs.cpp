/*
 * Provides two modal printer dialogs, printer setup and print, built from shared helpers: the
 * printer list, an index-to-entry lookup, a copies box and the OK/Cancel box. Each dialog copies
 * the caller's choice into FChoice and builds its widgets from it. Choice returns that copy with
 * the widgets' values laid over it. The Exec functions run a dialog and write the choice back only
 * on accept. Setup reloads the paper sizes when the printer changes; the print dialog keeps its
 * page range from running backwards.
 */
#include "platform/widgets/PrinterDialogs.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/print/PrintErrors.h"

namespace kavel::widgets {

namespace {

// Used both as the placeholder item of an empty printer list and as the type text when no printer
// entry is selected.
const QString kNoPrinter = QString::fromStdString(print::PrintMessage(print::PrintText::NoPrinterInstalled));

// The printer list shared by both dialogs: the default one marked, the
// selected one (else the default, else the first) current. Without any
// printer the list says so and the dialog cannot be accepted.
QComboBox* PrinterList(QWidget* parent, const std::vector<TPrinterEntry>& printers, const QString& selected) {
  auto* box = new QComboBox(parent);
  box->setObjectName(QStringLiteral("PrinterBox"));
  int current = -1;
  for (size_t i = 0; i < printers.size(); ++i) {
    const TPrinterEntry& p = printers[i];
    // The item's data holds the bare name and only its text carries the default mark, so Choice
    // reads the real name.
    box->addItem(p.isDefault ? p.name + QStringLiteral(" (default)") : p.name, p.name);
    // An exact name match wins wherever it comes; the default counts only while nothing is chosen
    // yet. With A, B (default), C and "C" selected, B sets 1 and then C sets 2; with "A" selected,
    // 0 stays.
    if (p.name == selected || (current < 0 && p.isDefault)) current = static_cast<int>(i);
  }
  if (printers.empty()) {
    box->addItem(kNoPrinter);
    box->setEnabled(false);
  }
  // With no match and no default, -1 becomes 0, the first printer or, on an empty list, the
  // placeholder.
  box->setCurrentIndex(std::max(current, 0));
  return box;
}

const TPrinterEntry* EntryAt(const std::vector<TPrinterEntry>& printers, int index) {
  // Returns null for -1 and for the placeholder's index 0 when there are no printers, so callers
  // can treat both as having no printer.
  return index >= 0 && static_cast<size_t>(index) < printers.size() ? &printers[static_cast<size_t>(index)] : nullptr;
}

QString DescriptionOf(const TPrinterEntry* entry) { return entry == nullptr ? kNoPrinter : entry->description; }

QSpinBox* CopiesSpin(QWidget* parent, int copies) {
  auto* spin = new QSpinBox(parent);
  spin->setObjectName(QStringLiteral("CopiesBox"));
  spin->setRange(1, kMaxCopies);
  // The caller's count is clamped into range, so 0 copies becomes 1.
  spin->setValue(std::clamp(copies, 1, kMaxCopies));
  // The box is wide enough for four digits plus room for the arrows.
  spin->setMaximumWidth(spin->fontMetrics().horizontalAdvance(QStringLiteral("0000")) + 40);
  return spin;
}

QDialogButtonBox* Buttons(QDialog* dialog, QPushButton*& ok, bool canAccept) {
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  ok = buttons->button(QDialogButtonBox::Ok);
  // With OK disabled, neither a click nor Enter can accept a dialog that has no printer.
  ok->setEnabled(canAccept);
  return buttons;
}

}  // namespace

// ---------------------------------------------------------------- printer setup

TPrinterSetupDialog::TPrinterSetupDialog(TPrinterSetupChoice choice, QWidget* parent)
    : QDialog(parent), FChoice(std::move(choice)) {
  setWindowTitle(QStringLiteral("Printer Setup"));
  auto* layout = new QVBoxLayout(this);

  auto* printerGroup = new QGroupBox(QStringLiteral("Printer"), this);
  auto* printerForm = new QFormLayout(printerGroup);
  FPrinter = PrinterList(printerGroup, FChoice.printers, FChoice.printer);
  FDescription = new QLabel(printerGroup);
  printerForm->addRow(QStringLiteral("Name:"), FPrinter);
  printerForm->addRow(QStringLiteral("Type:"), FDescription);
  layout->addWidget(printerGroup);

  auto* paperRow = new QHBoxLayout;
  auto* paperGroup = new QGroupBox(QStringLiteral("Paper"), this);
  auto* paperForm = new QFormLayout(paperGroup);
  FSheet = new QComboBox(paperGroup);
  FSheet->setObjectName(QStringLiteral("SheetBox"));
  paperForm->addRow(QStringLiteral("Size:"), FSheet);
  FCopies = CopiesSpin(paperGroup, FChoice.copies);
  paperForm->addRow(QStringLiteral("Copies:"), FCopies);
  paperRow->addWidget(paperGroup, 1);

  auto* orientationGroup = new QGroupBox(QStringLiteral("Orientation"), this);
  auto* orientationLayout = new QVBoxLayout(orientationGroup);
  FPortrait = new QRadioButton(QStringLiteral("Portrait"), orientationGroup);
  FLandscape = new QRadioButton(QStringLiteral("Landscape"), orientationGroup);
  (FChoice.landscape ? FLandscape : FPortrait)->setChecked(true);
  orientationLayout->addWidget(FPortrait);
  orientationLayout->addWidget(FLandscape);
  paperRow->addWidget(orientationGroup);
  layout->addLayout(paperRow);

  layout->addWidget(Buttons(this, FOk, !FChoice.printers.empty()));

  // The sheet the caller chose is kept for its printer only; another
  // printer starts on its own default sheet.
  const QString chosenSheet = FChoice.sheet;
  // Fills the paper sizes and the type text for the first printer shown, selecting that printer's
  // default sheet.
  PrinterChanged(FPrinter->currentIndex());
  // The caller's sheet replaces the default only when the printer shown is the one the caller
  // named. If that printer is missing and the default is shown instead, the default printer's own
  // sheet stays.
  if (const TPrinterEntry* entry = EntryAt(FChoice.printers, FPrinter->currentIndex());
      entry != nullptr && entry->name == FChoice.printer) {
    const int at = FSheet->findData(chosenSheet);
    if (at >= 0) FSheet->setCurrentIndex(at);
  }
  // Connected only after the initial fill, so building the list does not run PrinterChanged again
  // and undo the chosen sheet.
  QObject::connect(FPrinter, &QComboBox::currentIndexChanged, this, [this](int index) { PrinterChanged(index); });
}

void TPrinterSetupDialog::PrinterChanged(int index) {
  const TPrinterEntry* entry = EntryAt(FChoice.printers, index);
  FDescription->setText(DescriptionOf(entry));
  FSheet->clear();
  if (entry == nullptr) {
    FSheet->setEnabled(false);
    return;
  }
  // Each item shows the sheet's name and keeps its key as data, which Choice reports.
  for (const TPrinterSheet& s : entry->sheets) FSheet->addItem(s.name, s.key);
  FSheet->setEnabled(!entry->sheets.empty());
  const int at = FSheet->findData(entry->defaultSheet);
  // An unknown default selects the first sheet; with no sheets the box stays empty and disabled,
  // and Choice reports an empty key.
  FSheet->setCurrentIndex(std::max(at, 0));
}

TPrinterSetupChoice TPrinterSetupDialog::Choice() const {
  TPrinterSetupChoice out = FChoice;
  // With no printer entry selected, the caller's printer name is kept as it was.
  if (const TPrinterEntry* entry = EntryAt(FChoice.printers, FPrinter->currentIndex())) out.printer = entry->name;
  out.sheet = FSheet->currentData().toString();
  out.landscape = FLandscape->isChecked();
  out.copies = FCopies->value();
  return out;
}

// ---------------------------------------------------------------- print

TPrintDialog::TPrintDialog(const QString& title, TPrintChoice choice, QWidget* parent)
    : QDialog(parent), FChoice(std::move(choice)) {
  setWindowTitle(title);
  auto* layout = new QVBoxLayout(this);

  auto* printerGroup = new QGroupBox(QStringLiteral("Printer"), this);
  auto* printerForm = new QFormLayout(printerGroup);
  FPrinter = PrinterList(printerGroup, FChoice.printers, FChoice.printer);
  FDescription = new QLabel(DescriptionOf(EntryAt(FChoice.printers, FPrinter->currentIndex())), printerGroup);
  printerForm->addRow(QStringLiteral("Name:"), FPrinter);
  printerForm->addRow(QStringLiteral("Type:"), FDescription);
  QObject::connect(FPrinter, &QComboBox::currentIndexChanged, this,
                   [this](int index) { FDescription->setText(DescriptionOf(EntryAt(FChoice.printers, index))); });
  layout->addWidget(printerGroup);

  auto* rangeGroup = new QGroupBox(QStringLiteral("Print range"), this);
  auto* rangeLayout = new QVBoxLayout(rangeGroup);
  FAll = new QRadioButton(QStringLiteral("All pages"), rangeGroup);
  auto* rangeRow = new QHBoxLayout;
  FRange = new QRadioButton(QStringLiteral("Pages from"), rangeGroup);
  // Clamped to at least 1 so the spin box ranges stay valid when the page count is 0.
  const int last = std::max(FChoice.pageCount, 1);
  FFrom = new QSpinBox(rangeGroup);
  FFrom->setObjectName(QStringLiteral("FromBox"));
  FFrom->setRange(1, last);
  FFrom->setValue(std::clamp(FChoice.fromPage, 1, last));
  FTo = new QSpinBox(rangeGroup);
  FTo->setObjectName(QStringLiteral("ToBox"));
  FTo->setRange(1, last);
  // The lower bound is the from page, so the range starts ordered: from 5 and to 3 with 10 pages
  // gives 5 to 5.
  FTo->setValue(std::clamp(FChoice.toPage, FFrom->value(), last));
  rangeRow->addWidget(FRange);
  rangeRow->addWidget(FFrom);
  rangeRow->addWidget(new QLabel(QStringLiteral("to"), rangeGroup));
  rangeRow->addWidget(FTo);
  rangeRow->addStretch(1);
  rangeLayout->addWidget(FAll);
  rangeLayout->addLayout(rangeRow);
  // Makes All pages and the range one exclusive pair, although they sit in different layouts.
  auto* group = new QButtonGroup(rangeGroup);
  group->addButton(FAll);
  group->addButton(FRange);
  (FChoice.allPages || FChoice.pageCount == 0 ? FAll : FRange)->setChecked(true);
  // Typing a bound selects the range; the other bound follows so that the
  // range never runs backwards.
  QObject::connect(FFrom, &QSpinBox::valueChanged, this, [this](int from) {
    FRange->setChecked(true);
    if (FTo->value() < from) FTo->setValue(from);
  });
  QObject::connect(FTo, &QSpinBox::valueChanged, this, [this](int to) {
    FRange->setChecked(true);
    if (FFrom->value() > to) FFrom->setValue(to);
  });
  // With no page count the range cannot be chosen, and All pages was checked above.
  rangeGroup->setEnabled(FChoice.pageCount > 0);
  layout->addWidget(rangeGroup);

  auto* copiesRow = new QFormLayout;
  FCopies = CopiesSpin(this, FChoice.copies);
  copiesRow->addRow(QStringLiteral("Copies:"), FCopies);
  layout->addLayout(copiesRow);

  layout->addWidget(Buttons(this, FOk, !FChoice.printers.empty()));
}

TPrintChoice TPrintDialog::Choice() const {
  TPrintChoice out = FChoice;
  if (const TPrinterEntry* entry = EntryAt(FChoice.printers, FPrinter->currentIndex())) out.printer = entry->name;
  // A page count of 0 always means all pages, reported as pages 1 to 1.
  out.allPages = FChoice.pageCount == 0 || FAll->isChecked();
  out.fromPage = out.allPages ? 1 : FFrom->value();
  out.toPage = out.allPages ? std::max(FChoice.pageCount, 1) : FTo->value();
  out.copies = FCopies->value();
  return out;
}

bool ExecPrinterSetupDialog(QWidget* parent, TPrinterSetupChoice& choice) {
  TPrinterSetupDialog dialog(choice, parent);
  // The dialog works on a copy, so Cancel leaves the caller's choice untouched.
  if (dialog.exec() != QDialog::Accepted) return false;
  choice = dialog.Choice();
  return true;
}

bool ExecPrintDialog(QWidget* parent, const QString& title, TPrintChoice& choice) {
  TPrintDialog dialog(title, choice, parent);
  if (dialog.exec() != QDialog::Accepted) return false;
  // The choice is replaced whole, including the printer list copied from it.
  choice = dialog.Choice();
  return true;
}

}  // namespace kavel::widgets
