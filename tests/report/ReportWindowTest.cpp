// The report window driven as a user would, with the ledger's demo tables
// behind it and the modal dialogs answered by the test.
#include <gtest/gtest.h>

#include <QDir>
#include <QMenu>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <deque>

#include "ledger/ReportWindowAdapter.h"
#include "platform/gdi/qt/Fonts.h"
#include "platform/widgets/ExceptionReport.h"
#include "report/Main.h"

namespace kavel::report {
namespace {

QApplication& App() {
  static int argc = 1;
  static char name[] = "test_report_window";
  static char* argv[] = {name, nullptr};
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static auto* app = new widgets::TApplication(argc, argv);
  gdi::RegisterSubstituteFonts();
  return *app;
}

// Answers the window's questions from queues the test fills.
struct ScriptedDialogs : TReportDialogs {
  std::deque<std::optional<std::string>> files;
  std::deque<std::optional<QString>> inputs;
  std::vector<QString> titles;  // every dialog title asked, in order
  bool confirm = true;
  std::optional<std::string> FileName(QWidget*, const TFileDialogKind& kind) override {
    titles.push_back(kind.title);
    if (files.empty()) return std::nullopt;
    auto f = files.front();
    files.pop_front();
    return f;
  }
  std::optional<QString> InputText(QWidget*, const QString& title, const QString&, const QString&) override {
    titles.push_back(title);
    if (inputs.empty()) return std::nullopt;
    auto t = inputs.front();
    inputs.pop_front();
    return t;
  }
  bool Confirm(QWidget*, const QString& title, const QString&) override {
    titles.push_back(title);
    return confirm;
  }
  std::optional<preview::TPageSetupParameters> pageSetup;  // none cancels
  preview::TPageSetupParameters shown;
  bool PageSetup(QWidget*, preview::TPageSetupParameters& parameters) override {
    titles.push_back("Page Setup");
    shown = parameters;
    if (!pageSetup) return false;
    parameters = *pageSetup;
    return true;
  }
};

class ReportWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    widgets::SetMessageSink([this](QWidget*, const QString& m) { messages.push_back(m.toStdString()); });
    const std::string resources = std::string(SOURCE_DIR) + "/src/ledger/resources/";
    ledger = std::make_unique<ledger::TForm1>(ledger::CreateDemoLedgerTables(), resources);
    ASSERT_TRUE(widgets::Guard(ledger.get(), [&] { ledger->FormCreate(); }));
    auto owned = std::make_unique<ScriptedDialogs>();
    dialogs = owned.get();
    adapter = std::make_unique<ledger::TReportWindowAdapter>(*ledger, std::move(owned), resources, "");
    report().SetClock([] { return text::EncodeDate(2026, 12, 13) + text::EncodeTime(18, 0, 0, 0); });
    ASSERT_TRUE(widgets::Guard(&report(), [&] { report().FormCreate(); })) << messages.back();
    ledger->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(ledger.get()));
  }
  void TearDown() override {
    adapter.reset();
    ledger.reset();
    widgets::SetMessageSink(nullptr);
  }
  TMainForm& report() { return adapter->Report(); }
  void Click(const char* button) {
    QToolButton* b = report().Button(button);
    ASSERT_NE(b, nullptr) << button;
    ASSERT_TRUE(b->isEnabled()) << button;
    b->click();
  }

  std::unique_ptr<ledger::TForm1> ledger;
  std::unique_ptr<ledger::TReportWindowAdapter> adapter;
  ScriptedDialogs* dialogs = nullptr;
  std::vector<std::string> messages;
};

TEST_F(ReportWindow, CaptionsButtonsAndPanelsAreTheWindowsOwn) {
  EXPECT_EQ(report().windowTitle(), "Print Preview Master Report Zarvi");
  const QList<QToolButton*> buttons =
      report().findChild<QToolBar*>("ToolBar")->findChildren<QToolButton*>(QString(), Qt::FindDirectChildrenOnly);
  std::vector<std::pair<std::string, std::string>> got;
  for (QToolButton* b : buttons)
    if (b->objectName().startsWith("btn")) got.emplace_back(b->objectName().toStdString(), b->toolTip().toStdString());
  const std::vector<std::pair<std::string, std::string>> want = {
      {"btnRandomPages", "Add random pages"},
      {"btnOpen", "Load pages from file"},
      {"btnSave", "Save pages to file"},
      {"btnSavePDF", "Create a PDF file from pages (needs PagePDF.dll)"},
      {"btnSaveTIF", "Save pages as multi-frame TIFF image (needs GDI+)"},
      {"btnPageSetup", "Show page setup dialog"},
      {"btnPrinterSetup", "Show printer setup dialog"},
      {"btnPrintableArea", "Show printer's printable area"},
      {"btnPrint", "Print pages"},
      {"btnDirectPrint", "Regenerates pages on the printer"},
      {"btnZoomOut", "Decrease zoom"},
      {"btnZoom", "Zoom to page width"},  // zoom 100 at start: the next step is the page width
      {"btnZoomIn", "Increases zoom"},
      {"btnGrayscale", "Toggle grayscale mode on/off"},
      {"btnUnits", "Regenerates pages in a different measurement unit"},
      {"btnFirstPage", "Go to first page"},
      {"btnPriorPage", "Go to previous page"},
      {"btnNextPage", "Go to next page"},
      {"btnLastPage", "Go to last page"},
  };
  EXPECT_EQ(got, want);
  const int widths[6] = {150, 80, 200, 120, 120, 50};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(report().PanelLabel(i)->width(), widths[i]) << i;
    EXPECT_EQ(report().PanelLabel(i)->alignment(), Qt::AlignCenter) << i;
  }
  EXPECT_EQ(report().Button("btnUnits")->text(), "1/100 mm");
  EXPECT_EQ(report().Panel(1), "%100");
  std::vector<std::string> units;
  for (QAction* a : report().UnitsPopupMenu()->actions()) units.push_back(a->text().toStdString());
  EXPECT_EQ(units, (std::vector<std::string>{"Pixels", "1/10 mm", "1/100 mm", "1/100 inch", "1/1000 inch", "Twips",
                                             "Points"}));
  std::vector<std::string> page;
  for (QAction* a : report().PagePopupMenu()->actions())
    page.push_back(a->isSeparator() ? "-" : a->text().toStdString());
  EXPECT_EQ(page, (std::vector<std::string>{"Make this page the first page", "Move this page up", "Move this page down",
                                            "Make this page the last page", "-", "Add a page before this page",
                                            "Add a page after this page", "-", "Replace this page with random shapes",
                                            "Add random shapes to this page", "-", "Delete this page",
                                            "Export this page...", "-", "Copy to clipboard"}));
  EXPECT_EQ(kOpenDialog.filter, "Print Preview Files (*.ppv)|*.ppv|All Files (*.*)|*.*");
  EXPECT_EQ(kSaveTIFDialog.defaultSuffix, "tif");
}

TEST_F(ReportWindow, DoubleClickOnALoanShowsItsFourteenPagesAndClosingBringsTheLedgerBack) {
  ledger->DBGrid3DblClick();
  EXPECT_FALSE(ledger->isVisible());
  ASSERT_TRUE(report().isVisible());
  EXPECT_TRUE(messages.empty()) << messages.front();
  EXPECT_EQ(report().PrintPreview().TotalPages(), 14);
  EXPECT_EQ(report().Panel(0), "Page 1 of 14");
  EXPECT_EQ(report().Panel(3), "Portrait");
  EXPECT_EQ(report().Panel(4), "1/100 mm");
  EXPECT_TRUE(report().Panel(6).isEmpty());                // cleared when ready
  EXPECT_FALSE(report().Button("btnPrint")->isEnabled());  // no printer in this test
  EXPECT_TRUE(report().Button("btnSave")->isEnabled());
  report().close();
  EXPECT_FALSE(report().isVisible());
  EXPECT_TRUE(ledger->isVisible());
}

TEST_F(ReportWindow, PagesLoadedFromAFileSurviveTheWindowBecomingActiveAgain) {
  ledger->DBGrid3DblClick();
  ASSERT_EQ(report().PrintPreview().TotalPages(), 14);
  QTemporaryDir dir;
  const std::string file = dir.filePath("three.ppv").toStdString();
  dialogs->inputs.push_back(QStringLiteral("3"));
  Click("btnRandomPages");
  ASSERT_EQ(report().PrintPreview().TotalPages(), 17);
  dialogs->files.push_back(file);
  Click("btnSave");
  report().PrintPreview().Clear();
  dialogs->files.push_back(file);
  Click("btnOpen");
  ASSERT_EQ(report().PrintPreview().TotalPages(), 17);
  // Another window takes the focus and gives it back.
  ledger->show();
  ledger->activateWindow();
  report().activateWindow();
  QApplication::processEvents();
  QEvent activate(QEvent::WindowActivate);
  QApplication::sendEvent(&report(), &activate);
  EXPECT_EQ(report().PrintPreview().TotalPages(), 17);
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(dialogs->titles, (std::vector<QString>{"Number of Pages", "Save To File", "Load From File"}));
}

TEST_F(ReportWindow, TheUnitsButtonRegeneratesInEachUnitAndComesBackAfterPoints) {
  ledger->DBGrid3DblClick();
  int documents = 0;
  report().PrintPreview().OnBeginDoc = [&](preview::TPrintPreview&) { ++documents; };
  std::vector<std::string> seen;
  for (int i = 0; i < 7; ++i) {
    Click("btnUnits");
    seen.push_back(report().Panel(4).toStdString());
    EXPECT_EQ(report().PrintPreview().TotalPages(), 14);
  }
  EXPECT_EQ(documents, 7);
  EXPECT_EQ(seen, (std::vector<std::string>{"1/100\"", "1/1000\"", "TWIPS (1/1440\")", "Points (1/72\")", "Pixels",
                                            "1/10 mm", "1/100 mm"}));
  EXPECT_EQ(report().Button("btnUnits")->text(), "1/100 mm");
}

TEST_F(ReportWindow, ALoanThatCannotBeComputedGivesOneMessageAndNoPages) {
  // A rate of 0 % has no annuity: the ledger's routine computes 0 / 0.
  auto& loans = ledger->tPrestamos();
  loans.Edit();
  loans.FieldByName("Interes").SetAsFloat(0);
  loans.Post();
  ledger->DBGrid3DblClick();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages.front(), "Invalid floating point operation");
  EXPECT_EQ(report().PrintPreview().TotalPages(), 0);
  EXPECT_FALSE(report().Button("btnSave")->isEnabled());
}

TEST_F(ReportWindow, AddPagesChecksTheNumber) {
  ledger->DBGrid3DblClick();
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"abc", "'abc' is not a valid integer value"},
      {"0", "The number of pages must be between 1 and 10000"},
      {"10001", "The number of pages must be between 1 and 10000"},
  };
  for (const auto& c : cases) {
    messages.clear();
    dialogs->inputs.push_back(QString::fromLatin1(c.text));
    Click("btnRandomPages");
    ASSERT_EQ(messages.size(), 1u) << c.text;
    EXPECT_EQ(messages.front(), c.message);
    EXPECT_EQ(report().PrintPreview().TotalPages(), 14);
  }
}

TEST_F(ReportWindow, PageSetupRegeneratesOnItsMarginsAndRefusesMarginsThatLeaveNoPage) {
  ledger->DBGrid3DblClick();
  const gdi::Rect before = report().PageBoundsAfterMargin();
  Click("btnPageSetup");  // cancelled: nothing changes
  EXPECT_EQ(report().PageBoundsAfterMargin(), before);
  EXPECT_EQ(dialogs->shown.pageWidth, 21590);  // Letter, in hundredths of a millimetre
  EXPECT_EQ(dialogs->shown.margins.left, 1000);
  preview::TPageSetupParameters wide = dialogs->shown;
  wide.margins = {2500, 2500, 2500, 2500};
  dialogs->pageSetup = wide;
  Click("btnPageSetup");
  EXPECT_EQ(report().PageBoundsAfterMargin(), (gdi::Rect{2500, 2500, 21590 - 2500, 27940 - 2500}));
  EXPECT_EQ(report().PrintPreview().TotalPages(), 14);
  preview::TPageSetupParameters none = wide;
  none.margins = {11000, 1000, 11000, 1000};
  dialogs->pageSetup = none;
  Click("btnPageSetup");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages.front(), "The page setup margins leave no room on the page");
  EXPECT_EQ(report().PageBoundsAfterMargin(), (gdi::Rect{2500, 2500, 21590 - 2500, 27940 - 2500}));
  EXPECT_EQ(report().PrintPreview().TotalPages(), 14);
}

TEST_F(ReportWindow, TheZoomButtonStepsThroughItsStates) {
  auto& view = report().PreviewControl();
  std::vector<std::string> hints;
  for (int i = 0; i < 5; ++i) {
    Click("btnZoom");
    hints.push_back(report().Button("btnZoom")->toolTip().toStdString());
  }
  EXPECT_EQ(hints, (std::vector<std::string>{"Zoom to page height", "Zoom to whole page", "Zoom to actual size",
                                             "Zoom to page width", "Zoom to page height"}));
  view.SetZoom(150);
  Click("btnZoom");
  EXPECT_EQ(view.Zoom(), 100);
  EXPECT_EQ(view.ZoomState(), preview::zsZoomOther);
}

}  // namespace
}  // namespace kavel::report
