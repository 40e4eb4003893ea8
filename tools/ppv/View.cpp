// ppv view FILE.ppv [--page N] [--zoom PERCENT|width|height|fit] [--screenshot OUT.png]
//
// A small viewer for people who receive page files: the pages as thumbnails
// on the left, the current page on paper on the right, zoom on the tool
// bar. With --screenshot the window is drawn once into OUT.png and closed.

#include "View.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <cstdio>
#include <exception>
#include <string>

#include "platform/gdi/qt/Fonts.h"
#include "platform/os/CommandTexts.h"
#include "platform/widgets/ExceptionReport.h"
#include "preview/Preview.h"
#include "preview/view/PreviewControl.h"
#include "preview/view/ThumbnailPreview.h"

using namespace kavel;

namespace {

// Printed after any argument error, below the error line.
constexpr const char* kViewUsage =
    "usage: ppv view FILE.ppv [--page N] [--zoom PERCENT|width|height|fit] [--screenshot OUT.png]\n";

// Defaults are zoom "fit" and page 1; file and screenshot stay empty until given.
struct ViewArgs {
  std::string file, screenshot, zoom = "fit";
  int page = 1;
};

// Starts at argv[2] because argv[1] is "view". Every option takes a value, so the next argument is
// consumed even when it begins with "--". The zoom text is not checked here; ApplyZoom checks it
// after the window exists. On success error is left empty.
bool ParseArgs(int argc, char** argv, ViewArgs& a, std::string& error) {
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--", 0) == 0) {
      if (i + 1 >= argc) {
        error = "option " + arg + " needs a value";
        return false;
      }
      const std::string value = argv[++i];
      if (arg == "--page") {
        try {
          a.page = std::stoi(value);
        } catch (const std::exception&) {
          error = "--page needs a whole number, not '" + value + "'";
          return false;
        }
      } else if (arg == "--zoom") {
        a.zoom = value;
      } else if (arg == "--screenshot") {
        a.screenshot = value;
      } else {
        error = os::CommandMessage(os::CommandText::UnknownOption, {arg});
        return false;
      }
    } else if (a.file.empty()) {
      a.file = arg;
    } else {
      error = "view takes one file";
      return false;
    }
  }
  // No file at all gives the same message as two files.
  if (a.file.empty()) error = "view takes one file";
  return error.empty();
}

class ViewerWindow : public QMainWindow {
 public:
  // doc is captured by reference in the toolbar and change handlers, so it must outlive the
  // window. The paper view gets all extra width (stretch factor 1) and the splitter starts at 190
  // and 700 pixels.
  explicit ViewerWindow(preview::TPrintPreview& doc, const QString& title)
      : preview_(new preview::TPreviewControl(doc)), thumbs_(new preview::TThumbnailPreview) {
    setWindowTitle(title);
    auto* split = new QSplitter(this);
    thumbs_->SetPrintPreview(preview_);
    // A viewer: the pages stay as they came.
    thumbs_->SetAllowReorder(false);
    // The delete confirmation always answers false, so no page can be removed from the thumbnails.
    thumbs_->OnConfirmDelete = [](preview::TThumbnailPreview&, int32_t) { return false; };
    preview_->PaperView().SetShadowColor(QColor(0x60, 0x60, 0x60));
    QPalette ground = preview_->palette();
    ground.setColor(QPalette::Window, QColor(0xB8, 0xBC, 0xC4));
    preview_->setPalette(ground);
    split->addWidget(thumbs_);
    split->addWidget(preview_);
    split->setStretchFactor(1, 1);
    split->setSizes({190, 700});
    setCentralWidget(split);

    QToolBar* bar = addToolBar(QStringLiteral("Zoom"));
    bar->setMovable(false);
    // Captures bar by reference, which is fine only because the helper is used solely inside this
    // constructor.
    auto zoomAction = [&](const QString& text, std::function<void()> act) {
      bar->addAction(text, this, std::move(act));
    };
    zoomAction(QStringLiteral("Actual Size"), [this] { preview_->SetZoom(100); });
    zoomAction(QStringLiteral("Page Width"), [this] { preview_->SetZoomState(preview::zsZoomToWidth); });
    zoomAction(QStringLiteral("Page Height"), [this] { preview_->SetZoomState(preview::zsZoomToHeight); });
    zoomAction(QStringLiteral("Whole Page"), [this] { preview_->SetZoomState(preview::zsZoomToFit); });
    bar->addSeparator();
    zoomAction(QStringLiteral("−"), [this] { preview_->ZoomOut(); });
    zoomAction(QStringLiteral("+"), [this] { preview_->ZoomIn(); });
    bar->addSeparator();
    // The page buttons just ask for the current page plus or minus one; what happens past the
    // first or last page is up to SetCurrentPage.
    zoomAction(QStringLiteral("◀"), [this, &doc] { doc.SetCurrentPage(doc.CurrentPage() - 1); });
    zoomAction(QStringLiteral("▶"), [this, &doc] { doc.SetCurrentPage(doc.CurrentPage() + 1); });

    pageLabel_ = new QLabel;
    zoomLabel_ = new QLabel;
    statusBar()->addPermanentWidget(pageLabel_);
    statusBar()->addPermanentWidget(zoomLabel_);
    // A single handler serves page, document and zoom changes; calling it once fills both labels
    // before any event arrives.
    auto refresh = [this, &doc](preview::TPrintPreview&) {
      pageLabel_->setText(QStringLiteral("Página %1 de %2").arg(doc.CurrentPage()).arg(doc.TotalPages()));
      zoomLabel_->setText(QStringLiteral("Zoom %1 %").arg(preview_->Zoom()));
    };
    doc.OnChange = refresh;
    doc.OnZoomChange = refresh;
    refresh(doc);
    // A page that fails to paint, in either view, becomes a status-bar message naming the page
    // instead of stopping the window.
    auto report = [this](int32_t page, const std::string& message) {
      statusBar()->showMessage(
          QStringLiteral("La página %1 no se puede mostrar: %2").arg(page).arg(QString::fromStdString(message)));
    };
    preview_->PaintProblems().OnReport = report;
    thumbs_->PaintProblems().OnReport = report;
    preview_->setFocus();
  }

  // Public so RunView can apply the command-line zoom. The widgets are owned by their Qt parents
  // once added to the splitter and status bar.
  preview::TPreviewControl* preview_;
  preview::TThumbnailPreview* thumbs_;
  QLabel* pageLabel_;
  QLabel* zoomLabel_;
};

// Accepts only the three words or a whole number. "150%" fails because stoi stops at '%' and
// leaves `used` short of the length. Numbers out of int range throw, and so also give false.
bool ApplyZoom(preview::TPreviewControl& view, const std::string& zoom) {
  if (zoom == "fit")
    view.SetZoomState(preview::zsZoomToFit);
  else if (zoom == "width")
    view.SetZoomState(preview::zsZoomToWidth);
  else if (zoom == "height")
    view.SetZoomState(preview::zsZoomToHeight);
  else {
    try {
      size_t used = 0;
      const int percent = std::stoi(zoom, &used);
      if (used != zoom.size()) return false;
      view.SetZoom(percent);
    } catch (const std::exception&) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Order matters: arguments are parsed before the application exists, and the file is loaded before
// the window. Page and zoom are applied after the window's handlers are installed, so the labels
// reflect them. Exit code 2 means a usage problem; 1 means a load failure, an empty file or an
// unwritable screenshot.
int RunView(int argc, char** argv) {
  ViewArgs args;
  std::string error;
  if (!ParseArgs(argc, argv, args, error)) {
    std::fprintf(stderr, "ppv: %s\n%s", error.c_str(), kViewUsage);
    return 2;
  }
  // An error in a handler shows in a message box and the window goes on.
  widgets::TApplication app(argc, argv);
  gdi::RegisterSubstituteFonts();
  preview::TPrintPreview doc;
  try {
    doc.LoadFromFile(args.file);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ppv: %s: %s\n", args.file.c_str(), e.what());
    return 1;
  }
  if (doc.TotalPages() == 0) {
    std::fprintf(stderr, "ppv: %s has no pages\n", args.file.c_str());
    return 1;
  }
  // Tells the document the screen resolution, never taking less than 96 dpi.
  doc.SetScreenPixelsPerInch(std::max(96, static_cast<int32_t>(app.primaryScreen()->logicalDotsPerInch())));
  ViewerWindow window(doc, QStringLiteral("ppv — %1").arg(QString::fromStdString(args.file)));
  window.resize(1000, 720);
  window.show();
  doc.SetCurrentPage(args.page);
  // A bad --zoom is only detected here, after the window is shown; returning 2 destroys the window
  // without running the event loop.
  if (!ApplyZoom(*window.preview_, args.zoom)) {
    std::fprintf(stderr, "ppv: --zoom takes a percent, width, height or fit, not '%s'\n", args.zoom.c_str());
    return 2;
  }
  if (!args.screenshot.empty()) {
    int code = 0;
    // The grab is delayed 300 ms after the event loop starts, giving the window time to paint.
    // `code` is captured by reference and read once exec returns.
    QTimer::singleShot(300, &window, [&] {
      if (!window.grab().save(QString::fromStdString(args.screenshot), "PNG")) {
        std::fprintf(stderr, "ppv: cannot write %s\n", args.screenshot.c_str());
        code = 1;
      }
      app.quit();
    });
    app.exec();
    return code;
  }
  return app.exec();
}
