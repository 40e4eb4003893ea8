/*
 * Runs the report window around a TPrintPreview document, its preview view and its thumbnail
 * strip. The constructor builds the toolbar from the kButtons table, then the menus and a status
 * bar of seven panels, and then hooks the document's callbacks. From then on
 * PrintPreviewStateChange, PrintPreviewChange and PrintPreviewZoomChange decide which commands are
 * enabled and what each panel shows. Long jobs go through Work: it opens the TWorkGate, shows the
 * cancel button and reports a cancel by returning false, while progress callbacks and Checkpoint
 * poll the gate. Every user command runs through Run, dialogs come through a TReportDialogs, and a
 * CUPS printer the window made itself is kept in FOwnedPrinter.
 */
#include "report/Main.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QDragEnterEvent>
#include <QFormLayout>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QShortcut>
#include <QSlider>
#include <QSplitter>
#include <QStatusBar>
#include <QTextDocument>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <chrono>
#include <cmath>

#include "platform/dataset/DatabaseError.h"
#include "platform/gdi/qt/QtPainterDC.h"
#include "platform/print/CupsPrinter.h"
#include "platform/print/PrintErrors.h"
#include "platform/rtf/RtfReader.h"
#include "platform/text/Codepage.h"
#include "platform/text/Convert.h"
#include "platform/widgets/ExceptionReport.h"
#include "platform/widgets/WorkGate.h"
#include "preview/CupsPreviewPrinter.h"
#include "report/Icons.h"
#include "report/ReportErrors.h"

namespace kavel::report {

using namespace preview;

namespace {
// The window's texts in the user's language, when a translation is
// installed; the source texts are the English ones.
QString Tr(const char* text) { return QCoreApplication::translate("TfrmReport", text); }
// The text is turned back into UTF-8 so that both overloads look up the same key in the
// translation.
QString Tr(const QString& text) { return Tr(text.toUtf8().constData()); }
}  // namespace

// Each kind holds a title, a filter written as "Description|pattern" pairs, a default suffix and
// whether the dialog saves. Title and filter are translated only when the dialog opens.
const TFileDialogKind kOpenDialog{QStringLiteral("Load From File"),
                                  QStringLiteral("Print Preview Files (*.ppv)|*.ppv|All Files (*.*)|*.*"),
                                  QStringLiteral("ppv"), false};
const TFileDialogKind kSaveDialog{QStringLiteral("Save To File"),
                                  QStringLiteral("Print Preview Files (*.ppv)|*.ppv|All Files (*.*)|*.*"),
                                  QStringLiteral("ppv"), true};
const TFileDialogKind kSavePDFDialog{QStringLiteral("Save As PDF"),
                                     QStringLiteral("PDF Files (*.pdf)|*.pdf|All Files (*.*)|*.*"),
                                     QStringLiteral("pdf"), true};
const TFileDialogKind kSaveTIFDialog{QStringLiteral("Save As TIF"),
                                     QStringLiteral("TIFF Files (*.tif;*.tiff)|*.tif;*.tiff|All Files (*.*)|*.*"),
                                     QStringLiteral("tif"), true};
const TFileDialogKind kSavePictureDialog{QStringLiteral("Export page as"), QStringLiteral("Enhanced Metafiles|*.emf"),
                                         QStringLiteral("emf"), true};

namespace {

// Looked for in the program folder when no usable rich-text file was given on the command line.
constexpr const char* kRichTextFile = "ZOZEVURO.rtf";
// The upper limit for one "Add Pages" request; btnRandomPagesClick refuses any count above it.
constexpr int kMaxRandomPages = 10000;

// "Description|pattern|..." as Qt's "Description (pattern);;...".
QString QtFilter(const QString& filter) {
  const QStringList parts = filter.split(QLatin1Char('|'));
  QStringList out;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString patterns = parts[i + 1];
    patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
    out << parts[i] + QStringLiteral(" (") + patterns + QStringLiteral(")");
  }
  return out.join(QStringLiteral(";;"));
}

// The dialogs the window really uses. Each method returns nullopt or false when the user cancels,
// and the window then leaves its state unchanged.
class QtReportDialogs : public TReportDialogs {
 public:
  std::optional<std::string> FileName(QWidget* parent, const TFileDialogKind& kind) override {
    QFileDialog dialog(parent, Tr(kind.title), QString(), QtFilter(Tr(kind.filter)));
    dialog.setDefaultSuffix(kind.defaultSuffix);
    dialog.setAcceptMode(kind.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(kind.save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    // A dialog that was accepted but returned no file is treated the same as a cancel.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().front().toStdString();
  }
  std::optional<QString> InputText(QWidget* parent, const QString& title, const QString& prompt,
                                   const QString& initial) override {
    bool ok = false;
    const QString text = QInputDialog::getText(parent, title, prompt, QLineEdit::Normal, initial, &ok);
    if (!ok) return std::nullopt;
    return text;
  }
  bool Confirm(QWidget* parent, const QString& title, const QString& question) override {
    return QMessageBox::question(parent, title, question) == QMessageBox::Yes;
  }
  bool PageSetup(QWidget* parent, TPageSetupParameters& parameters) override {
    // Millimetres on screen, hundredths of a millimetre in the parameters.
    QDialog dialog(parent);
    dialog.setWindowTitle(Tr("Page Setup"));
    auto* form = new QFormLayout(&dialog);
    // Spin boxes show one decimal, so 21590 hundredths appear as 215.9 mm. Sizes may not go below
    // 10 mm, margins may go down to 0, and neither above 2000 mm.
    auto field = [&](const QString& label, int32_t hundredths, double minimum) {
      auto* box = new QDoubleSpinBox(&dialog);
      box->setDecimals(1);
      box->setRange(minimum, 2000.0);
      box->setSuffix(QStringLiteral(" mm"));
      box->setValue(hundredths / 100.0);
      form->addRow(label, box);
      return box;
    };
    QDoubleSpinBox* width = field(Tr("Width:"), parameters.pageWidth, 10.0);
    QDoubleSpinBox* height = field(Tr("Height:"), parameters.pageHeight, 10.0);
    QDoubleSpinBox* left = field(Tr("Left:"), parameters.margins.left, 0.0);
    QDoubleSpinBox* top = field(Tr("Top:"), parameters.margins.top, 0.0);
    QDoubleSpinBox* right = field(Tr("Right:"), parameters.margins.right, 0.0);
    QDoubleSpinBox* bottom = field(Tr("Bottom:"), parameters.margins.bottom, 0.0);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    form->addRow(buttons);
    if (dialog.exec() != QDialog::Accepted) return false;
    // Rounds back to hundredths only after OK: 215.9 mm gives 21590. A value finer than a tenth of
    // a millimetre, such as 21593, comes back as 21590.
    const auto hundredths = [](QDoubleSpinBox* box) { return static_cast<int32_t>(std::lround(box->value() * 100)); };
    parameters.pageWidth = hundredths(width);
    parameters.pageHeight = hundredths(height);
    parameters.margins = {hundredths(left), hundredths(top), hundredths(right), hundredths(bottom)};
    return true;
  }
  bool PrinterSetup(QWidget* parent, widgets::TPrinterSetupChoice& choice) override {
    return widgets::ExecPrinterSetupDialog(parent, choice);
  }
  bool PrintOptions(QWidget* parent, const QString& title, widgets::TPrintChoice& choice) override {
    return widgets::ExecPrintDialog(parent, title, choice);
  }
};

// Adds the encoded date to the encoded time of day to get one local timestamp. It is stored as
// FNow and handed to the note pages as their clock.
text::DateTime LocalNow() {
  const QDateTime now = QDateTime::currentDateTime();
  const QDate d = now.date();
  const QTime t = now.time();
  return text::EncodeDate(d.year(), d.month(), d.day()) + text::EncodeTime(t.hour(), t.minute(), t.second(), t.msec());
}

// Seeded once for the whole program, so pages made in one batch differ.
std::uint32_t ProcessSeed() {
  // A function-local static, computed on the first call only. Each window made later in the
  // process starts its generator from the same value.
  static const std::uint32_t seed =
      static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count() ^
                                 std::chrono::system_clock::now().time_since_epoch().count());
  return seed;
}

// name is the button's object name, which Button() finds it by. caption is also kept as a
// property, so the tooltip keeps naming the button.
struct ButtonDef {
  const char* name;
  const char* caption;
  const char* hint;
  bool separatorBefore;
  TIcon icon;
};

// The toolbar order, left to right. btnZoom and btnGrayscale start with pictures that
// PrintPreviewZoomChange and btnGrayscaleClick later replace.
constexpr ButtonDef kButtons[] = {
    {"btnRandomPages", "Add Pages", "Add random pages", false, TIcon::AddPages},
    {"btnOpen", "Open", "Load pages from file", true, TIcon::Open},
    {"btnSave", "Save", "Save pages to file", false, TIcon::Save},
    {"btnSavePDF", "PDF", "Create a PDF file from pages (needs PagePDF.dll)", false, TIcon::Pdf},
    {"btnSaveTIF", "TIFF", "Save pages as multi-frame TIFF image (needs GDI+)", false, TIcon::Tiff},
    {"btnPageSetup", "Page Setup", "Show page setup dialog", true, TIcon::PageSetup},
    {"btnPrinterSetup", "Printer Setup", "Show printer setup dialog", false, TIcon::PrinterSetup},
    {"btnPrintableArea", "Printable Area", "Show printer's printable area", false, TIcon::PrintableArea},
    {"btnPrint", "Print", "Print pages", true, TIcon::Print},
    {"btnDirectPrint", "Direct Print", "Regenerates pages on the printer", false, TIcon::DirectPrint},
    {"btnZoomOut", "Zoom Out", "Decrease zoom", true, TIcon::ZoomOut},
    {"btnZoom", "Zoom", "Change zoom", false, TIcon::PageWidth},
    {"btnZoomIn", "Zoom In", "Increases zoom", false, TIcon::ZoomIn},
    {"btnGrayscale", "Grayscale", "Toggle grayscale mode on/off", true, TIcon::GrayscaleOff},
    {"btnUnits", "Units", "Regenerates pages in a different measurement unit", true, TIcon::Units},
    {"btnFirstPage", "First Page", "Go to first page", true, TIcon::FirstPage},
    {"btnPriorPage", "Prior Page", "Go to previous page", false, TIcon::PriorPage},
    {"btnNextPage", "Next Page", "Go to next page", false, TIcon::NextPage},
    {"btnLastPage", "Last Page", "Go to last page", false, TIcon::LastPage},
};

// Index i means the same zoom step in the menu items, in zoomActs and in the checked and next
// numbers used by PrintPreviewZoomChange: 0 actual size, 1 page width, 2 page height, 3 whole
// page.
constexpr const char* kZoomCaptions[4] = {"Actual Size", "Page Width", "Page Height", "Whole Page"};
constexpr TIcon kZoomIcons[4] = {TIcon::ActualSize, TIcon::PageWidth, TIcon::PageHeight, TIcon::WholePage};

}  // namespace

std::unique_ptr<TReportDialogs> CreateQtReportDialogs() { return std::make_unique<QtReportDialogs>(); }

// The order of these steps matters. ArrangeThumbnails needs the splitter and the strip, BuildMenus
// attaches to buttons that BuildToolBar made, and the document callbacks are hooked only once the
// menus and panels they touch exist. The three calls at the end give the window its first state
// without waiting for a document event.
TMainForm::TMainForm(TNoteSource& source, std::unique_ptr<TReportDialogs> dialogs, std::string programFolder,
                     std::string richTextArgument, QWidget* parent)
    : QMainWindow(parent),
      FSource(source),
      FDialogs(std::move(dialogs)),
      FProgramFolder(std::move(programFolder)),
      FRichTextArgument(std::move(richTextArgument)),
      FNow(LocalNow),
      FRandom(ProcessSeed()) {
  setWindowTitle(Tr("Print Preview Master Report Zarvi"));
  QFont font(Tr("Arial"));
  font.setPixelSize(11);
  setFont(font);
  resize(784, 553);
  setAcceptDrops(true);
  FGate = new widgets::TWorkGate(this);

  FPreview.Font().name = u"Tahoma";
  FPreview.Font().SetHeight(-11);
  FPreview.SetPaperType(pLetter);
  FPreview.SetPrintableAreaColor(gdi::Rgb(255, 0, 0));
  FPreview.SetPrintJobTitle(u"Kavel. Sample Print");
  auto& info = FPreview.PDFDocumentInfo();
  info.Producer = "Kavel. Preview Component";
  info.Creator = "Kavel. Promissory Notes";
  info.Subject = "Auto generated pages";
  info.Title = "Promissory Notes";
  info.Author = text::Utf16ToUtf8(TPrintPreview::kMakerAddress);

  FPreviewControl = new TPreviewControl(FPreview);
  FPreviewControl->SetScrollMargin(10, 10);
  FPreviewControl->setFrameShape(QFrame::NoFrame);
  FThumbnails = new TThumbnailPreview;
  FThumbnails->setFrameShape(QFrame::NoFrame);
  FThumbnails->SetAllowReorder(true);
  FThumbnails->SetMarkerColor(Qt::red);
  FThumbnails->PaperView().SetShadowWidth(1);
  FThumbnails->SetZoom(15);
  FThumbnails->SetPrintPreview(FPreviewControl);
  // The thumbnail strip deletes the selected pages only when this returns true.
  FThumbnails->OnConfirmDelete = [this](TThumbnailPreview&, int32_t count) {
    return FDialogs->Confirm(this, Tr("Delete"), Tr("Delete %1 selected page(s)?").arg(count));
  };

  auto* splitter = new QSplitter(this);
  FSplitter = splitter;
  splitter->setObjectName(QStringLiteral("Splitter"));
  splitter->addWidget(FThumbnails);
  splitter->addWidget(FPreviewControl);
  splitter->setStretchFactor(1, 1);
  splitter->setChildrenCollapsible(false);
  ArrangeThumbnails(false);

  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(splitter, 1);
  BuildGrayscalePanel();
  layout->addWidget(FGrayPanel);
  setCentralWidget(central);

  BuildToolBar();
  BuildMenus();
  BuildStatusBar();

  FPreview.OnStateChange = [this](TPrintPreview&) { PrintPreviewStateChange(); };
  FPreview.OnChange = [this](TPrintPreview&) { PrintPreviewChange(); };
  FPreview.OnZoomChange = [this](TPrintPreview&) { PrintPreviewZoomChange(); };
  FPreview.OnProgress = [this](TPrintPreview&, int32_t done, int32_t total) { PrintPreviewProgress(done, total); };
  FPreview.OnProgressCancel = [this](TPrintPreview&, int32_t, int32_t) { return FGate->CancelRequested(); };
  // The page frame is drawn at the start of every page, whatever the document is doing. Checkpoint
  // throws EAbort when a stop was requested, and Work catches it.
  FPreview.OnNewPage = [this](TPrintPreview& p) {
    DrawPageFrame(p, FPageBoundsAfterMargin);
    // Between two pages of a document the pages made so far are whole. Not
    // a stopping point: the first page, begun inside BeginDoc, which must not
    // be left halfway, and the further rich-text pages, which the typesetter
    // begins while it still holds the previous page's drawing state.
    const bool making = p.State() == psCreating || (p.State() == psPrinting && p.DirectPrinting());
    if (making && p.CanvasPageNo() > 1 && p.CanvasPageNo() <= kNoteCount + 2) Checkpoint();
  };

  // Shortcuts run through Run like the buttons do. Escape closes the window, and closeEvent
  // refuses while work is running.
  auto key = [this](const QKeySequence& seq, std::function<void()> act) {
    auto* s = new QShortcut(seq, this);
    QObject::connect(s, &QShortcut::activated, this, [this, act = std::move(act)] { Run(act); });
  };
  key(QKeySequence::Open, [this] { btnOpenClick(); });
  key(QKeySequence::Save, [this] { btnSaveClick(); });
  key(QKeySequence::Print, [this] { btnPrintClick(); });
  key(QKeySequence::Copy, [this] { FPreview.CopyPageToClipboard(FPreview.CurrentPage()); });
  key(QKeySequence(Qt::Key_F5), [this] { GeneratePages(); });
  key(QKeySequence(Qt::Key_Escape), [this] { close(); });

  PrintPreviewStateChange();
  PrintPreviewChange();
  PrintPreviewZoomChange();
}

TMainForm::~TMainForm() {
  // The views point at the document; they go first.
  delete FThumbnails;
  FThumbnails = nullptr;
  delete FPreviewControl;
  FPreviewControl = nullptr;
}

void TMainForm::Run(const std::function<void()>& handler) { widgets::Guard(this, handler); }

// Returns null when no child has that name; every name used must match an entry of kButtons.
QToolButton* TMainForm::Button(const char* name) const { return findChild<QToolButton*>(QString::fromLatin1(name)); }

// The hint is kept in the "hint" property for Hint() to read back. The tooltip needs the "caption"
// property, so this must run after BuildToolBar sets it. Both parts are escaped because the
// tooltip is rich text.
void TMainForm::SetHint(const char* name, const QString& hint) {
  QToolButton* b = Button(name);
  b->setProperty("hint", hint);
  // The buttons show pictures only: the tip names the button before saying what it does.
  b->setToolTip(
      QStringLiteral("<b>%1</b><br>%2").arg(b->property("caption").toString().toHtmlEscaped(), hint.toHtmlEscaped()));
}

QString TMainForm::Hint(const char* name) const { return Button(name)->property("hint").toString(); }

// at() throws std::out_of_range for an index outside FPanels. The panels in use are 0 page, 1
// zoom, 2 printer, 3 orientation, 4 units, 5 progress and 6 activity.
QString TMainForm::Panel(int index) const { return FPanels.at(static_cast<size_t>(index))->text(); }

void TMainForm::SetPanel(int index, const QString& text) { FPanels.at(static_cast<size_t>(index))->setText(text); }

void TMainForm::BuildToolBar() {
  QToolBar* bar = addToolBar(Tr("ToolBar"));
  bar->setObjectName(QStringLiteral("ToolBar"));
  bar->setMovable(false);
  // Pictures without captions keep every button whole on a narrow window.
  bar->setToolButtonStyle(Qt::ToolButtonIconOnly);
  bar->setIconSize(QSize(16, 16));
  for (const ButtonDef& def : kButtons) {
    if (def.separatorBefore) bar->addSeparator();
    auto* b = new QToolButton(bar);
    b->setObjectName(QString::fromLatin1(def.name));
    b->setIcon(ToolIcon(def.icon));
    b->setText(Tr(def.caption));
    // The tooltip reads the caption from this property, not from text(): SetUnits replaces
    // btnUnits' text with the unit name.
    b->setProperty("caption", b->text());  // the text may change at run time; the tip keeps the button's name
    // Narrower than the 40 pixels of captioned buttons: with pictures the
    // whole bar fits the window's design width.
    b->setMinimumWidth(30);
    bar->addWidget(b);
    SetHint(def.name, Tr(def.hint));
  }
  auto on = [this](const char* name, std::function<void()> act) {
    QObject::connect(Button(name), &QToolButton::clicked, this, [this, act = std::move(act)] { Run(act); });
  };
  on("btnRandomPages", [this] { btnRandomPagesClick(); });
  on("btnOpen", [this] { btnOpenClick(); });
  on("btnSave", [this] { btnSaveClick(); });
  on("btnSavePDF", [this] { btnSavePDFClick(); });
  on("btnSaveTIF", [this] { btnSaveTIFClick(); });
  on("btnPageSetup", [this] { btnPageSetupClick(); });
  on("btnPrinterSetup", [this] { btnPrinterSetupClick(); });
  Button("btnPrintableArea")->setCheckable(true);
  // The button has already toggled by the time clicked fires, so isChecked() gives the new state.
  on("btnPrintableArea", [this] { FPreview.SetShowPrintableArea(Button("btnPrintableArea")->isChecked()); });
  on("btnPrint", [this] { btnPrintClick(); });
  on("btnDirectPrint", [this] { btnDirectPrintClick(); });
  on("btnZoomOut", [this] { FPreviewControl->ZoomOut(); });
  on("btnZoom", [this] { btnZoomClick(); });
  on("btnZoomIn", [this] { FPreviewControl->ZoomIn(); });
  on("btnGrayscale", [this] { btnGrayscaleClick(); });
  on("btnUnits", [this] { btnUnitsClick(); });
  on("btnFirstPage", [this] { FPreview.SetCurrentPage(1); });
  // At page 1 this would ask for page 0; PrintPreviewChange disables the button in that case, and
  // also disables Next Page on the last page.
  on("btnPriorPage", [this] { FPreview.SetCurrentPage(FPreview.CurrentPage() - 1); });
  on("btnNextPage", [this] { FPreview.SetCurrentPage(FPreview.CurrentPage() + 1); });
  on("btnLastPage", [this] { FPreview.SetCurrentPage(FPreview.TotalPages()); });
}

void TMainForm::BuildMenus() {
  auto item = [this](QMenu* menu, const QString& caption, std::function<void()> act) {
    QAction* a = menu->addAction(caption);
    QObject::connect(a, &QAction::triggered, this, [this, act = std::move(act)] { Run(act); });
    return a;
  };

  FZoomMenu = new QMenu(this);
  FZoomMenu->setObjectName(QStringLiteral("ZoomPopupMenu"));
  auto* zoomGroup = new QActionGroup(FZoomMenu);
  // ExclusiveOptional lets every item be unchecked, which PrintPreviewZoomChange needs when the
  // zoom is neither 100 % nor a fit mode.
  zoomGroup->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
  const std::function<void()> zoomActs[4] = {[this] { FPreviewControl->SetZoom(100); },
                                             [this] { FPreviewControl->SetZoomState(zsZoomToWidth); },
                                             [this] { FPreviewControl->SetZoomState(zsZoomToHeight); },
                                             [this] { FPreviewControl->SetZoomState(zsZoomToFit); }};
  for (size_t i = 0; i < 4; ++i) {
    FZoomItems[i] = item(FZoomMenu, Tr(kZoomCaptions[i]), zoomActs[i]);
    FZoomItems[i]->setIcon(ToolIcon(kZoomIcons[i]));
    FZoomItems[i]->setCheckable(true);
    zoomGroup->addAction(FZoomItems[i]);
  }
  Button("btnZoom")->setMenu(FZoomMenu);
  Button("btnZoom")->setPopupMode(QToolButton::MenuButtonPopup);

  FUnitsMenu = new QMenu(this);
  FUnitsMenu->setObjectName(QStringLiteral("UnitsPopupMenu"));
  auto* unitGroup = new QActionGroup(FUnitsMenu);
  // FUnitItems is indexed by the unit's value, so aboutToShow can check the item for
  // FPreview.Units() directly. It refreshes on each opening because btnUnits can cycle the units
  // without the menu.
  for (int u = mmPixel; u <= mmPoints; ++u) {
    const auto units = static_cast<TUnits>(u);
    QAction* a =
        item(FUnitsMenu, QString::fromStdU16String(UnitMenuCaption(units)), [this, units] { SetUnits(units); });
    a->setCheckable(true);
    unitGroup->addAction(a);
    FUnitItems[static_cast<size_t>(u)] = a;
  }
  QObject::connect(FUnitsMenu, &QMenu::aboutToShow, this,
                   [this] { FUnitItems[static_cast<size_t>(FPreview.Units())]->setChecked(true); });
  Button("btnUnits")->setMenu(FUnitsMenu);
  Button("btnUnits")->setPopupMode(QToolButton::MenuButtonPopup);
  // Its caption is the unit in use: it stays beside the picture.
  Button("btnUnits")->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);

  FPreviewMenu = new QMenu(this);
  FPreviewMenu->setObjectName(QStringLiteral("PreviewPopupMenu"));
  item(FPreviewMenu, Tr("Add Some Random Pages"), [this] { btnRandomPagesClick(); });
  item(FPreviewMenu, Tr("Clear"), [this] { ClearPages(); });
  FPreviewControl->setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(FPreviewControl, &QWidget::customContextMenuRequested, this,
                   [this](const QPoint& p) { FPreviewMenu->popup(FPreviewControl->mapToGlobal(p)); });

  FPageMenu = new QMenu(this);
  FPageMenu->setObjectName(QStringLiteral("PagePopupMenu"));
  // Read again each time an action runs, so the commands act on whatever page is current at that
  // moment, not at the time the menu was built.
  auto current = [this] { return FPreview.CurrentPage(); };
  QAction* first =
      item(FPageMenu, Tr("Make this page the first page"), [=, this] { FPreview.Move(current(), 1); });
  QAction* up =
      item(FPageMenu, Tr("Move this page up"), [=, this] { FPreview.Exchange(current(), current() - 1); });
  QAction* down = item(FPageMenu, Tr("Move this page down"),
                       [=, this] { FPreview.Exchange(current(), current() + 1); });
  QAction* last = item(FPageMenu, Tr("Make this page the last page"),
                       [=, this] { FPreview.Move(current(), FPreview.TotalPages()); });
  FPageMenu->addSeparator();
  item(FPageMenu, Tr("Add a page before this page"), [=, this] {
    InsertRandomPage(current());
    FPreview.SetCurrentPage(current() - 1);
  });
  item(FPageMenu, Tr("Add a page after this page"), [=, this] {
    InsertRandomPage(current() + 1);
    FPreview.SetCurrentPage(current() + 1);
  });
  FPageMenu->addSeparator();
  item(FPageMenu, Tr("Replace this page with random shapes"), [this] { ReplaceWithRandomPage(true); });
  item(FPageMenu, Tr("Add random shapes to this page"), [this] { ReplaceWithRandomPage(false); });
  FPageMenu->addSeparator();
  item(FPageMenu, Tr("Delete this page"), [=, this] { FPreview.Delete(current()); });
  item(FPageMenu, Tr("Export this page..."), [this] { ExportPage(); });
  FPageMenu->addSeparator();
  item(FPageMenu, Tr("Copy to clipboard"), [=, this] { FPreview.CopyPageToClipboard(current()); });
  // Page moves are enabled only where they can happen: nothing above page 1 and nothing below the
  // last page.
  QObject::connect(FPageMenu, &QMenu::aboutToShow, this, [=, this] {
    const int32_t page = current();
    first->setEnabled(page > 1);
    up->setEnabled(page > 1);
    down->setEnabled(page < FPreview.TotalPages());
    last->setEnabled(page < FPreview.TotalPages());
  });
  FPreviewControl->PaperView().SetPopupMenu(FPageMenu);
  FThumbnails->PaperView().SetPopupMenu(FPageMenu);

  FThumbMenu = new QMenu(this);
  FThumbMenu->setObjectName(QStringLiteral("ThumbViewerPopupMenu"));
  QAction* reduce = item(FThumbMenu, Tr("Reduce Thumbnail Size"),
                         [this] { FThumbnails->SetZoom(FThumbnails->Zoom() - 1); });
  item(FThumbMenu, Tr("Enlarge Thumbnail Size"), [this] { FThumbnails->SetZoom(FThumbnails->Zoom() + 1); });
  FThumbMenu->addSeparator();
  QAction* hot =
      item(FThumbMenu, Tr("Hot Track"), [this] { FThumbnails->SetHotTrack(!FThumbnails->HotTrack()); });
  hot->setCheckable(true);
  QAction* multi = item(FThumbMenu, Tr("Multi Select"), [this] {
    FThumbnails->setSelectionMode(FThumbnails->selectionMode() == QAbstractItemView::ExtendedSelection
                                      ? QAbstractItemView::SingleSelection
                                      : QAbstractItemView::ExtendedSelection);
  });
  multi->setCheckable(true);
  QMenu* gray = FThumbMenu->addMenu(Tr("Grayscale"));
  // Each grayscale item is checked only when its value matches the strip's current setting; the
  // check marks are refreshed when the menu opens.
  const std::pair<const char*, TThumbnailGrayscale> grays[] = {
      {"Never", tgsNever}, {"Always", tgsAlways}, {"Follow Preview", tgsPreview}};
  std::vector<std::pair<QAction*, TThumbnailGrayscale>> grayItems;
  for (const auto& [caption, value] : grays) {
    QAction* a = item(gray, Tr(caption), [this, value] { FThumbnails->SetGrayscale(value); });
    a->setCheckable(true);
    grayItems.emplace_back(a, value);
  }
  FThumbMenu->addSeparator();
  QAction* onTop =
      item(FThumbMenu, Tr("Arrange Thumbnails on Top"), [this] { ArrangeThumbnails(true); });
  QAction* onLeft =
      item(FThumbMenu, Tr("Arrange Thumbnails on Left"), [this] { ArrangeThumbnails(false); });
  onTop->setCheckable(true);
  onLeft->setCheckable(true);
  FThumbMenu->addSeparator();
  item(FThumbMenu, Tr("Add a page"), [this] {
    AddRandomPages(1);
    FPreview.SetCurrentPage(FPreview.TotalPages());
  });
  QAction* deleteAll = item(FThumbMenu, Tr("Delete All"), [this] { ClearPages(); });
  QObject::connect(FThumbMenu, &QMenu::aboutToShow, this, [=, this] {
    reduce->setEnabled(FThumbnails->Zoom() > 1);
    hot->setChecked(FThumbnails->HotTrack());
    multi->setChecked(FThumbnails->selectionMode() == QAbstractItemView::ExtendedSelection);
    for (const auto& [a, value] : grayItems) a->setChecked(FThumbnails->Grayscale() == value);
    onTop->setChecked(ThumbnailsOnTop());
    onLeft->setChecked(!ThumbnailsOnTop());
    deleteAll->setEnabled(FPreview.TotalPages() > 0);
  });
  FThumbnails->setContextMenuPolicy(Qt::CustomContextMenu);
  // The request gives a point in the strip widget's coordinates, and PageAt is given it in
  // viewport coordinates. A click on a page opens the page menu; a click elsewhere opens the strip
  // menu.
  QObject::connect(FThumbnails, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
    const QPoint inViewport = FThumbnails->viewport()->mapFrom(FThumbnails, p);
    QMenu* menu = FThumbnails->PageAt(inViewport) > 0 ? FPageMenu : FThumbMenu;
    menu->popup(FThumbnails->mapToGlobal(p));
  });
}

bool TMainForm::ThumbnailsOnTop() const { return FSplitter->orientation() == Qt::Vertical; }

// FSplitter and FThumbnails must exist before this is called. With a splitter 784 pixels long the
// sizes become {161, 623}; below 322 pixels the preview still asks for 161.
void TMainForm::ArrangeThumbnails(bool onTop) {
  // The strip keeps its thickness: 161 pixels of sheets in a column at the
  // left, or as high a row above the preview.
  constexpr int kStrip = 161;
  FSplitter->setOrientation(onTop ? Qt::Vertical : Qt::Horizontal);
  FThumbnails->SetArrangedInRow(onTop);
  FThumbnails->setMinimumSize(onTop ? QSize(0, 50) : QSize(50, 0));
  const int length = onTop ? FSplitter->height() : FSplitter->width();
  FSplitter->setSizes({kStrip, std::max(kStrip, length - kStrip)});
}

void TMainForm::BuildStatusBar() {
  // Panels 0 to 5 have fixed widths and centred text. Panel 6 gets stretch 1, so it takes whatever
  // room the status bar has left.
  static constexpr int kWidths[7] = {150, 80, 200, 120, 120, 50, 50};
  QStatusBar* bar = statusBar();
  bar->setObjectName(QStringLiteral("StatusBar"));
  for (size_t i = 0; i < FPanels.size(); ++i) {
    auto* label = new QLabel(bar);
    label->setObjectName(QStringLiteral("Panel%1").arg(i));
    label->setFrameShape(QFrame::Panel);
    label->setFrameShadow(QFrame::Sunken);
    if (i < 6) {
      label->setFixedWidth(kWidths[i]);
      label->setAlignment(Qt::AlignCenter);
    } else {
      label->setMinimumWidth(kWidths[i]);
    }
    bar->addWidget(label, i == 6 ? 1 : 0);
    FPanels[i] = label;
  }
  // A permanent widget sits at the right end of the bar. It stays hidden until Work shows it and
  // is hidden again when the work ends.
  FCancelButton = new QToolButton(bar);
  FCancelButton->setObjectName(QStringLiteral("btnCancelWork"));
  FCancelButton->setText(Tr("Cancel"));
  FCancelButton->setToolTip(Tr("Stop the work in progress (Esc)"));
  FCancelButton->setIcon(ToolIcon(TIcon::Cancel));
  FCancelButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  bar->addPermanentWidget(FCancelButton);
  FCancelButton->hide();
  // Only sets the request. The work stops at the next Poll or Checkpoint that sees it.
  QObject::connect(FCancelButton, &QToolButton::clicked, this, [this] { FGate->RequestCancel(); });
}

void TMainForm::BuildGrayscalePanel() {
  FGrayPanel = new QWidget(this);
  FGrayPanel->setObjectName(QStringLiteral("GrayscaleOptionsPanel"));
  FGrayPanel->setFixedHeight(39);
  auto* row = new QHBoxLayout(FGrayPanel);
  // Both sliders run from -100 to 100 and send every change straight to the document's gray
  // settings.
  auto slider = [this, row](const QString& label, const char* name) {
    row->addWidget(new QLabel(label, FGrayPanel));
    auto* s = new QSlider(Qt::Horizontal, FGrayPanel);
    s->setObjectName(QString::fromLatin1(name));
    s->setRange(-100, 100);
    s->setPageStep(10);
    s->setTickInterval(10);
    s->setTickPosition(QSlider::TicksBelow);
    row->addWidget(s, 1);
    return s;
  };
  FBrightness = slider(Tr("Brightness:"), "Brightness");
  FContrast = slider(Tr("Contrast:"), "Contrast");
  auto* reset = new QPushButton(Tr("Reset"), FGrayPanel);
  reset->setObjectName(QStringLiteral("btnGrayReset"));
  row->addWidget(reset);
  QObject::connect(FBrightness, &QSlider::valueChanged, this, [this](int v) { FPreview.SetGrayBrightness(v); });
  QObject::connect(FContrast, &QSlider::valueChanged, this, [this](int v) { FPreview.SetGrayContrast(v); });
  // Setting 0 emits valueChanged only when a value actually changes, and that change reaches the
  // document through the connections above.
  QObject::connect(reset, &QPushButton::clicked, this, [this] {
    FBrightness->setValue(0);
    FContrast->setValue(0);
  });
  // Stays hidden until btnGrayscaleClick turns grayscale on.
  FGrayPanel->hide();
}

void TMainForm::FormCreate() {
  FPreviewControl->SetZoom(100);
  FPreview.SetGrayscale(0);
  FPageSetup.measure = TPageSetupParameters::pmMillimeters;
  // 1000 hundredths of a millimetre, so a 10 mm margin on each side.
  FPageSetup.margins = {1000, 1000, 1000, 1000};
  FPreview.SetPageSetupParameters(FPageSetup);
  Button("btnPrintableArea")->setChecked(FPreview.ShowPrintableArea());
  Button("btnUnits")->setText(QString::fromStdU16String(UnitMenuCaption(FPreview.Units())));
  FBrightness->setValue(FPreview.GrayBrightness());
  FContrast->setValue(FPreview.GrayContrast());
  // FRichText is assigned before any throw from LoadRichText, so GeneratePages always has a
  // document to dereference.
  LoadRichText();
  // FProgramFolder is joined to the file name without a separator, so it must end with one.
  FImage2 = TPicture::FromFile(FProgramFolder + "Image2.png");
  UpdatePrinterPanel();
}

void TMainForm::LoadRichText() {
  std::string file;
  if (!FRichTextArgument.empty() && QFileInfo::exists(QString::fromStdString(FRichTextArgument)))
    file = FRichTextArgument;
  else if (QFileInfo::exists(QString::fromStdString(FProgramFolder + kRichTextFile)))
    file = FProgramFolder + kRichTextFile;
  if (file.empty()) {
    FRichText = MissingRichTextDocument(gdi::Utf16(kRichTextFile));
    return;
  }
  QFile f(QString::fromStdString(file));
  if (!f.open(QIODevice::ReadOnly)) {
    FRichText = MissingRichTextDocument(gdi::Utf16(kRichTextFile));
    throw std::runtime_error(ReportMessage(ReportText::CannotRead, {file, f.errorString().toStdString()}));
  }
  const QByteArray bytes = f.readAll();
  FRichText = rtf::ReadRtf(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size()))).document;
}

void TMainForm::FindPrinter() {
  // Looks again only while no printer is installed, the document is idle and no work is running.
  if (FPreview.PrinterInstalled() || FPreview.State() != psReady || Working()) return;
  // Only a CUPS printer that found no queue is looked for again; a printer
  // of another kind is the caller's.
  if (dynamic_cast<TCupsPreviewPrinter*>(FPreview.Printer()) == nullptr) return;
  // Made without a queue name; whether it found a queue is checked through Installed().
  auto found = std::make_unique<TCupsPreviewPrinter>();
  if (!found->Installed()) return;
  found->SetJobOptions(FPreview.PrintJobOptions());
  FPreview.SetPrinter(found.get());
  // The new printer is kept only after the document points at it, so the printer replaced here is
  // destroyed only once it is no longer in use.
  FOwnedPrinter = std::move(found);
  UpdatePrinterPanel();
  PrintPreviewStateChange();
}

void TMainForm::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  // Each time the window becomes active it looks for a printer again, so a queue added while the
  // window was in the background is picked up.
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) Run([this] { FindPrinter(); });
}

// The printer is looked for before the pages are made, so the printer panel and the print commands
// are right from the first page.
void TMainForm::ShowForLoan() {
  Run([this] { FindPrinter(); });
  showMaximized();
  raise();
  activateWindow();
  Run([this] { GeneratePages(); });
}

void TMainForm::GeneratePages() {
  if (Working() || FPreview.State() != psReady) return;
  // The drawable area is taken from the current page setup each time, so margins changed since the
  // last run apply at once.
  FPageBoundsAfterMargin = FPreview.GetPageSetupParameters(FPageSetup);
  if (FPageBoundsAfterMargin.Width() <= 0 || FPageBoundsAfterMargin.Height() <= 0)
    throw std::runtime_error(ReportMessage(ReportText::MarginsLeaveNoRoom));
  // Captured before the work starts, because btnDirectPrintClick turns direct printing off again
  // as soon as this method returns.
  const bool direct = FPreview.DirectPrint();
  // Whatever happens below, the pages shown are never another loan's: a
  // loan that cannot be read leaves none, one that fails while it is drawn
  // leaves what was drawn up to the failure.
  TNoteData note;
  try {
    note = FSource.CurrentNote();
    // A job goes to the printer only for a loan that can be drawn whole.
    if (direct) CheckNoteData(note);
  } catch (...) {
    if (!direct) {
      FPreview.Clear();
      PrintPreviewStateChange();
    }
    throw;
  }
  // head must stay alive until the work ends, because setup.headPicture points into it.
  const gdi::Image head = FSource.HeadPicture();
  TNoteSetup setup;
  setup.pageBoundsAfterMargin = FPageBoundsAfterMargin;
  setup.unitCaption = UnitMenuCaption(FPreview.Units());
  setup.headPicture = head.Empty() ? nullptr : &head;
  setup.now = FNow;
  const bool finished = Work([&] {
    GenerateNotePages(FPreview, note, setup, FImage2, *FRichText);
    // A request that came after the last stopping point is too late: the
    // document is whole (and, printed directly, already handed over).
    FGate->ForgetCancel();
  });
  // GeneratePages has already returned when work was running, so false here means the user
  // cancelled. For direct printing the preview's pages were never touched, so nothing is cleared.
  if (!finished && !direct) {
    // Half a set of notes must not pass for the whole set.
    FPreview.Clear();
  }
}

bool TMainForm::Working() const { return FGate->IsOpen(); }

bool TMainForm::Work(const std::function<void()>& work) {
  // A second request while work runs does not run at all; to the caller it looks the same as a
  // cancel.
  if (Working()) return false;
  FGate->Open(FCancelButton);
  FCancelButton->show();
  bool cancelled = false;
  {
    // The guard object closes the gate and hides the button on the normal path and on an exception
    // alike.
    struct Close {
      TMainForm& form;
      ~Close() {
        form.FGate->Close();
        form.FCancelButton->hide();
        // The commands held back while the gate was open come back, also after a failure.
        form.PrintPreviewStateChange();
      }
    } close{*this};
    try {
      work();
    } catch (const dataset::EAbort&) {
      // EAbort counts as a cancel only when a stop was really requested; any other EAbort goes on
      // to the caller.
      if (!FGate->CancelRequested()) throw;
    }
    // Read while the gate is still open, before the guard closes it.
    cancelled = FGate->CancelRequested();
  }
  // Set after the guard's PrintPreviewStateChange, which clears panel 6 once the document is
  // ready, so the message stays visible.
  if (cancelled) SetPanel(6, Tr("Cancelled"));
  return !cancelled;
}

// Does nothing outside Work. Inside, Poll lets the cancel button's click through, and a request
// ends the work with EAbort.
void TMainForm::Checkpoint() {
  if (!Working()) return;
  FGate->Poll();
  if (FGate->CancelRequested()) throw dataset::EAbort();
}

void TMainForm::btnRandomPagesClick() {
  const auto text = FDialogs->InputText(this, Tr("Number of Pages"),
                                        Tr("Enter number of pages to add:"), QStringLiteral("100"));
  if (!text) return;
  const int32_t count = text::StrToInt(text->toStdString());
  // Both "0" and "10001" are refused, with a message that names 10000 as the limit.
  if (count < 1 || count > kMaxRandomPages)
    throw std::runtime_error(ReportMessage(ReportText::PageCountRange, {std::to_string(kMaxRandomPages)}));
  AddRandomPages(count);
}

void TMainForm::AddRandomPages(int32_t count) {
  FPageBoundsAfterMargin = FPreview.GetPageSetupParameters(FPageSetup);
  // Each page is whole once appended: stopping between two keeps those made.
  Work([&] {
    SetPanel(6, Tr("Creating pages..."));
    // The request is checked before each page, so a stop leaves only whole pages. BeginAppend
    // returning false also ends the loop, without an error.
    for (int32_t i = 0; i < count && !FGate->CancelRequested(); ++i) {
      if (!FPreview.BeginAppend()) return;
      try {
        DrawRandomCircles(FPreview, FPageBoundsAfterMargin, FRandom);
      } catch (...) {
        // Begin and End always pair up: a failure while drawing still ends the append, with true,
        // before the exception goes on.
        FPreview.EndAppend(true);
        throw;
      }
      FPreview.EndAppend();
      PrintPreviewProgress(i + 1, count);
    }
  });
}

// Uses the page bounds from the last generate or add; they are not read again here.
void TMainForm::InsertRandomPage(int32_t pageNo) {
  if (!FPreview.BeginInsert(pageNo)) return;
  try {
    DrawRandomCircles(FPreview, FPageBoundsAfterMargin, FRandom);
  } catch (...) {
    FPreview.EndInsert(true);
    throw;
  }
  FPreview.EndInsert();
}

// Replace clears the page before drawing and Edit draws on top of it. Each path ends with the
// matching End call, with true when drawing failed.
void TMainForm::ReplaceWithRandomPage(bool clearFirst) {
  const int32_t page = FPreview.CurrentPage();
  if (!(clearFirst ? FPreview.BeginReplace(page) : FPreview.BeginEdit(page))) return;
  try {
    DrawRandomCircles(FPreview, FPageBoundsAfterMargin, FRandom);
  } catch (...) {
    if (clearFirst)
      FPreview.EndReplace(true);
    else
      FPreview.EndEdit(true);
    throw;
  }
  if (clearFirst)
    FPreview.EndReplace();
  else
    FPreview.EndEdit();
}

void TMainForm::ClearPages() {
  // With no pages there is nothing to remove, so the user is not asked.
  if (FPreview.TotalPages() == 0) return;
  if (!FDialogs->Confirm(this, Tr("Clear"),
                         Tr("Remove all %1 pages?").arg(FPreview.TotalPages())))
    return;
  FPreview.Clear();
}

void TMainForm::LoadPageFile(const std::string& fileName) {
  // Runs as work, so the commands are disabled while the file loads and the cancel button can stop
  // it.
  Work([&] { FPreview.LoadFromFile(fileName); });
}

void TMainForm::btnOpenClick() {
  if (const auto file = FDialogs->FileName(this, kOpenDialog)) LoadPageFile(*file);
}

void TMainForm::btnSaveClick() {
  if (const auto file = FDialogs->FileName(this, kSaveDialog)) Work([&] { FPreview.SaveToFile(*file); });
}

void TMainForm::btnSavePDFClick() {
  if (const auto file = FDialogs->FileName(this, kSavePDFDialog)) Work([&] { FPreview.SaveAsPDF(*file); });
}

void TMainForm::btnSaveTIFClick() {
  if (const auto file = FDialogs->FileName(this, kSaveTIFDialog)) Work([&] { FPreview.SaveAsTIF(*file); });
}

void TMainForm::ExportPage() {
  // Runs outside Work: a single page is written at once, with no cancel button.
  if (const auto file = FDialogs->FileName(this, kSavePictureDialog))
    FPreview.SavePageAsEMF(FPreview.CurrentPage(), *file);
}

// ---------------------------------------------------------------- printers

void TMainForm::SetPrinter(TPreviewPrinter* printer) {
  // The owned printer is kept when it is the one passed in; any other owned printer is freed only
  // after the document has switched away from it.
  FPreview.SetPrinter(printer);
  // A printer of the window's own that is no longer used goes.
  if (FOwnedPrinter && FOwnedPrinter.get() != printer) FOwnedPrinter.reset();
  UpdatePrinterPanel();
}

TCupsPreviewPrinter* TMainForm::CupsPrinter() const {
  // Null when no printer is installed or when the installed one is not a CUPS printer.
  return FPreview.PrinterInstalled() ? dynamic_cast<TCupsPreviewPrinter*>(FPreview.Printer()) : nullptr;
}

std::string TMainForm::PrinterName() const {
  TCupsPreviewPrinter* printer = CupsPrinter();
  return printer != nullptr ? printer->Queue().QueueName() : std::string();
}

void TMainForm::SelectPrinter(const std::string& queue) {
  // Choosing the queue that is already in use changes nothing, and its job options and paper are
  // kept.
  if (FPreview.PrinterInstalled() && queue == PrinterName()) return;
  auto printer = std::make_unique<TCupsPreviewPrinter>(queue);
  if (queue.empty() || !printer->Installed())
    throw std::runtime_error(print::PrintMessage(print::PrintText::NoPrinterNamed, {queue}));
  printer->SetJobOptions(FPreview.PrintJobOptions());
  FPreview.SetPrinter(printer.get());
  // The old printer goes only now that the document no longer points at it.
  FOwnedPrinter = std::move(printer);
  UpdatePrinterPanel();
}

std::vector<widgets::TPrinterEntry> TMainForm::ListPrinters() {
  std::vector<widgets::TPrinterEntry> entries;
  const std::string defaultQueue = print::DefaultQueueName();
  // The default queue is flagged. Each queue is opened to read its description, paper sizes and
  // current sheet.
  for (const std::string& name : print::QueueNames()) {
    widgets::TPrinterEntry entry;
    entry.name = QString::fromStdString(name);
    entry.isDefault = name == defaultQueue;
    try {
      const print::CupsPrinter queue(name);
      const print::Ppd& description = queue.Description();
      entry.description = QString::fromStdString(description.nickName);
      for (const print::PpdPageSize& size : description.pageSizes)
        entry.sheets.push_back({QString::fromStdString(size.key), QString::fromStdString(size.name)});
      entry.defaultSheet = QString::fromStdString(queue.Paper().mediaKey);
    } catch (const std::exception& e) {
      // A queue whose description cannot be read is still listed, with the reason.
      entry.description = QString::fromUtf8(e.what());
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

void TMainForm::UpdatePrinterPanel() {
  // Panel 2 shows "form on printer", for example "A4 on office", or whichever of the two is known.
  // The tooltip repeats the text because the panel's fixed 200 pixels may cut it off.
  QString text = Tr(QString::fromStdString(print::PrintMessage(print::PrintText::NoPrinterInstalled)));
  if (FPreview.PrinterInstalled()) {
    const QString form = QString::fromStdU16String(FPreview.FormName());
    const QString printer = QString::fromStdString(PrinterName());
    text = printer.isEmpty() ? form : form.isEmpty() ? printer : Tr("%1 on %2").arg(form, printer);
  }
  SetPanel(2, text);
  FPanels[2]->setToolTip(text);
}

void TMainForm::btnPrinterSetupClick() {
  // The dialog starts from the document's paper, which the printer may not have been told yet.
  FPreview.SetPrinterOptions();
  widgets::TPrinterSetupChoice choice;
  choice.printers = ListPrinters();
  choice.printer = QString::fromStdString(PrinterName());
  if (TCupsPreviewPrinter* printer = CupsPrinter())
    choice.sheet = QString::fromStdString(printer->Queue().Paper().mediaKey);
  choice.landscape = FPreview.Orientation() == poLandscape;
  choice.copies = FPreview.PrintJobOptions().copies;
  // Nothing changes when the dialog is cancelled. After OK the queue is chosen first, then its
  // paper and copies are set, and then the pages are made again on the new paper.
  if (!FDialogs->PrinterSetup(this, choice)) return;
  SelectPrinter(choice.printer.toStdString());
  TCupsPreviewPrinter& printer = *CupsPrinter();
  TPrinterPaper paper = printer.Paper();
  paper.orientation = choice.landscape ? poLandscape : poPortrait;
  const std::string key = choice.sheet.toStdString();
  if (const auto form = printer.Queue().FormNamed(key)) {
    const int32_t id = print::PaperIdOf(form->key);
    // A sheet with a known, non-custom paper id is chosen by that id; any other sheet is passed on
    // by its own size.
    if (id != 0 && FindPaperTypeByID(id) != pCustom) {
      paper.paperId = id;
    } else {
      paper.paperId = 256;  // a sheet of the printer's own: its size, in 0.1 mm
      paper.paperWidth = form->width / 100;
      paper.paperLength = form->height / 100;
    }
    paper.formName = gdi::Utf16(form->key);
  }
  printer.SetPaper(paper);
  FPreview.PrintJobOptions().copies = choice.copies;
  printer.SetJobOptions(FPreview.PrintJobOptions());
  // The paper comes from the printer and goes on into the page setup.
  FPreview.GetPrinterOptions();
  FPreview.SetPageSetupParameters(FPageSetup);
  UpdatePrinterPanel();
  GeneratePages();
}

widgets::TPrintChoice TMainForm::PrintChoice(int32_t pageCount) {
  widgets::TPrintChoice choice;
  choice.printers = ListPrinters();
  choice.printer = QString::fromStdString(PrinterName());
  choice.pageCount = pageCount;
  choice.fromPage = 1;
  // With no pages (direct printing) the range still reads 1 to 1, so the dialog shows a valid
  // range.
  choice.toPage = std::max(pageCount, 1);
  choice.copies = FPreview.PrintJobOptions().copies;
  return choice;
}

void TMainForm::ApplyPrintChoice(const widgets::TPrintChoice& choice) {
  SelectPrinter(choice.printer.toStdString());
  FPreview.PrintJobOptions().copies = choice.copies;
  // The document hands its job options to the printer only when it prints
  // recorded pages; pages made on the printer need them set beforehand.
  FPreview.Printer()->SetJobOptions(FPreview.PrintJobOptions());
}

void TMainForm::btnPrintClick() {
  if (!FPreview.PrinterInstalled()) throw std::runtime_error(print::PrintMessage(print::PrintText::NoPrinterInstalled));
  if (FPreview.TotalPages() == 0) return;
  FPreview.SetPrinterOptions();
  widgets::TPrintChoice choice = PrintChoice(FPreview.TotalPages());
  if (!FDialogs->PrintOptions(this, Tr("Print"), choice)) return;
  ApplyPrintChoice(choice);
  TIntegerList pages;
  // The chosen range is clamped to the pages that exist: 0 to 50 with 20 pages prints pages 1 to
  // 20. A from page past the to page prints nothing.
  for (int32_t n = std::max(choice.fromPage, 1); n <= std::min(choice.toPage, FPreview.TotalPages()); ++n) pages.Add(n);
  Work([&] { FPreview.PrintPagesEx(pages); });
}

void TMainForm::btnDirectPrintClick() {
  if (!FPreview.PrinterInstalled()) throw std::runtime_error(print::PrintMessage(print::PrintText::NoPrinterInstalled));
  // The pages are made on the printer: there is no range to choose from.
  widgets::TPrintChoice choice = PrintChoice(0);
  if (!FDialogs->PrintOptions(this, Tr("Direct Print"), choice)) return;
  ApplyPrintChoice(choice);
  FPreview.SetDirectPrint(true);
  // Turns direct printing off when this method leaves, also when GeneratePages throws, so later
  // runs build preview pages again.
  struct Off {
    TPrintPreview& p;
    ~Off() { p.SetDirectPrint(false); }
  } off{FPreview};
  GeneratePages();
}

void TMainForm::btnPageSetupClick() {
  TPageSetupParameters chosen = FPageSetup;
  if (!FDialogs->PageSetup(this, chosen)) return;
  // Margins that leave no page are refused before anything changes.
  const int32_t width = chosen.pageWidth - chosen.margins.left - chosen.margins.right;
  const int32_t height = chosen.pageHeight - chosen.margins.top - chosen.margins.bottom;
  if (width <= 0 || height <= 0) throw std::runtime_error(ReportMessage(ReportText::MarginsLeaveNoRoom));
  FPageSetup = chosen;
  GeneratePages();
}

void TMainForm::btnZoomClick() {
  // Each click moves one step in the cycle 100 % → page width → page height → whole page → 100 %;
  // any other zoom goes to 100 %.
  switch (FPreviewControl->ZoomState()) {
    case zsZoomOther:
      if (FPreviewControl->Zoom() == 100)
        FPreviewControl->SetZoomState(zsZoomToWidth);
      else
        FPreviewControl->SetZoom(100);
      break;
    case zsZoomToWidth: FPreviewControl->SetZoomState(zsZoomToHeight); break;
    case zsZoomToHeight: FPreviewControl->SetZoomState(zsZoomToFit); break;
    case zsZoomToFit: FPreviewControl->SetZoom(100); break;
  }
}

void TMainForm::btnGrayscaleClick() {
  if (FPreview.Grayscale() == 0) {
    // One switch turns grayscale on for both the preview and printing, and the brightness and
    // contrast panel appears with it.
    FPreview.SetGrayscale(gsPreview | gsPrint);
    FGrayPanel->show();
  } else {
    FPreview.SetGrayscale(0);
    FGrayPanel->hide();
  }
  Button("btnGrayscale")->setChecked(FPreview.Grayscale() != 0);
  Button("btnGrayscale")->setIcon(ToolIcon(FPreview.Grayscale() != 0 ? TIcon::GrayscaleOn : TIcon::GrayscaleOff));
}

// Moves to the next unit and goes back to 0 after mmPoints.
void TMainForm::btnUnitsClick() { SetUnits(static_cast<TUnits>((FPreview.Units() + 1) % (mmPoints + 1))); }

void TMainForm::SetUnits(TUnits units) {
  FPreview.SetUnits(units);
  Button("btnUnits")->setText(QString::fromStdU16String(UnitMenuCaption(units)));
  GeneratePages();
}

void TMainForm::PrintPreviewStateChange() {
  const TPreviewState state = FPreview.State();
  const bool pages = FPreview.TotalPages() > 0;
  const char* busyCommands[] = {"btnOpen",        "btnSave",      "btnSavePDF",      "btnSaveTIF", "btnPrint",
                                "btnDirectPrint", "btnPageSetup", "btnPrinterSetup", "btnUnits",   "btnRandomPages"};
  const bool working = Working();
  switch (state) {
    case psReady: {
      // The document returns to ready between the steps of long work. Commands stay off until
      // Work's guard calls this again after closing the gate.
      if (working) break;  // between two steps of long work
      Button("btnOpen")->setEnabled(true);
      Button("btnPageSetup")->setEnabled(true);
      Button("btnPrinterSetup")->setEnabled(true);
      Button("btnUnits")->setEnabled(true);
      Button("btnRandomPages")->setEnabled(true);
      Button("btnSave")->setEnabled(pages);
      Button("btnSavePDF")->setEnabled(pages && FPreview.CanSaveAsPDF());
      Button("btnSaveTIF")->setEnabled(pages);
      Button("btnPrint")->setEnabled(pages && FPreview.PrinterInstalled());
      Button("btnDirectPrint")->setEnabled(pages && FPreview.PrinterInstalled());
      SetPanel(0, Tr("Page %1 of %2").arg(FPreview.CurrentPage()).arg(FPreview.TotalPages()));
      SetPanel(5, QString());
      SetPanel(6, QString());
      FPageMenu->setEnabled(true);
      FThumbMenu->setEnabled(true);
      FPreviewMenu->setEnabled(true);
      break;
    }
    case psCreating:
    case psPrinting:
    case psLoading:
    case psSaving:
    case psSavingPDF:
    case psSavingTIF: {
      // Every command that changes the document, its file or its paper is disabled until the state
      // returns to ready.
      for (const char* name : busyCommands) Button(name)->setEnabled(false);
      FPageMenu->setEnabled(false);
      FThumbMenu->setEnabled(false);
      FPreviewMenu->setEnabled(false);
      // Creating shows the printer, orientation and units the pages are being made with.
      if (state == psCreating) {
        UpdatePrinterPanel();
        SetPanel(3, FPreview.Orientation() == poPortrait ? Tr("Portrait") : Tr("Landscape"));
        SetPanel(4, QString::fromStdU16String(UnitStatusCaption(FPreview.Units())));
      }
      static const char* kActivity[] = {"",
                                        "Creating pages...",
                                        "Printing pages...",
                                        "",
                                        "",
                                        "",
                                        "Loading pages from file...",
                                        "Saving pages to file...",
                                        "Saving pages as PDF...",
                                        "Saving pages as multi-frame TIFF..."};
      SetPanel(6, Tr(kActivity[state]));
      break;
    }
    case psEditing:
    case psReplacing:
    case psInserting: break;
  }
  if (working) {
    // Nothing that changes the document or its paper starts while long work runs.
    for (const char* name : busyCommands) Button(name)->setEnabled(false);
    FPageMenu->setEnabled(false);
    FThumbMenu->setEnabled(false);
    FPreviewMenu->setEnabled(false);
  }
  // Ready and the three page-editing states are not busy by themselves; a busy cursor already set
  // is kept through the editing states.
  const bool busy = working || (state != psReady && state != psEditing && state != psReplacing && state != psInserting);
  if (busy) {
    // The override cursor is pushed only once and changed after that, so one restore is enough to
    // remove it.
    if (FBusyCursor)
      QApplication::changeOverrideCursor(state == psCreating ? Qt::BusyCursor : Qt::WaitCursor);
    else
      QApplication::setOverrideCursor(state == psCreating ? Qt::BusyCursor : Qt::WaitCursor);
    FBusyCursor = true;
  } else if (state == psReady && !working && FBusyCursor) {
    QApplication::restoreOverrideCursor();
    FBusyCursor = false;
  }
  update();
}

void TMainForm::PrintPreviewChange() {
  SetPanel(0, Tr("Page %1 of %2").arg(FPreview.CurrentPage()).arg(FPreview.TotalPages()));
  const int32_t page = FPreview.CurrentPage();
  Button("btnFirstPage")->setEnabled(page > 1);
  Button("btnPriorPage")->setEnabled(page > 1);
  Button("btnNextPage")->setEnabled(page < FPreview.TotalPages());
  Button("btnLastPage")->setEnabled(page < FPreview.TotalPages());
  // The window keeps painting and showing progress while pages are made;
  // the work gate lets no input through but the request to stop.
  if (FPreview.State() == psCreating || FPreview.State() == psInserting) FGate->Poll();
}

void TMainForm::PrintPreviewZoomChange() {
  // QString::arg fills the %1 after the literal percent sign, so a zoom of 75 shows as "%75".
  SetPanel(1, QStringLiteral("%%1").arg(FPreviewControl->Zoom()));
  Button("btnZoomOut")->setEnabled(FPreviewControl->Zoom() > FPreviewControl->ZoomMin());
  Button("btnZoomIn")->setEnabled(FPreviewControl->Zoom() < FPreviewControl->ZoomMax());
  int checked = -1;
  int next = 0;
  QString hint;
  // checked marks the current step in the menu, and next is the step btnZoomClick will take. A
  // zoom that is not 100 % and not a fit mode checks nothing and leads to actual size.
  switch (FPreviewControl->ZoomState()) {
    case zsZoomToWidth:
      checked = 1;
      next = 2;
      hint = Tr("Zoom to page height");
      break;
    case zsZoomToHeight:
      checked = 2;
      next = 3;
      hint = Tr("Zoom to whole page");
      break;
    case zsZoomToFit:
      checked = 3;
      next = 0;
      hint = Tr("Zoom to actual size");
      break;
    case zsZoomOther:
      if (FPreviewControl->Zoom() == 100) {
        checked = 0;
        next = 1;
        hint = Tr("Zoom to page width");
      } else {
        next = 0;
        hint = Tr("Zoom to actual size");
      }
      break;
  }
  for (size_t i = 0; i < FZoomItems.size(); ++i) FZoomItems[i]->setChecked(static_cast<int>(i) == checked);
  // The picture shows the step a click takes.
  Button("btnZoom")->setIcon(ToolIcon(kZoomIcons[next]));
  SetHint("btnZoom", hint);
}

void TMainForm::PrintPreviewProgress(int32_t done, int32_t total) {
  if (total <= 0) {
    SetPanel(5, QString());
  } else {
    // For example 25 of 200 pages gives 12.5.
    const double percent = double(done) / double(total) * 100.0;
    SetPanel(5, QString::fromStdString(text::FormatFloat("#,##0.0%", percent, text::FormatSettings{})));
  }
  // Repaints at once, because the event loop is busy with the work and an update would wait until
  // the work ends.
  statusBar()->repaint();
  if (OnWorkProgress) OnWorkProgress(done, total);
  // Each progress step lets the cancel button's click through.
  FGate->Poll();
}

void TMainForm::closeEvent(QCloseEvent* event) {
  // The window cannot close while work runs; Escape and the title bar both end up here.
  if (Working()) {
    event->ignore();
    return;
  }
  QMainWindow::closeEvent(event);
  if (OnClosed) OnClosed();
}

void TMainForm::dragEnterEvent(QDragEnterEvent* event) {
  const auto urls = event->mimeData()->urls();
  // Accepts only a single local file ending in .ppv, in any letter case.
  if (urls.size() == 1 && urls.front().isLocalFile() &&
      urls.front().toLocalFile().endsWith(QStringLiteral(".ppv"), Qt::CaseInsensitive))
    event->acceptProposedAction();
}

void TMainForm::dropEvent(QDropEvent* event) {
  const auto urls = event->mimeData()->urls();
  // Qt delivers a drop only after dragEnterEvent accepted it, so the file has already passed the
  // .ppv check.
  if (urls.size() != 1) return;
  const std::string file = urls.front().toLocalFile().toStdString();
  // The file name is copied into the handler; loading goes through Run like any other command.
  Run([this, file] { LoadPageFile(file); });
  event->acceptProposedAction();
}

}  // namespace kavel::report
