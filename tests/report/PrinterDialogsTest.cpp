// The printer setup and print dialogs, driven through their controls
// without a modal loop.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

#include "platform/widgets/PrinterDialogs.h"

namespace kavel::widgets {
namespace {

// Creates the one QApplication the dialogs need, and only when none exists yet. argc and argv are
// static because Qt requires them to stay valid for the whole life of the application.
void EnsureApp() {
  static int argc = 1;
  static char name[] = "test_printer_dialogs";
  static char* argv[] = {name, nullptr};
  if (QApplication::instance() == nullptr) {
    // The offscreen platform lets widgets be built without a display. A platform already set in
    // the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The application is never deleted and lasts until the process ends, so each later test reuses
    // it.
    new QApplication(argc, argv);
  }
}

// The first printer offers three sheets with Letter as its default sheet. The second is flagged as
// the default printer and offers A4 and A5.
std::vector<TPrinterEntry> TwoPrinters() {
  return {
      {"Office", "Laser 5000", false, {{"A4", "A4"}, {"Letter", "US Letter"}, {"Legal", "US Legal"}}, "Letter"},
      {"Front desk", "Inkjet 20", true, {{"A4", "A4"}, {"A5", "A5"}}, "A4"},
  };
}

TEST(PrinterSetupDialog, ShowsTheChosenPrinterAndSheetAndGivesBackWhatTheUserChanged) {
  EnsureApp();
  TPrinterSetupChoice in;
  in.printers = TwoPrinters();
  in.printer = "Office";
  in.sheet = "Legal";
  in.landscape = true;
  in.copies = 3;
  TPrinterSetupDialog dialog(in);
  EXPECT_EQ(dialog.windowTitle(), "Printer Setup");
  QComboBox* printers = dialog.PrinterBox();
  ASSERT_EQ(printers->count(), 2);
  EXPECT_EQ(printers->itemText(0), "Office");
  EXPECT_EQ(printers->itemText(1), "Front desk (default)");
  // Before any control changes, Choice gives back exactly what the dialog was opened with.
  TPrinterSetupChoice out = dialog.Choice();
  EXPECT_EQ(out.printer, "Office");
  EXPECT_EQ(out.sheet, "Legal");
  EXPECT_TRUE(out.landscape);
  EXPECT_EQ(out.copies, 3);
  EXPECT_EQ(dialog.SheetBox()->count(), 3);

  // Another printer lists its own sheets and starts on its default one.
  printers->setCurrentIndex(1);
  EXPECT_EQ(dialog.SheetBox()->count(), 2);
  EXPECT_EQ(dialog.SheetBox()->currentText(), "A4");
  dialog.SheetBox()->setCurrentIndex(1);
  // This is five past the limit; the copies box holds the value at kMaxCopies, as Choice then
  // reports.
  dialog.CopiesBox()->setValue(kMaxCopies + 5);
  out = dialog.Choice();
  EXPECT_EQ(out.printer, "Front desk");
  EXPECT_EQ(out.sheet, "A5");
  EXPECT_EQ(out.copies, kMaxCopies);
  EXPECT_TRUE(dialog.OkButton()->isEnabled());
}

TEST(PrinterSetupDialog, StartsOnTheDefaultPrinterAndCannotBeAcceptedWithoutOne) {
  EnsureApp();
  TPrinterSetupChoice in;
  in.printers = TwoPrinters();
  in.printer = "Gone";  // a printer removed since
  in.sheet = "Legal";   // not a sheet of the default printer
  // A printer that is not in the list falls back to the default printer. A sheet that printer
  // lacks falls back to its default sheet, A4.
  const TPrinterSetupChoice out = TPrinterSetupDialog(in).Choice();
  EXPECT_EQ(out.printer, "Front desk");
  EXPECT_EQ(out.sheet, "A4");

  // With no printers, the box shows a placeholder, and neither the box nor OK can be used.
  TPrinterSetupDialog none{TPrinterSetupChoice{}};
  EXPECT_FALSE(none.OkButton()->isEnabled());
  EXPECT_FALSE(none.PrinterBox()->isEnabled());
  EXPECT_EQ(none.PrinterBox()->currentText(), "No printer is installed");
}

TEST(PrintDialog, ARangeNeverRunsBackwardsAndStaysWithinThePages) {
  EnsureApp();
  TPrintChoice in;
  in.printers = TwoPrinters();
  in.printer = "Office";
  in.pageCount = 14;
  in.fromPage = 1;
  in.toPage = 14;
  TPrintDialog dialog("Print", in);
  EXPECT_EQ(dialog.windowTitle(), "Print");
  EXPECT_TRUE(dialog.AllButton()->isChecked());
  TPrintChoice out = dialog.Choice();
  EXPECT_TRUE(out.allPages);
  EXPECT_EQ(out.fromPage, 1);
  EXPECT_EQ(out.toPage, 14);

  dialog.FromBox()->setValue(3);
  dialog.ToBox()->setValue(5);
  EXPECT_TRUE(dialog.RangeButton()->isChecked());  // typing a bound chooses the range
  out = dialog.Choice();
  EXPECT_FALSE(out.allPages);
  EXPECT_EQ(out.fromPage, 3);
  EXPECT_EQ(out.toPage, 5);

  struct Case {
    const char* what;
    int from, to;  // typed in that order
    int wantFrom, wantTo;
  };
  // A bound of -1 is left untouched. Each case starts from 1 to 5. Typing 9 in from pushes to up
  // to 9. Typing 2 in to pulls from down to 2. 40 is held at the last page, 14, and drags to along
  // with it. 0 is held at page 1, and to stays at 5.
  const Case cases[] = {
      {"from beyond to pushes to", 9, -1, 9, 9},
      {"to below from pulls from", 5, 2, 2, 2},
      {"past the last page", 40, -1, 14, 14},
      {"below the first page", 0, -1, 1, 5},
  };
  for (const Case& c : cases) {
    dialog.ToBox()->setValue(5);
    dialog.FromBox()->setValue(1);
    if (c.from >= 0) dialog.FromBox()->setValue(c.from);
    if (c.to >= 0) dialog.ToBox()->setValue(c.to);
    out = dialog.Choice();
    EXPECT_EQ(out.fromPage, c.wantFrom) << c.what;
    EXPECT_EQ(out.toPage, c.wantTo) << c.what;
  }
  // Back on All, the choice covers every page, whatever range was typed before.
  dialog.AllButton()->setChecked(true);
  out = dialog.Choice();
  EXPECT_TRUE(out.allPages);
  EXPECT_EQ(out.fromPage, 1);
  EXPECT_EQ(out.toPage, 14);
}

TEST(PrintDialog, PagesMadeWhilePrintingOfferNoRange) {
  EnsureApp();
  TPrintChoice in;
  in.printers = TwoPrinters();
  // A page count of 0 means the pages do not exist yet. The range is disabled and the choice is
  // forced to all pages, although the input asked for pages 2 to 3. The empty printer name falls
  // back to the default printer.
  in.pageCount = 0;
  in.allPages = false;
  in.fromPage = 2;
  in.toPage = 3;
  in.copies = 2;
  TPrintDialog dialog("Direct Print", in);
  EXPECT_FALSE(dialog.RangeButton()->isEnabled());
  const TPrintChoice out = dialog.Choice();
  EXPECT_TRUE(out.allPages);
  EXPECT_EQ(out.printer, "Front desk");
  EXPECT_EQ(out.copies, 2);
}

}  // namespace
}  // namespace kavel::widgets
