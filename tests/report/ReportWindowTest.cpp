// The report window driven as a user would, with the ledger's demo tables
// behind it and the modal dialogs answered by the test.
#include <gtest/gtest.h>

#include <QSettings>

#include <QDir>
#include <QFile>
#include <QClipboard>
#include <QMenu>
#include <QMimeData>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <cups/cups.h>

#include <QKeyEvent>
#include <deque>
#include <map>
#include <filesystem>

#include "ledger/ReportWindowAdapter.h"
#include "platform/text/Codepage.h"
#include "preview/DocumentTestSupport.h"
#include "platform/gdi/qt/Fonts.h"
#include "platform/print/PrivateCups.h"
#include "platform/widgets/ExceptionReport.h"
#include "preview/CupsPreviewPrinter.h"
#include "report/Main.h"

namespace kavel::report {
namespace {

// Builds the program's own application class the first time it is called in the process, or reuses
// one that already exists. It is called from every SetUp, so the settings path and the fonts are
// set again before each test builds its windows.
QApplication& App() {
  static int argc = 1;
  static char name[] = "test_report_window";
  static char* argv[] = {name, nullptr};
  // The grids keep column widths in the user's settings: the tests keep theirs apart.
  static QTemporaryDir settings;
  // Every later QSettings in the user scope reads and writes under the temporary directory. Column
  // widths saved by one test therefore reach later tests in this process, but never the user's own
  // settings.
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // A static initializer runs only once, so later calls return the same application.
  static QApplication* app = QApplication::instance() != nullptr ? qApp : new widgets::TApplication(argc, argv);
  gdi::RegisterSubstituteFonts();
  return *app;
}

// Answers the window's questions from queues the test fills.
struct ScriptedDialogs : TReportDialogs {
  // Each FileName call takes the front entry. An exhausted queue answers std::nullopt, and so does
  // an entry that holds nullopt.
  std::deque<std::optional<std::string>> files;
  std::deque<std::optional<QString>> inputs;
  std::vector<QString> titles;  // every dialog title asked, in order
  // Every Confirm call gets this answer. It is yes unless a test changes it.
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
  // A copy of the parameters the window offered, which lets tests check the page size and margins
  // it started from.
  preview::TPageSetupParameters shown;
  // Without a prepared answer, parameters stays as the window passed it and false is returned.
  bool PageSetup(QWidget*, preview::TPageSetupParameters& parameters) override {
    titles.push_back("Page Setup");
    shown = parameters;
    if (!pageSetup) return false;
    parameters = *pageSetup;
    return true;
  }
  // The printer dialogs: what they were shown, and the answer (none cancels).
  widgets::TPrinterSetupChoice setupShown;
  // The answer may edit the choice and returns whether the dialog was accepted.
  std::function<bool(widgets::TPrinterSetupChoice&)> setupAnswer;
  bool PrinterSetup(QWidget*, widgets::TPrinterSetupChoice& choice) override {
    titles.push_back("Printer Setup");
    setupShown = choice;
    // An empty std::function tests false, so the short-circuit never calls an unset answer.
    return setupAnswer && setupAnswer(choice);
  }
  widgets::TPrintChoice printShown;
  std::function<bool(widgets::TPrintChoice&)> printAnswer;
  bool PrintOptions(QWidget*, const QString& title, widgets::TPrintChoice& choice) override {
    titles.push_back(title);
    printShown = choice;
    return printAnswer && printAnswer(choice);
  }
};

// Esc as the user presses it, delivered when the window next takes events.
void PostEscape(QWidget* to) {
  // The event is queued rather than sent. It only arrives when the window's own long work next
  // processes events, which is what makes it a stop request in the middle of that work.
  QCoreApplication::postEvent(to, new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
}

class ReportWindow : public ::testing::Test {
 protected:
  // The message sink goes in first, so messages raised while the ledger and report are created are
  // collected. The ledger must exist before the adapter, which is built on it.
  void SetUp() override {
    App();
    widgets::SetMessageSink([this](QWidget*, const QString& m) { messages.push_back(m.toStdString()); });
    const std::string resources = std::string(SOURCE_DIR) + "/src/ledger/resources/";
    ledger = std::make_unique<ledger::TForm1>(ledger::CreateDemoLedgerTables(), resources);
    // Guard reports whether the call finished without an exception. On failure, the message it
    // raised is in messages.
    ASSERT_TRUE(widgets::Guard(ledger.get(), [&] { ledger->FormCreate(); }));
    auto owned = std::make_unique<ScriptedDialogs>();
    // The adapter takes ownership of the dialogs; the raw pointer stays valid only as long as that
    // adapter lives.
    dialogs = owned.get();
    adapter = std::make_unique<ledger::TReportWindowAdapter>(*ledger, std::move(owned), resources, "");
    // A fixed clock makes the date printed on the notes the same in every run.
    report().SetClock([] { return text::EncodeDate(2026, 12, 13) + text::EncodeTime(18, 0, 0, 0); });
    ASSERT_TRUE(widgets::Guard(&report(), [&] { report().FormCreate(); })) << messages.back();
    ledger->show();
    // The double-click hides the ledger, and tests check that closing the report shows it again.
    // The ledger must therefore really be shown first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(ledger.get()));
  }
  // The adapter goes before the ledger it was built on. The sink is cleared because its lambda
  // captures this fixture's messages vector.
  void TearDown() override {
    adapter.reset();
    ledger.reset();
    widgets::SetMessageSink(nullptr);
  }
  TMainForm& report() { return adapter->Report(); }
  // A disabled QToolButton ignores click(), so the enabled check turns a silently skipped command
  // into a failure.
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
  std::vector<std::string> captions;
  // Only the named command buttons are compared; other tool buttons in the bar are skipped.
  for (QToolButton* b : buttons)
    if (b->objectName().startsWith("btn")) {
      const std::string name = b->objectName().toStdString();
      got.emplace_back(name, report().Hint(name.c_str()).toStdString());
      captions.push_back(b->property("caption").toString().toStdString());
      EXPECT_FALSE(b->icon().isNull()) << name;
      // The buttons show pictures: the tip names the button, then gives the hint.
      EXPECT_TRUE(b->toolTip().startsWith("<b>" + b->property("caption").toString() + "</b><br>"))
          << b->toolTip().toStdString();
      // The hint is compared HTML-escaped because the tooltip is rich text.
      EXPECT_TRUE(b->toolTip().endsWith(report().Hint(name.c_str()).toHtmlEscaped())) << name;
    }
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
  // Pictures instead of captions: the whole bar fits the window's design width.
  EXPECT_LE(report().findChild<QToolBar*>("ToolBar")->sizeHint().width(), 784);
  EXPECT_EQ(captions,
            (std::vector<std::string>{"Add Pages", "Open", "Save", "PDF", "TIFF", "Page Setup", "Printer Setup",
                                      "Printable Area", "Print", "Direct Print", "Zoom Out", "Zoom", "Zoom In",
                                      "Grayscale", "Units", "First Page", "Prior Page", "Next Page", "Last Page"}));
  // The expected widths of the first six status panels. Panel 6, which carries the status message,
  // is not checked here.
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

// The loan's 14 pages are 12 notes, a picture page and a rich-text page.
TEST_F(ReportWindow, DoubleClickOnALoanShowsItsFourteenPagesAndClosingBringsTheLedgerBack) {
  ledger->DBGrid3DblClick();
  EXPECT_FALSE(ledger->isVisible());
  ASSERT_TRUE(report().isVisible());
  EXPECT_TRUE(messages.empty()) << messages.front();
  EXPECT_EQ(report().PrintPreview().TotalPages(), 14);
  EXPECT_EQ(report().Panel(0), "Page 1 of 14");
  EXPECT_EQ(report().Panel(3), "Portrait");
  EXPECT_EQ(report().Panel(4), "1/100 mm");
  // Panel 6 carries the status message, such as "Cancelled".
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
  // This answers the "Number of Pages" input: three random pages on top of the 14 make 17.
  dialogs->inputs.push_back(QStringLiteral("3"));
  Click("btnRandomPages");
  ASSERT_EQ(report().PrintPreview().TotalPages(), 17);
  dialogs->files.push_back(file);
  Click("btnSave");
  // Clearing first shows that the 17 pages come from the file, not from what was left in memory.
  report().PrintPreview().Clear();
  dialogs->files.push_back(file);
  Click("btnOpen");
  ASSERT_EQ(report().PrintPreview().TotalPages(), 17);
  // Another window takes the focus and gives it back.
  ledger->show();
  ledger->activateWindow();
  report().activateWindow();
  QApplication::processEvents();
  // The activation event is sent directly, so the window's activation handling runs even if the
  // offscreen platform does not deliver one. Pages regenerated on activation would bring the count
  // back to 14.
  QEvent activate(QEvent::WindowActivate);
  QApplication::sendEvent(&report(), &activate);
  EXPECT_EQ(report().PrintPreview().TotalPages(), 17);
  EXPECT_TRUE(messages.empty());
  // Exactly these three dialogs were asked, in this order; nothing else prompted the user.
  EXPECT_EQ(dialogs->titles, (std::vector<QString>{"Number of Pages", "Save To File", "Load From File"}));
}

TEST_F(ReportWindow, TheUnitsButtonRegeneratesInEachUnitAndComesBackAfterPoints) {
  ledger->DBGrid3DblClick();
  int documents = 0;
  // OnBeginDoc fires once per regeneration, so the count shows that each click makes the document
  // exactly once.
  report().PrintPreview().OnBeginDoc = [&](preview::TPrintPreview&) { ++documents; };
  std::vector<std::string> seen;
  for (int i = 0; i < 7; ++i) {
    Click("btnUnits");
    seen.push_back(report().Panel(4).toStdString());
    EXPECT_EQ(report().PrintPreview().TotalPages(), 14);
  }
  EXPECT_EQ(documents, 7);
  // The cycle starts after 1/100 mm. It runs through the English units, twips and points, then
  // wraps round to pixels and the metric units, so seven clicks return to the start.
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
  // The ledger's figures follow the post and say so first.
  ASSERT_EQ(messages.size(), 1u);
  messages.clear();
  ledger->DBGrid3DblClick();
  // The failure reaches the user once; the report adds no second message of its own.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages.front(), "Invalid floating point operation");
  EXPECT_EQ(report().PrintPreview().TotalPages(), 0);
  EXPECT_FALSE(report().Button("btnSave")->isEnabled());
}

// The window shows one loan's notes at a time: after a loan that fails, it
// never keeps the pages of the loan shown before.
TEST_F(ReportWindow, ALoanThatFailsAfterAnotherLeavesNoneOfTheOthersPages) {
  ledger->DBGrid3DblClick();
  ASSERT_EQ(report().PrintPreview().TotalPages(), 14);
  report().close();
  ASSERT_TRUE(ledger->isVisible());
  // The next client's loan loses its start date.
  ledger->tClientes().Next();
  auto& loans = ledger->tPrestamos();
  const std::string client = ledger->tClientes().FieldByName("Nombre").AsString();
  // The demo tables put this client second; the checks below depend on it.
  ASSERT_EQ(client, "Carlos Ruiz");
  loans.Edit();
  loans.FieldByName("FechaInicial").Clear();
  loans.Post();
  messages.clear();
  ledger->DBGrid3DblClick();
  // The date failure is the only message: the pages drawn before it stay, and no other error
  // follows.
  EXPECT_EQ(messages, std::vector<std::string>{"'' is not a valid date"});
  // The first note up to the line that needs the date, and nothing else.
  ASSERT_EQ(report().PrintPreview().TotalPages(), 1);
  const std::string text = text::Utf16ToUtf8(preview::test::AllText(*report().PrintPreview().Pages(1)));
  EXPECT_NE(text.find("Yo, Carlos Ruiz"), std::string::npos) << text;
  EXPECT_NE(text.find("la suma cierta de $"), std::string::npos) << text;
  // No text from the loan shown first remains on the page.
  EXPECT_EQ(text.find("Ana"), std::string::npos) << text;
  EXPECT_EQ(text.find("SEGUNDO"), std::string::npos) << text;
  EXPECT_EQ(report().Panel(0), "Page 1 of 1");
  report().close();

  // A loan whose figures cannot be made after a good one: no pages at all.
  ledger->tClientes().Prior();
  ledger->DBGrid3DblClick();
  ASSERT_EQ(report().PrintPreview().TotalPages(), 14);
  report().close();
  loans.Edit();
  loans.FieldByName("Interes").SetAsFloat(0);
  loans.Post();
  messages.clear();
  ledger->DBGrid3DblClick();
  EXPECT_EQ(messages, std::vector<std::string>{"Invalid floating point operation"});
  EXPECT_EQ(report().PrintPreview().TotalPages(), 0);
  EXPECT_FALSE(report().Button("btnSave")->isEnabled());
  // With no pages, the commands that write pages out are disabled too.
  EXPECT_FALSE(report().Button("btnSavePDF")->isEnabled());
}

TEST_F(ReportWindow, AddPagesChecksTheNumber) {
  ledger->DBGrid3DblClick();
  struct Case {
    const char* text;
    const char* message;
  };
  // The cases are a non-number, one below the range and one above it. Each case gives one message
  // and leaves the 14 pages as they were.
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
  // pageSetup is still unset, so the scripted dialog answers as cancelled.
  Click("btnPageSetup");  // cancelled: nothing changes
  EXPECT_EQ(report().PageBoundsAfterMargin(), before);
  EXPECT_EQ(dialogs->shown.pageWidth, 21590);  // Letter, in hundredths of a millimetre
  EXPECT_EQ(dialogs->shown.margins.left, 1000);
  preview::TPageSetupParameters wide = dialogs->shown;
  // 25 mm on every side, in the document's hundredths of a millimetre.
  wide.margins = {2500, 2500, 2500, 2500};
  dialogs->pageSetup = wide;
  Click("btnPageSetup");
  EXPECT_EQ(report().PageBoundsAfterMargin(), (gdi::Rect{2500, 2500, 21590 - 2500, 27940 - 2500}));
  EXPECT_EQ(report().PrintPreview().TotalPages(), 14);
  preview::TPageSetupParameters none = wide;
  // Left plus right makes 22000, wider than the 21590 of a Letter page, so nothing would remain
  // between the margins.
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
  std::vector<QImage> pictures;  // the button's picture shows the next step too
  for (int i = 0; i < 5; ++i) {
    // Each click moves to the next state. The hint and the picture show the state that follows, so
    // the recorded hints run one step ahead of the state just reached.
    Click("btnZoom");
    hints.push_back(report().Hint("btnZoom").toStdString());
    pictures.push_back(report().Button("btnZoom")->icon().pixmap(16, 16).toImage());
  }
  // The cycle has four states, so the fifth click is back on page height.
  EXPECT_EQ(pictures[0], pictures[4]);  // page height, each time
  for (size_t i = 0; i < 4; ++i)
    for (size_t j = i + 1; j < 4; ++j) EXPECT_NE(pictures[i], pictures[j]) << i << " " << j;
  EXPECT_EQ(hints, (std::vector<std::string>{"Zoom to page height", "Zoom to whole page", "Zoom to actual size",
                                             "Zoom to page width", "Zoom to page height"}));
  // From a zoom set by hand, the button goes to actual size: 100 %, with no fitting state.
  view.SetZoom(150);
  Click("btnZoom");
  EXPECT_EQ(view.Zoom(), 100);
  EXPECT_EQ(view.ZoomState(), preview::zsZoomOther);
}

TEST_F(ReportWindow, LongWorkStopsWhenAskedAndLeavesAWholeDocument) {
  ledger->DBGrid3DblClick();
  ASSERT_EQ(report().PrintPreview().TotalPages(), 14);

  // Saving as TIFF stopped with Esc at the third page leaves no file behind.
  QTemporaryDir dir;
  // The hook runs as each page is written, so the key posted at page 3 is picked up while the TIFF
  // is still being saved.
  report().PrintPreview().OnPageProcessing = [&](preview::TPrintPreview&, int32_t pageNo,
                                                 preview::TPageProcessingChoice&) {
    if (pageNo == 3) PostEscape(&report());
  };
  dialogs->files.push_back(dir.filePath("notes.tif").toStdString());
  Click("btnSaveTIF");
  // A stopped save removes its partial file, leaving the directory empty.
  EXPECT_TRUE(QDir(dir.path()).isEmpty());
  EXPECT_EQ(report().Panel(6), "Cancelled");
  EXPECT_TRUE(report().Button("btnSaveTIF")->isEnabled());
  report().PrintPreview().OnPageProcessing = nullptr;

  // "Add Pages" stopped with the status bar's Cancel button after the fifth page.
  int progressReports = 0;
  // Each report comes while the work is running. The commands that would change the document must
  // be disabled, and the Cancel button shown, until the work ends.
  report().OnWorkProgress = [&](int32_t done, int32_t) {
    ++progressReports;
    EXPECT_TRUE(report().CancelButton()->isVisible());
    EXPECT_TRUE(report().Working());
    for (const char* name : {"btnOpen", "btnRandomPages", "btnUnits", "btnPrinterSetup", "btnPageSetup"})
      EXPECT_FALSE(report().Button(name)->isEnabled()) << name;
    EXPECT_FALSE(report().PagePopupMenu()->isEnabled());
    if (done == 5) QTest::mouseClick(report().CancelButton(), Qt::LeftButton);
  };
  dialogs->inputs.push_back(QStringLiteral("10000"));
  Click("btnRandomPages");
  // The click at the fifth report stops the work before a sixth page is made.
  EXPECT_EQ(progressReports, 5);
  // 14 notes plus the 5 random pages made before the stop.
  EXPECT_EQ(report().PrintPreview().TotalPages(), 19);  // the pages made before the stop stay
  EXPECT_FALSE(report().Working());
  EXPECT_FALSE(report().CancelButton()->isVisible());
  EXPECT_TRUE(report().Button("btnRandomPages")->isEnabled());
  EXPECT_TRUE(report().PagePopupMenu()->isEnabled());
  EXPECT_EQ(report().Panel(6), "Cancelled");
  report().OnWorkProgress = nullptr;

  // Esc while the notes are made: no half set of notes is left, and the
  // key stops the work instead of closing the window.
  int pagesEnded = 0;
  // OnEndPage fires as each page of the regenerated notes is finished. The key arrives after the
  // third page.
  report().PrintPreview().OnEndPage = [&](preview::TPrintPreview&) {
    if (++pagesEnded == 3) PostEscape(&report());
  };
  Click("btnUnits");
  EXPECT_EQ(report().PrintPreview().State(), preview::psReady);
  // A stopped regeneration keeps no pages at all, rather than some of the notes.
  EXPECT_EQ(report().PrintPreview().TotalPages(), 0);
  EXPECT_LT(pagesEnded, 14);
  EXPECT_EQ(report().Panel(6), "Cancelled");
  EXPECT_TRUE(report().isVisible());
  // A stop is shown in the status panel, not reported as an error.
  EXPECT_TRUE(messages.empty()) << messages.front();

  // The next run is not stopped by the old request.
  report().PrintPreview().OnEndPage = nullptr;
  // Without a new key, this run makes all 14 pages and clears the "Cancelled" status.
  Click("btnUnits");
  EXPECT_EQ(report().PrintPreview().TotalPages(), 14);
  EXPECT_TRUE(report().Panel(6).isEmpty());
}

TEST_F(ReportWindow, AStopAskedForWhileTheRichTextRunsOnComesTooLateAndTheDocumentIsWhole) {
  // A rich text of several pages: the typesetter begins pages 15 and on itself.
  QTemporaryDir dir;
  const QString rtf = dir.filePath("long.rtf");
  {
    QFile f(rtf);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("{\\rtf1\\ansi ");
    // 400 short paragraphs give the rich text several pages of its own.
    for (int i = 0; i < 400; ++i) f.write("Condiciones generales del pagare, parrafo de prueba.\\par ");
    f.write("}");
  }
  auto owned = std::make_unique<ScriptedDialogs>();
  dialogs = owned.get();
  // The first adapter and its window are destroyed before a new adapter wraps the same ledger with
  // the long rich-text file. dialogs already points at the new scripted dialogs.
  adapter.reset();
  adapter = std::make_unique<ledger::TReportWindowAdapter>(
      *ledger, std::move(owned), std::string(SOURCE_DIR) + "/src/ledger/resources/", rtf.toStdString());
  report().SetClock([] { return text::EncodeDate(2026, 12, 13) + text::EncodeTime(18, 0, 0, 0); });
  ASSERT_TRUE(widgets::Guard(&report(), [&] { report().FormCreate(); }));
  ledger->DBGrid3DblClick();
  const int32_t whole = report().PrintPreview().TotalPages();
  // 12 notes and the picture page, so the rich text fills at least four pages.
  ASSERT_GE(whole, 17);

  int pagesEnded = 0;
  report().PrintPreview().OnEndPage = [&](preview::TPrintPreview&) {
    if (++pagesEnded == 15) PostEscape(&report());  // as page 16 begins
  };
  // Regenerating directly, rather than through a button, runs the same work the F5 key starts.
  ASSERT_TRUE(widgets::Guard(&report(), [&] { report().GeneratePages(); }));  // as F5 does
  EXPECT_EQ(report().PrintPreview().TotalPages(), whole);
  EXPECT_TRUE(report().Panel(6).isEmpty());
  EXPECT_TRUE(messages.empty()) << messages.front();
}

// ---------------------------------------------------------------- printing through CUPS

using print::test::PrivateCups;

// The copies the server holds for a job; -1 when it does not say.
int JobCopies(int jobId) {
  // Asks the server for the job's attributes by its job URI. cupsDoRequest frees the request
  // itself, and the response it returns must be freed with ippDelete.
  ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
  const std::string uri = "ipp://localhost/jobs/" + std::to_string(jobId);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.c_str());
  ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
  int copies = -1;
  if (response != nullptr) {
    // The job's copies come from its integer copies attribute. When the attribute is missing, the
    // result stays -1.
    if (ipp_attribute_t* a = ippFindAttribute(response, "copies", IPP_TAG_INTEGER)) copies = ippGetInteger(a, 0);
    ippDelete(response);
  }
  return copies;
}

// Every command of the window, triggered as the user does, with its effect
// on the document or the view and the rules that enable it. Each row starts
// from the loan's 14 pages at the row's page.
TEST_F(ReportWindow, EveryCommandDoesWhatItSays) {
  ledger->DBGrid3DblClick();
  ASSERT_EQ(report().PrintPreview().TotalPages(), 14);
  preview::TPrintPreview& doc = report().PrintPreview();
  preview::TPreviewControl& view = report().PreviewControl();
  preview::TThumbnailPreview& thumbs = report().ThumbnailPreview();
  QTemporaryDir dir;
  // Which note a page is, 0 for a page that is not a note.
  const auto note = [&](int32_t page) {
    const std::string text = text::Utf16ToUtf8(preview::test::AllText(*doc.Pages(page)));
    const size_t at = text.find("Número: ");
    return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + 9);
  };
  const auto notes = [&] {
    std::vector<int> n;
    for (int32_t p = 1; p <= doc.TotalPages(); ++p) n.push_back(note(p));
    return n;
  };
  // Searching the menu's children also finds actions in its submenus. Searching actions() also
  // finds actions added to the menu but owned elsewhere.
  const auto action = [](QMenu* menu, const char* caption) -> QAction* {
    for (QAction* a : menu->findChildren<QAction*>())
      if (a->text() == QString::fromUtf8(caption)) return a;
    for (QAction* a : menu->actions())
      if (a->text() == QString::fromUtf8(caption)) return a;
    return nullptr;
  };
  struct Row {
    const char* command;  // a button's name, or "Menu/Caption"
    int32_t page;
    std::function<void()> check;
  };
  // The untouched order: the 12 notes, then the picture page and the rich-text page, neither of
  // which is a note.
  const std::vector<int> whole = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 0};
  const auto order = [&](std::vector<int> expected) { EXPECT_EQ(notes(), expected); };
  const std::string emf = dir.filePath("page.emf").toStdString();
  const Row rows[] = {
      {"btnFirstPage", 5, [&] { EXPECT_EQ(doc.CurrentPage(), 1); }},
      {"btnPriorPage", 3, [&] { EXPECT_EQ(doc.CurrentPage(), 2); }},
      {"btnNextPage", 3, [&] { EXPECT_EQ(doc.CurrentPage(), 4); }},
      {"btnLastPage", 3,
       [&] {
         EXPECT_EQ(doc.CurrentPage(), 14);
         EXPECT_FALSE(report().Button("btnNextPage")->isEnabled());
         EXPECT_FALSE(report().Button("btnLastPage")->isEnabled());
         EXPECT_TRUE(report().Button("btnFirstPage")->isEnabled());
       }},
      {"btnZoomIn", 1, [&] { EXPECT_EQ(view.Zoom(), 100 + view.ZoomStep()); }},
      {"btnZoomOut", 1, [&] { EXPECT_EQ(view.Zoom(), 100 - view.ZoomStep()); }},
      {"btnZoom", 1, [&] { EXPECT_EQ(view.ZoomState(), preview::zsZoomToWidth); }},
      {"btnGrayscale", 1,
       [&] {
         EXPECT_NE(doc.Grayscale(), 0);
         EXPECT_TRUE(report().GrayscaleOptionsPanel()->isVisibleTo(&report()));
         report().Button("btnGrayscale")->click();
         EXPECT_EQ(doc.Grayscale(), 0);
         EXPECT_FALSE(report().GrayscaleOptionsPanel()->isVisibleTo(&report()));
       }},
      {"btnPrintableArea", 1, [&] { EXPECT_EQ(doc.ShowPrintableArea(), report().Button("btnPrintableArea")->isChecked()); }},
      {"btnUnits", 1,
       [&] {
         // One click moves on from 1/100 mm to the next unit, 1/100 inch.
         EXPECT_EQ(doc.Units(), preview::mmLoEnglish);
         EXPECT_EQ(doc.TotalPages(), 14);
         EXPECT_EQ(report().Panel(4), "1/100\"");
       }},
      {"Page/Make this page the first page", 3, [&] { order({3, 1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 0}); }},
      {"Page/Move this page up", 3, [&] { order({1, 3, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 0}); }},
      {"Page/Move this page down", 3, [&] { order({1, 2, 4, 3, 5, 6, 7, 8, 9, 10, 11, 12, 0, 0}); }},
      {"Page/Make this page the last page", 3, [&] { order({1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 0, 3}); }},
      {"Page/Add a page before this page", 3,
       [&] {
         order({1, 2, 0, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 0});
         EXPECT_EQ(doc.CurrentPage(), 3);
       }},
      {"Page/Add a page after this page", 3,
       [&] {
         order({1, 2, 3, 0, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 0});
         EXPECT_EQ(doc.CurrentPage(), 4);
       }},
      {"Page/Replace this page with random shapes", 3, [&] { order({1, 2, 0, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 0}); }},
      {"Page/Add random shapes to this page", 3,
       [&] {
         order(whole);
         // Shapes drawn over the third note make its page larger than the untouched fourth note.
         EXPECT_GT(doc.Pages(3)->Bytes().size(), doc.Pages(4)->Bytes().size());
       }},
      {"Page/Delete this page", 3, [&] { order({1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 0}); }},
      {"Page/Export this page...", 3,
       [&] {
         QFile f(QString::fromStdString(emf));
         ASSERT_TRUE(f.open(QIODevice::ReadOnly));
         const QByteArray head = f.read(44);
         // An EMF header holds its " EMF" signature at byte 40, so the exported file is a
         // metafile.
         EXPECT_EQ(head.mid(40, 4), QByteArray(" EMF"));
       }},
      {"Page/Copy to clipboard", 3, [&] { EXPECT_FALSE(QApplication::clipboard()->mimeData()->formats().isEmpty()); }},
      {"Thumbs/Reduce Thumbnail Size", 1, [&] { EXPECT_EQ(thumbs.Zoom(), 14); }},
      {"Thumbs/Enlarge Thumbnail Size", 1, [&] { EXPECT_EQ(thumbs.Zoom(), 16); }},
      {"Thumbs/Hot Track", 1, [&] { EXPECT_TRUE(thumbs.HotTrack()); }},
      {"Thumbs/Multi Select", 1,
       [&] { EXPECT_NE(thumbs.selectionMode(), QAbstractItemView::ExtendedSelection); }},
      {"Thumbs/Never", 1, [&] { EXPECT_EQ(thumbs.Grayscale(), preview::tgsNever); }},
      {"Thumbs/Always", 1, [&] { EXPECT_EQ(thumbs.Grayscale(), preview::tgsAlways); }},
      {"Thumbs/Follow Preview", 1, [&] { EXPECT_EQ(thumbs.Grayscale(), preview::tgsPreview); }},
      {"Thumbs/Arrange Thumbnails on Top", 1,
       [&] {
         EXPECT_TRUE(report().ThumbnailsOnTop());
         EXPECT_TRUE(thumbs.ArrangedInRow());
         // The strip is above the preview, across it.
         EXPECT_LE(thumbs.geometry().bottom(), view.geometry().top());
         EXPECT_GT(thumbs.width(), thumbs.height());
       }},
      {"Thumbs/Arrange Thumbnails on Left", 1,
       [&] {
         EXPECT_FALSE(report().ThumbnailsOnTop());
         EXPECT_FALSE(thumbs.ArrangedInRow());
         EXPECT_LE(thumbs.geometry().right(), view.geometry().left());
       }},
      {"Thumbs/Add a page", 1,
       [&] {
         // A page added from the thumbnails goes at the end and becomes the current page.
         EXPECT_EQ(doc.TotalPages(), 15);
         EXPECT_EQ(doc.CurrentPage(), 15);
       }},
      {"Thumbs/Delete All", 1, [&] { EXPECT_EQ(doc.TotalPages(), 0); }},
      {"Zoom/Actual Size", 1, [&] { EXPECT_EQ(view.Zoom(), 100); }},
      {"Zoom/Page Width", 1, [&] { EXPECT_EQ(view.ZoomState(), preview::zsZoomToWidth); }},
      {"Zoom/Page Height", 1, [&] { EXPECT_EQ(view.ZoomState(), preview::zsZoomToHeight); }},
      {"Zoom/Whole Page", 1, [&] { EXPECT_EQ(view.ZoomState(), preview::zsZoomToFit); }},
      {"Units/Pixels", 1, [&] { EXPECT_EQ(doc.Units(), preview::mmPixel); }},
      {"Units/1/10 mm", 1, [&] { EXPECT_EQ(doc.Units(), preview::mmLoMetric); }},
      {"Units/1/1000 inch", 1, [&] { EXPECT_EQ(doc.Units(), preview::mmHiEnglish); }},
      {"Units/Twips", 1, [&] { EXPECT_EQ(report().Panel(4), "TWIPS (1/1440\")"); }},
      {"Units/Points", 1, [&] { EXPECT_EQ(report().Button("btnUnits")->text(), "Points"); }},
      {"Preview/Add Some Random Pages", 1, [&] { EXPECT_EQ(doc.TotalPages(), 16); }},
      {"Preview/Clear", 1, [&] { EXPECT_EQ(doc.TotalPages(), 0); }},
  };
  const std::map<std::string, QMenu*> menus = {{"Page", report().PagePopupMenu()},
                                               {"Thumbs", report().ThumbViewerPopupMenu()},
                                               {"Zoom", report().ZoomPopupMenu()},
                                               {"Units", report().UnitsPopupMenu()},
                                               {"Preview", report().PreviewPopupMenu()}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.command);
    // The loan's pages afresh, in hundredths of a millimetre, at 100 %.
    if (doc.Units() != preview::mmHiMetric)
      report().SetUnits(preview::mmHiMetric);
    else if (notes() != whole)
      report().GeneratePages();
    view.SetZoom(100);
    thumbs.SetZoom(15);
    doc.SetCurrentPage(row.page);
    ASSERT_EQ(notes(), whole);
    // Every row gets one file name and one input. Resetting them keeps answers a row did not use
    // from reaching the next row.
    dialogs->files = {emf};
    dialogs->inputs = {QStringLiteral("2")};
    const std::string command = row.command;
    const size_t slash = command.find('/');
    if (slash == std::string::npos) {
      Click(row.command);
    } else {
      QMenu* menu = menus.at(command.substr(0, slash));
      // Menus set their enabled and checked states when about to show, so the signal is emitted
      // just as a real opening would.
      emit menu->aboutToShow();
      // The pointer is moved past the slash, leaving only the caption.
      QAction* a = action(menu, row.command + slash + 1);
      ASSERT_NE(a, nullptr);
      ASSERT_TRUE(a->isEnabled());
      a->trigger();
    }
    row.check();
    EXPECT_TRUE(messages.empty()) << messages.front();
    messages.clear();
  }

  // What the menus enable, at the first and last page and without pages.
  report().SetUnits(preview::mmLoMetric);
  const auto enabled = [&](QMenu* menu, const char* caption) {
    emit menu->aboutToShow();
    return action(menu, caption)->isEnabled();
  };
  QMenu* page = report().PagePopupMenu();
  doc.SetCurrentPage(1);
  EXPECT_FALSE(enabled(page, "Make this page the first page"));
  EXPECT_FALSE(enabled(page, "Move this page up"));
  EXPECT_TRUE(enabled(page, "Move this page down"));
  doc.SetCurrentPage(14);
  EXPECT_FALSE(enabled(page, "Move this page down"));
  EXPECT_FALSE(enabled(page, "Make this page the last page"));
  EXPECT_TRUE(enabled(page, "Move this page up"));
  QMenu* menu = report().ThumbViewerPopupMenu();
  // At the smallest thumbnail zoom there is nothing left to reduce.
  thumbs.SetZoom(1);
  EXPECT_FALSE(enabled(menu, "Reduce Thumbnail Size"));
  emit menu->aboutToShow();
  EXPECT_TRUE(action(menu, "Arrange Thumbnails on Left")->isChecked());  // where the strip is at start
  EXPECT_FALSE(action(menu, "Arrange Thumbnails on Top")->isChecked());
  doc.Clear();
  // With no pages left, "Delete All" is disabled.
  EXPECT_FALSE(enabled(menu, "Delete All"));
}

// With hot tracking on, the sheet under the pointer is framed.
TEST_F(ReportWindow, HotTrackingFramesTheSheetUnderThePointer) {
  ledger->DBGrid3DblClick();
  preview::TThumbnailPreview& thumbs = report().ThumbnailPreview();
  thumbs.SetHotTrack(true);
  const QRect box = thumbs.BoxInViewport(1);  // page 2
  QTest::mouseMove(thumbs.viewport(), box.center());
  ASSERT_EQ(thumbs.HotPage(), 2);
  const QImage shot = thumbs.viewport()->grab().toImage();
  const QColor hot = thumbs.palette().color(QPalette::Highlight);
  // One pixel inside the box's left edge is where the frame is drawn.
  EXPECT_EQ(shot.pixelColor(box.left() + 1, box.center().y()), hot);
  EXPECT_NE(shot.pixelColor(thumbs.BoxInViewport(2).left() + 1, thumbs.BoxInViewport(2).center().y()), hot);
  thumbs.SetHotTrack(false);
  // Turning hot tracking off forgets the page and removes its frame.
  EXPECT_EQ(thumbs.HotPage(), 0);
  EXPECT_NE(thumbs.viewport()->grab().toImage().pixelColor(box.left() + 1, box.center().y()), hot);
}

class ReportWindowPrinting : public ReportWindow {
 protected:
  void SetUp() override {
    ReportWindow::SetUp();
    // A title unique to this run lets the queue's output files for these tests be told apart from
    // any others.
    report().PrintPreview().SetPrintJobTitle(gdi::Utf16(title.c_str()));
  }
  void ChoosePrinter(const char* queue, const char* sheet) {
    // The queue and sheet pointers are captured by value. Only string literals are passed, so they
    // outlive the answer.
    dialogs->setupAnswer = [=](widgets::TPrinterSetupChoice& c) {
      c.printer = QString::fromLatin1(queue);
      c.sheet = QString::fromLatin1(sheet);
      c.landscape = false;
      return true;
    };
    Click("btnPrinterSetup");
    // Later printer setups in the test answer as cancelled unless they set an answer of their own.
    dialogs->setupAnswer = nullptr;
  }
  int32_t LastJob() { return report().PrintPreview().Printer()->LastJobId(); }
  // The pages of the file the queue made of the last job (which it removes).
  int PrintedPages() {
    // Failures come back as distinct negative numbers. -1 means the job never finished. -10 minus
    // the count means the wrong number of files, so none gives -10 and two give -12. -2 means
    // pdfinfo printed no page count.
    if (!cups.WaitForJob(LastJob())) return -1;
    const auto files = PrivateCups::OutputFiles(title);
    if (files.size() != 1) return -static_cast<int>(files.size()) - 10;
    const std::string info = print::test::RunCommand("pdfinfo '" + files[0] + "'");
    // The file is removed so the next call finds only the next job's output.
    std::filesystem::remove(files[0]);
    const size_t at = info.find("Pages:");
    // stoi skips the blanks after "Pages:" and reads the count.
    return at == std::string::npos ? -2 : std::stoi(info.substr(at + 6));
  }

  PrivateCups cups;
  const std::string title = PrivateCups::UniqueTitle("report");
};

// A queue that appears while the program runs (here: the server comes up
// after the program looked) is used from the next showing of the window,
// without a visit to Printer Setup.
TEST_F(ReportWindowPrinting, AQueueAddedWhileRunningIsFoundWhenTheWindowIsShownAgain) {
  // A socket path that does not exist means no server answers, so the printer made next finds no
  // queue.
  print::test::UseCupsServer("/nonexistent/cups.sock");
  preview::TCupsPreviewPrinter none;
  ASSERT_FALSE(none.Installed());
  // The window uses the test's printer object, which only lives in this scope. It is detached at
  // the end before that object is destroyed.
  report().SetPrinter(&none);
  ledger->DBGrid3DblClick();
  EXPECT_FALSE(report().Button("btnPrint")->isEnabled());
  EXPECT_EQ(report().Panel(2), "No printer is installed");
  report().close();
  // From now on the private server answers; the window looks again only when it is shown.
  print::test::UseCupsServer(cups.Socket());
  ledger->DBGrid3DblClick();
  EXPECT_TRUE(report().Button("btnPrint")->isEnabled());
  EXPECT_TRUE(report().Button("btnDirectPrint")->isEnabled());
  EXPECT_FALSE(report().PrinterName().empty());
  EXPECT_NE(report().Panel(2).toStdString().find(report().PrinterName()), std::string::npos) << report().Panel(2).toStdString();
  EXPECT_TRUE(messages.empty()) << messages.front();
  report().SetPrinter(nullptr);
}

TEST_F(ReportWindowPrinting, PrinterSetupListsTheQueuesAndItsChoiceBecomesThePaper) {
  ledger->DBGrid3DblClick();
  ASSERT_EQ(report().PrintPreview().TotalPages(), 14);
  EXPECT_EQ(report().Panel(2), "No printer is installed");
  EXPECT_FALSE(report().Button("btnPrint")->isEnabled());

  Click("btnPrinterSetup");  // cancelled: nothing changes
  const auto& shown = dialogs->setupShown.printers;
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].name, "PDF");
  EXPECT_EQ(shown[1].name, "PDFMargins");
  // Exactly one of the two queues is the server's default.
  EXPECT_EQ(shown[0].isDefault + shown[1].isDefault, 1);
  EXPECT_EQ(shown[0].defaultSheet, "A4");
  const auto hasSheet = [&](const char* key) {
    return std::any_of(shown[0].sheets.begin(), shown[0].sheets.end(),
                       [&](const widgets::TPrinterSheet& s) { return s.key == key; });
  };
  EXPECT_TRUE(hasSheet("A4") && hasSheet("Letter") && hasSheet("Legal"));
  EXPECT_TRUE(report().PrinterName().empty());

  int documents = 0;
  report().PrintPreview().OnBeginDoc = [&](preview::TPrintPreview&) { ++documents; };
  dialogs->setupAnswer = [](widgets::TPrinterSetupChoice& c) {
    c.printer = "PDFMargins";
    c.sheet = "A4";
    c.landscape = true;
    c.copies = 2;
    return true;
  };
  Click("btnPrinterSetup");
  EXPECT_TRUE(messages.empty()) << messages.front();
  auto& pages = report().PrintPreview();
  EXPECT_EQ(report().PrinterName(), "PDFMargins");
  EXPECT_EQ(pages.PaperType(), preview::pA4);
  EXPECT_EQ(pages.Orientation(), preview::poLandscape);
  // A4 turned to landscape, in hundredths of a millimetre: 297 by 210 mm.
  EXPECT_EQ(pages.PaperWidth(), 29700);
  EXPECT_EQ(pages.PaperHeight(), 21000);
  // The window keeps its 10 mm margins on the new paper.
  EXPECT_EQ(report().PageBoundsAfterMargin(), (gdi::Rect{1000, 1000, 28700, 20000}));
  // A printer change regenerates the notes once.
  EXPECT_EQ(documents, 1);
  EXPECT_EQ(pages.TotalPages(), 14);
  EXPECT_EQ(report().Panel(2), "A4 on PDFMargins");
  EXPECT_EQ(report().Panel(3), "Landscape");
  EXPECT_TRUE(report().Button("btnPrint")->isEnabled());
  EXPECT_EQ(pages.PrintJobOptions().copies, 2);

  // The page setup starts from the printer's paper, and the printer setup
  // from what was chosen.
  Click("btnPageSetup");
  EXPECT_EQ(dialogs->shown.pageWidth, 29700);
  EXPECT_EQ(dialogs->shown.pageHeight, 21000);
  dialogs->setupAnswer = nullptr;
  // With no answer the setup is cancelled: it shows the earlier choice and does not regenerate.
  Click("btnPrinterSetup");
  EXPECT_EQ(dialogs->setupShown.printer, "PDFMargins");
  EXPECT_EQ(dialogs->setupShown.sheet, "A4");
  EXPECT_TRUE(dialogs->setupShown.landscape);
  EXPECT_EQ(dialogs->setupShown.copies, 2);
  EXPECT_EQ(documents, 1);
}

TEST_F(ReportWindowPrinting, PrintWithARangeAndDirectPrintSubmitTheirPages) {
  ledger->DBGrid3DblClick();
  ChoosePrinter("PDF", "Letter");
  ASSERT_EQ(report().PrinterName(), "PDF");
  const int before = cups.JobCount();

  // printAnswer is unset, so the print dialog answers as cancelled and no job reaches the queue.
  Click("btnPrint");  // cancelled: no job
  EXPECT_EQ(dialogs->titles.back(), "Print");
  EXPECT_EQ(dialogs->printShown.pageCount, 14);
  EXPECT_EQ(dialogs->printShown.printer, "PDF");
  EXPECT_EQ(cups.JobCount(), before);

  dialogs->printAnswer = [](widgets::TPrintChoice& c) {
    c.allPages = false;
    c.fromPage = 3;
    c.toPage = 5;
    c.copies = 2;
    return true;
  };
  Click("btnPrint");
  ASSERT_TRUE(messages.empty()) << messages.front();
  EXPECT_EQ(cups.JobCount(), before + 1);
  EXPECT_EQ(JobCopies(LastJob()), 2);
  // Pages 3 to 5 make three pages in the printed file.
  EXPECT_EQ(PrintedPages(), 3);

  // Direct print makes all pages on the printer; it offers no range.
  dialogs->printAnswer = [](widgets::TPrintChoice& c) {
    // Direct print offers a page count of 0 because the pages are only made on the printer.
    EXPECT_EQ(c.pageCount, 0);
    c.copies = 1;
    return true;
  };
  Click("btnDirectPrint");
  ASSERT_TRUE(messages.empty()) << messages.front();
  EXPECT_EQ(dialogs->titles.back(), "Direct Print");
  EXPECT_EQ(cups.JobCount(), before + 2);
  EXPECT_EQ(JobCopies(LastJob()), 1);
  EXPECT_EQ(PrintedPages(), 14);
  // After a direct print, the document leaves direct-print mode and keeps the pages shown on
  // screen.
  EXPECT_FALSE(report().PrintPreview().DirectPrint());
  EXPECT_EQ(report().PrintPreview().TotalPages(), 14);  // the pages on screen stay
}

TEST_F(ReportWindowPrinting, EscStopsPrintingAndNothingReachesThePrinter) {
  ledger->DBGrid3DblClick();
  ChoosePrinter("PDF", "Letter");
  const int before = cups.JobCount();
  dialogs->printAnswer = [](widgets::TPrintChoice&) { return true; };

  int lastProgress = -1;
  report().OnWorkProgress = [&](int32_t done, int32_t) { lastProgress = done; };
  report().PrintPreview().OnPageProcessing = [&](preview::TPrintPreview&, int32_t pageNo,
                                                 preview::TPageProcessingChoice&) {
    // The key is posted at page 4 and picked up during the work that follows, so the job is
    // stopped before it is submitted.
    if (pageNo == 4) PostEscape(&report());
  };
  Click("btnPrint");
  // The last progress report is the fourth: the stop takes effect before a fifth page is reported.
  EXPECT_EQ(lastProgress, 4);  // stopped at the report after the key
  EXPECT_EQ(cups.JobCount(), before);
  EXPECT_EQ(report().PrintPreview().State(), preview::psReady);
  EXPECT_TRUE(report().Button("btnPrint")->isEnabled());
  EXPECT_EQ(report().Panel(6), "Cancelled");
  EXPECT_TRUE(report().isVisible());

  // Direct print stopped between two pages: the job is dropped, the
  // pages on screen stay.
  report().PrintPreview().OnPageProcessing = nullptr;
  int pagesEnded = 0;
  report().PrintPreview().OnEndPage = [&](preview::TPrintPreview&) {
    // The key arrives after the third page made on the printer, in the middle of the direct print.
    if (++pagesEnded == 3) PostEscape(&report());
  };
  Click("btnDirectPrint");
  EXPECT_EQ(cups.JobCount(), before);
  EXPECT_FALSE(report().PrintPreview().DirectPrint());
  EXPECT_EQ(report().PrintPreview().TotalPages(), 14);
  EXPECT_EQ(report().Panel(6), "Cancelled");
  EXPECT_TRUE(messages.empty()) << messages.front();
  // Nothing reached the queue, so the server has written no output file under this run's title.
  EXPECT_TRUE(PrivateCups::OutputFiles(title).empty());
}

}  // namespace
}  // namespace kavel::report
