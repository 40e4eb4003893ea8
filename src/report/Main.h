#pragma once
// The report window: the current loan's promissory notes in the print
// preview with a thumbnail strip, and the commands to print, save, export
// and rearrange them.
//
// The pages are made when the window is shown for a loan and by the
// commands that change what they are drawn on (unit, page setup, printer
// setup, direct print, F5), never merely because the window became active:
// pages the user loaded or edited stay until one of those happens.
#include <QMainWindow>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include "preview/Preview.h"
#include "preview/view/PreviewControl.h"
#include "preview/view/ThumbnailPreview.h"
#include "platform/widgets/PrinterDialogs.h"
#include "report/NotePages.h"

class QAction;
class QLabel;
class QMenu;
class QSlider;
class QSplitter;
class QToolButton;
class QTextDocument;
class QWidget;

namespace kavel::widgets {
class TWorkGate;
}
namespace kavel::preview {
class TCupsPreviewPrinter;
}

namespace kavel::report {

// Where the window gets the loan's notes from; the ledger implements it.
class TNoteSource {
 public:
  virtual ~TNoteSource() = default;
  // The current loan, its installment computed now. Throws when the
  // loan's figures cannot be computed.
  virtual TNoteData CurrentNote() = 0;
  // The program's picture drawn above every note (empty for none).
  virtual gdi::Image HeadPicture() = 0;
};

struct TFileDialogKind {
  QString title;
  QString filter;  // "Description (*.ext)|*.ext|..." as the window lists them
  QString defaultSuffix;
  bool save = false;  // a save dialog asks before overwriting
};

// The window's modal questions, replaceable so tests run whole flows.
class TReportDialogs {
 public:
  virtual ~TReportDialogs() = default;
  // The chosen file, none when cancelled.
  virtual std::optional<std::string> FileName(QWidget* parent, const TFileDialogKind& kind) = 0;
  // The text typed, none when cancelled.
  virtual std::optional<QString> InputText(QWidget* parent, const QString& title, const QString& prompt,
                                           const QString& initial) = 0;
  virtual bool Confirm(QWidget* parent, const QString& title, const QString& question) = 0;
  // The page size and margins, in the parameters' unit; false when cancelled.
  virtual bool PageSetup(QWidget* parent, preview::TPageSetupParameters& parameters) = 0;
  // The printer, its sheet, orientation and copies; false when cancelled.
  virtual bool PrinterSetup(QWidget* parent, widgets::TPrinterSetupChoice& choice) = 0;
  // The printer, pages and copies of a print job; false when cancelled.
  virtual bool PrintOptions(QWidget* parent, const QString& title, widgets::TPrintChoice& choice) = 0;
};

// The Qt dialogs.
std::unique_ptr<TReportDialogs> CreateQtReportDialogs();

// The file dialogs of the window, by control name.
extern const TFileDialogKind kOpenDialog, kSaveDialog, kSavePDFDialog, kSaveTIFDialog, kSavePictureDialog;

class TMainForm : public QMainWindow {
 public:
  TMainForm(TNoteSource& source, std::unique_ptr<TReportDialogs> dialogs, std::string programFolder,
            std::string richTextArgument, QWidget* parent = nullptr);
  ~TMainForm() override;

  // Shows the window and makes the pages of the source's current loan.
  void ShowForLoan();
  // Called after the window closed (the ledger shows itself again).
  std::function<void()> OnClosed;

  // Injectable clock and random seed for the pages.
  void SetClock(std::function<text::DateTime()> now) { FNow = std::move(now); }
  void SetRandomSeed(std::uint32_t seed) { FRandom.seed(seed); }
  // A printer the caller keeps; the printer dialogs may replace it with
  // one of the window's own.
  void SetPrinter(preview::TPreviewPrinter* printer);
  // The print queue the pages go to; empty without a printer.
  std::string PrinterName() const;
  // Makes `queue` the document's printer; raises when it does not exist.
  void SelectPrinter(const std::string& queue);
  // Without a printer, looks for the print system's default queue again, so
  // a queue added while the program runs is used from the next time the
  // window is shown or activated.
  void FindPrinter();
  // The print system's printers, each with its sheets, as the dialogs list them.
  static std::vector<widgets::TPrinterEntry> ListPrinters();
  // Raised with every progress report of long work, after the status bar shows it.
  std::function<void(int32_t done, int32_t total)> OnWorkProgress;

  // Handlers, named after control and event.
  void FormCreate();
  void GeneratePages();
  void btnRandomPagesClick();
  void btnOpenClick();
  void btnSaveClick();
  void btnSavePDFClick();
  void btnSaveTIFClick();
  void btnPrintClick();
  void btnDirectPrintClick();
  void btnPageSetupClick();
  void btnPrinterSetupClick();
  void btnZoomClick();
  void btnGrayscaleClick();
  void btnUnitsClick();
  void SetUnits(preview::TUnits units);
  void ClearPages();
  void ExportPage();
  // The thumbnail strip above the preview in a row, or at its left in a column.
  void ArrangeThumbnails(bool onTop);
  bool ThumbnailsOnTop() const;

  // What tests look at.
  preview::TPrintPreview& PrintPreview() { return FPreview; }
  preview::TPreviewControl& PreviewControl() { return *FPreviewControl; }
  preview::TThumbnailPreview& ThumbnailPreview() { return *FThumbnails; }
  QToolButton* Button(const char* name) const;
  // The button's hint as designed (its tool tip also names the button).
  QString Hint(const char* name) const;
  QString Panel(int index) const;
  QLabel* PanelLabel(int index) const { return FPanels.at(static_cast<size_t>(index)); }
  QWidget* GrayscaleOptionsPanel() const { return FGrayPanel; }
  QMenu* ZoomPopupMenu() const { return FZoomMenu; }
  QMenu* UnitsPopupMenu() const { return FUnitsMenu; }
  QMenu* PreviewPopupMenu() const { return FPreviewMenu; }
  QMenu* PagePopupMenu() const { return FPageMenu; }
  QMenu* ThumbViewerPopupMenu() const { return FThumbMenu; }
  const gdi::Rect& PageBoundsAfterMargin() const { return FPageBoundsAfterMargin; }
  const QTextDocument& RichText() const { return *FRichText; }
  // The status bar's Cancel button, shown while long work runs.
  QToolButton* CancelButton() const { return FCancelButton; }
  bool Working() const;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void BuildToolBar();
  void BuildMenus();
  void BuildStatusBar();
  void BuildGrayscalePanel();
  void LoadRichText();
  void PrintPreviewStateChange();
  void PrintPreviewChange();
  void PrintPreviewZoomChange();
  void PrintPreviewProgress(int32_t done, int32_t total);
  void SetPanel(int index, const QString& text);
  void SetHint(const char* name, const QString& hint);
  void UpdatePrinterPanel();
  preview::TCupsPreviewPrinter* CupsPrinter() const;
  widgets::TPrintChoice PrintChoice(int32_t pageCount);
  // Takes the printer and copies of a print dialog.
  void ApplyPrintChoice(const widgets::TPrintChoice& choice);
  // Runs long work with the work gate open; false when the user stopped it.
  bool Work(const std::function<void()>& work);
  // Where making a document may stop: delivers pending events and raises
  // EAbort when the user asked to stop.
  void Checkpoint();
  void AddRandomPages(int32_t count);
  void ReplaceWithRandomPage(bool clearFirst);
  void InsertRandomPage(int32_t pageNo);
  void LoadPageFile(const std::string& fileName);
  // Runs a handler in the application's exception report.
  void Run(const std::function<void()>& handler);

  TNoteSource& FSource;
  std::unique_ptr<TReportDialogs> FDialogs;
  std::string FProgramFolder;
  std::string FRichTextArgument;
  // Declared before the document, which points at it, so it outlives it.
  std::unique_ptr<preview::TPreviewPrinter> FOwnedPrinter;
  preview::TPrintPreview FPreview;
  preview::TPreviewControl* FPreviewControl = nullptr;
  preview::TThumbnailPreview* FThumbnails = nullptr;
  QSplitter* FSplitter = nullptr;
  QWidget* FGrayPanel = nullptr;
  QSlider* FBrightness = nullptr;
  QSlider* FContrast = nullptr;
  std::array<QLabel*, 7> FPanels{};
  QMenu* FZoomMenu = nullptr;
  QMenu* FUnitsMenu = nullptr;
  QMenu* FPreviewMenu = nullptr;
  QMenu* FPageMenu = nullptr;
  QMenu* FThumbMenu = nullptr;
  std::array<QAction*, 4> FZoomItems{};
  std::array<QAction*, 7> FUnitItems{};
  preview::TPageSetupParameters FPageSetup;
  gdi::Rect FPageBoundsAfterMargin;
  std::unique_ptr<QTextDocument> FRichText;
  TPicture FImage2;
  std::function<text::DateTime()> FNow;
  std::mt19937 FRandom;
  widgets::TWorkGate* FGate = nullptr;
  QToolButton* FCancelButton = nullptr;
  bool FBusyCursor = false;
};

}  // namespace kavel::report
