#pragma once
// The two printer dialogs of the program: printer setup (which printer,
// which sheet, which way up, how many copies) and print (which printer,
// which pages, how many copies). They show what the caller lists and give
// back what the user chose; they never talk to the print system
// themselves, so a caller can fill them from any source and tests can
// drive them without a print server.
#include <QDialog>
#include <QString>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace kavel::widgets {

// A sheet a printer takes: its key (what the printer is told) and its name.
struct TPrinterSheet {
  QString key;
  QString name;
};

struct TPrinterEntry {
  QString name;
  QString description;  // the printer's model or driver, shown under the list
  bool isDefault = false;
  std::vector<TPrinterSheet> sheets;
  QString defaultSheet;  // a key of `sheets`
};

struct TPrinterSetupChoice {
  std::vector<TPrinterEntry> printers;
  QString printer;  // a name of `printers`; the default printer when it names none
  QString sheet;    // a key of the printer's sheets; the printer's default when it names none
  bool landscape = false;
  int copies = 1;
};

struct TPrintChoice {
  std::vector<TPrinterEntry> printers;
  QString printer;
  // Pages to choose from; 0 when the pages are made while printing and so
  // cannot be chosen (the range is then not offered).
  int pageCount = 0;
  bool allPages = true;
  int fromPage = 1, toPage = 1;  // within 1..pageCount, fromPage <= toPage
  int copies = 1;
};

inline constexpr int kMaxCopies = 999;

class TPrinterSetupDialog : public QDialog {
 public:
  explicit TPrinterSetupDialog(TPrinterSetupChoice choice, QWidget* parent = nullptr);
  // What the dialog shows now.
  TPrinterSetupChoice Choice() const;

  QComboBox* PrinterBox() const { return FPrinter; }
  QComboBox* SheetBox() const { return FSheet; }
  QRadioButton* LandscapeButton() const { return FLandscape; }
  QSpinBox* CopiesBox() const { return FCopies; }
  QPushButton* OkButton() const { return FOk; }

 private:
  void PrinterChanged(int index);

  TPrinterSetupChoice FChoice;
  QComboBox* FPrinter = nullptr;
  QLabel* FDescription = nullptr;
  QComboBox* FSheet = nullptr;
  QRadioButton* FPortrait = nullptr;
  QRadioButton* FLandscape = nullptr;
  QSpinBox* FCopies = nullptr;
  QPushButton* FOk = nullptr;
};

class TPrintDialog : public QDialog {
 public:
  TPrintDialog(const QString& title, TPrintChoice choice, QWidget* parent = nullptr);
  TPrintChoice Choice() const;

  QComboBox* PrinterBox() const { return FPrinter; }
  QRadioButton* AllButton() const { return FAll; }
  QRadioButton* RangeButton() const { return FRange; }
  QSpinBox* FromBox() const { return FFrom; }
  QSpinBox* ToBox() const { return FTo; }
  QSpinBox* CopiesBox() const { return FCopies; }
  QPushButton* OkButton() const { return FOk; }

 private:
  TPrintChoice FChoice;
  QComboBox* FPrinter = nullptr;
  QLabel* FDescription = nullptr;
  QRadioButton* FAll = nullptr;
  QRadioButton* FRange = nullptr;
  QSpinBox* FFrom = nullptr;
  QSpinBox* FTo = nullptr;
  QSpinBox* FCopies = nullptr;
  QPushButton* FOk = nullptr;
};

// Modal runs of the dialogs: true on OK, with `choice` updated.
bool ExecPrinterSetupDialog(QWidget* parent, TPrinterSetupChoice& choice);
bool ExecPrintDialog(QWidget* parent, const QString& title, TPrintChoice& choice);

}  // namespace kavel::widgets
