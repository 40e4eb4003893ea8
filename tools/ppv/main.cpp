// ppv: inspect, render, unpack and build page files.
//
//   ppv info FILE.ppv
//   ppv render FILE.ppv --page N --dpi D OUT.png
//   ppv emf FILE.ppv --page N OUT.emf
//   ppv pack OUT.ppv [--paper T --width W --height H --landscape] A.emf B.emf ...
//   ppv sample OUT.ppv --pages N
//   ppv view FILE.ppv (a window; see View.cpp)
//   ppv print FILE.ppv [--printer NAME]
//   ppv pdf FILE.ppv OUT.pdf
//   ppv tiff FILE.ppv OUT.tif [--dpi N]
//
// Page numbers start at 1; widths and heights are in 0.01 mm.

#include <QGuiApplication>

#include "platform/gdi/qt/Fonts.h"
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/gdi/Canvas.h"
#include "platform/gdi/EmfPlayer.h"
#include "platform/gdi/qt/QtPainterDC.h"
#include "platform/os/CommandTexts.h"
#include "preview/PageFile.h"
#include "PrintCommands.h"
#include "View.h"

using namespace kavel;

namespace {

// Caught in main separately from other errors: a Usage error prints kUsage and exits 2, while any
// other std::exception exits 1.
struct Usage : std::runtime_error {
  using std::runtime_error::runtime_error;
};

constexpr const char* kUsage =
    "usage: ppv info FILE.ppv\n"
    "       ppv render FILE.ppv --page N --dpi D OUT.png\n"
    "       ppv emf FILE.ppv --page N OUT.emf\n"
    "       ppv pack OUT.ppv [--paper T] [--width W --height H] [--landscape] A.emf ...\n"
    "       ppv sample OUT.ppv --pages N\n"
    "       ppv view FILE.ppv [--page N] [--zoom PERCENT|width|height|fit] [--screenshot OUT.png]\n"
    "       ppv print FILE.ppv [--printer NAME]\n"
    "       ppv pdf FILE.ppv OUT.pdf\n"
    "       ppv tiff FILE.ppv OUT.tif [--dpi N]\n";

// Splits "--name value" options from positional arguments.
struct Args {
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;
  // Starts at argv[2], skipping the program and command names. A name listed in `flags` takes no
  // value and is stored as "1". Any other "--" argument consumes the next argument as its value,
  // even when that value begins with "--". A repeated option keeps its last value.
  Args(int argc, char** argv, const std::vector<std::string>& flags) {
    for (int i = 2; i < argc; ++i) {
      std::string a = argv[i];
      if (a.rfind("--", 0) == 0) {
        bool flag = false;
        for (const auto& f : flags) flag = flag || f == a;
        if (flag) {
          // assign(count, char): GCC 12 warns falsely (-Wrestrict)
          // on assigning a one-character literal at -O2.
          options[a].assign(1, '1');
        } else {
          if (i + 1 >= argc) throw Usage("option " + a + " needs a value");
          options[a] = argv[++i];
        }
      } else {
        positional.push_back(a);
      }
    }
  }
  // A missing option returns the fallback unless `required`. invalid_argument is folded into used
  // = 0, so "abc" and "12abc" both get the "needs a whole number" message; out-of-range values get
  // their own message.
  int Int(const std::string& name, int fallback, bool required = false) const {
    auto it = options.find(name);
    if (it == options.end()) {
      if (required) throw Usage("missing " + name);
      return fallback;
    }
    size_t used = 0;
    int v = 0;
    try {
      v = std::stoi(it->second, &used);
    } catch (const std::out_of_range&) {
      throw Usage(name + " is out of range: '" + it->second + "'");
    } catch (const std::invalid_argument&) {
      used = 0;
    }
    if (used != it->second.size()) throw Usage(name + " needs a whole number, not '" + it->second + "'");
    return v;
  }
};

// Reads the whole file into memory. The error_code form of is_directory never throws, so a failed
// folder test simply lets the open proceed.
std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) throw std::runtime_error(path + ": is a folder, not a file");
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw std::runtime_error(os::CommandMessage(os::CommandText::CannotOpenBecause, {path, std::strerror(errno)}));
  std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // bad() marks a read error partway through; reaching the end of the file sets only eof and fail.
  if (in.bad()) throw std::runtime_error(os::CommandMessage(os::CommandText::CannotRead, {path}));
  return bytes;
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  preview::WriteFileReplacing(path, [&](preview::Stream& s) { s.WriteBuffer(bytes.data(), bytes.size()); });
}

// Turns a 1-based page number into the list's 0-based index and names the page count in the error
// when the number is out of range.
gdi::Metafile& PageOf(preview::TMetafileList& pages, int n) {
  if (n < 1 || n > pages.Count())
    throw std::runtime_error("page " + std::to_string(n) + " does not exist (the file has " +
                             std::to_string(pages.Count()) + ")");
  return pages.Metafiles(n - 1);
}

// Prints the records actually found in each page, not the header's own count; the two can differ
// in a file `pack` did not check.
int Info(const Args& a) {
  if (a.positional.size() != 1) throw Usage("info takes one file");
  preview::TMetafileList pages;
  const preview::PageInfo info = preview::LoadPageFile(a.positional[0], pages);
  std::printf("paper type:  %d\n", info.paperType);
  std::printf("orientation: %s\n", info.orientation == 1 ? "landscape" : "portrait");
  // Converts 0.01 mm to mm with two decimals, so 21000 prints as 210.00.
  std::printf("size:        %.2f x %.2f mm\n", info.widthHmm / 100.0, info.heightHmm / 100.0);
  std::printf("pages:       %d\n", pages.Count());
  for (int i = 0; i < pages.Count(); ++i) {
    const gdi::EmfInfo e = gdi::ReadEmfInfo(pages.Metafiles(i).Bytes());
    const auto& h = e.header;
    std::printf("page %d: %u bytes, %u records, bounds (%d,%d)-(%d,%d) px, frame (%d,%d)-(%d,%d) 0.01 mm\n", i + 1,
                h.bytes, e.recordsFound, h.bounds.left, h.bounds.top, h.bounds.right, h.bounds.bottom, h.frame.left,
                h.frame.top, h.frame.right, h.frame.bottom);
  }
  return 0;
}

int Render(const Args& a) {
  if (a.positional.size() != 2) throw Usage("render takes a page file and an output file");
  const int page = a.Int("--page", 1);
  const int dpi = a.Int("--dpi", 96);
  if (dpi < 1 || dpi > 2400) throw Usage("--dpi must be between 1 and 2400");
  preview::TMetafileList pages;
  const preview::PageInfo info = preview::LoadPageFile(a.positional[0], pages);
  const gdi::Metafile& mf = PageOf(pages, page);
  // Pixels are 0.01 mm times dpi divided by 2540, the number of 0.01 mm in an inch; for example
  // 21000 at 96 dpi is about 793.7 before MulDiv's integer result.
  const int w = gdi::MulDiv(info.widthHmm, dpi, 2540), h = gdi::MulDiv(info.heightHmm, dpi, 2540);
  // About 400 million pixels; at four bytes per RGB32 pixel, that is 1.6 GB of image.
  constexpr int64_t kMaxPixels = 400'000'000;
  if (w < 1 || h < 1) throw Usage("the page is smaller than a pixel at --dpi " + std::to_string(dpi));
  if (static_cast<int64_t>(w) * h > kMaxPixels) {
    // The largest resolution at which this paper stays within the picture limit.
    const double sqIn = (info.widthHmm / 2540.0) * (info.heightHmm / 2540.0);
    // The largest dpi is sqrt(pixel limit / square inches). A 21000 x 29700 page is about 96.7
    // square inches, so sqrt(400e6 / 96.7) floors to 2034 dpi; the result never exceeds 2400.
    const int most = static_cast<int>(std::min(2400.0, std::floor(std::sqrt(kMaxPixels / sqIn))));
    throw Usage("--dpi " + std::to_string(dpi) + " is too large for a " + std::to_string(info.widthHmm / 100) + " x " +
                std::to_string(info.heightHmm / 100) + " mm page: at most " + std::to_string(most) + " dpi");
  }
  QImage img(w, h, QImage::Format_RGB32);
  // Filled white first, so areas the metafile leaves unpainted come out white.
  img.fill(Qt::white);
  {
    QPainter painter(&img);
    painter.setRenderHint(QPainter::Antialiasing);
    gdi::QtPainterDC dc(painter, gdi::DeviceCapsOf(img));
    // Stretches the page over the whole w x h image. Skipped records only produce a warning; the
    // PNG is still written.
    const gdi::PlayResult r = gdi::PlayEnhMetaFile(dc, mf.Bytes(), {0, 0, w, h});
    if (r.rejected || r.unknown)
      std::fprintf(stderr, "ppv: page %d: %u records skipped as malformed, %u of unknown type\n", page, r.rejected,
                   r.unknown);
  }
  if (!img.save(QString::fromStdString(a.positional[1]), "PNG"))
    throw std::runtime_error(os::CommandMessage(os::CommandText::CannotWrite, {a.positional[1]}));
  return 0;
}

int Emf(const Args& a) {
  if (a.positional.size() != 2) throw Usage("emf takes a page file and an output file");
  preview::TMetafileList pages;
  preview::LoadPageFile(a.positional[0], pages);
  // Writes the page's EMF bytes exactly as they are stored in the page file.
  WriteFileBytes(a.positional[1], PageOf(pages, a.Int("--page", 1)).Bytes());
  return 0;
}

// All option checks run before any metafile is read. The metafiles are then read and checked in
// argument order, and SavePageFile is reached only when every one of them passes.
int Pack(const Args& a) {
  if (a.positional.size() < 2) throw Usage("pack takes an output file and at least one metafile");
  preview::PageInfo info;
  info.paperType = a.Int("--paper", 8);  // the paper table's A4
  info.widthHmm = a.Int("--width", 21000);
  info.heightHmm = a.Int("--height", 29700);
  info.orientation = a.options.count("--landscape") ? 1 : 0;
  if (info.paperType < 0 || info.paperType > preview::kLastPaperType) throw Usage("--paper must be 0..66");
  if (info.widthHmm <= 0 || info.heightHmm <= 0) throw Usage("--width and --height must be positive");
  ppv::CheckPackPaper(info);
  preview::TMetafileList pages;
  for (size_t i = 1; i < a.positional.size(); ++i) {
    try {
      std::vector<uint8_t> bytes = ReadFileBytes(a.positional[i]);
      ppv::CheckPackMetafile(a.positional[i], bytes);
      pages.Add(gdi::Metafile::FromBytes(std::move(bytes)));
    } catch (const gdi::FormatError& e) {
      throw std::runtime_error(a.positional[i] + ": " + e.what());
    }
  }
  preview::SavePageFile(a.positional[0], info, pages);
  return 0;
}

// Pixels closer than 28 to (32,32) form the disc, checkered in 8 x 8 squares that alternate
// between two colours by the parity of x/8 + y/8.
gdi::Image SamplePicture() {
  // A disc on a magenta ground; magenta (the bottom-left pixel) is transparent.
  gdi::Image img(64, 64, 0xFFFF00FFu);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      const int dx = x - 32, dy = y - 32;
      if (dx * dx + dy * dy < 28 * 28) img.At(x, y) = (x / 8 + y / 8) % 2 ? 0xFF2060C0u : 0xFFF0C020u;
    }
  return img;
}

// Every page has the same layout; only the page number in the text and the slope of the lines (n *
// 10) change from page to page.
int Sample(const Args& a) {
  if (a.positional.size() != 1) throw Usage("sample takes one output file");
  const int count = a.Int("--pages", 1);
  if (count < 1 || count > 100000) throw Usage("--pages must be 1..100000");
  const gdi::DeviceCaps screen = gdi::DeviceCaps::Screen();
  const preview::PageInfo info{0, 8, 21000, 29700};
  gdi::BitmapGraphic picture(SamplePicture());
  picture.transparent = true;
  preview::TMetafileList pages;
  for (int n = 1; n <= count; ++n) {
    gdi::Metafile mf;
    {
      gdi::MetafileCanvas mc(mf, screen, &gdi::QtFontMeasurer::Instance(), gdi::Rect{0, 0, 21000, 29700},
                             std::u16string(u"Kavel ppv\0sample page\0\0", 24));
      auto& dc = mc.DC();
      // With anisotropic mapping, one logical unit is 0.01 mm: the 21000 x 29700 window maps to
      // the screen pixels those millimetres cover, for example 21000 × horzRes / (horzSizeMm ×
      // 100) across.
      dc.SetMapMode(gdi::MapMode::Anisotropic);
      dc.SetWindowExtEx(21000, 29700);
      dc.SetViewportExtEx(gdi::MulDiv(21000, screen.horzRes, screen.horzSizeMm * 100),
                          gdi::MulDiv(29700, screen.vertRes, screen.vertSizeMm * 100));
      gdi::Canvas c(dc);
      c.font.name = u"Tahoma";
      // Points keep their size in 0.01 mm: 2540 units per inch.
      c.font.pixelsPerInch = 2540;
      c.pen.width = 50;
      c.brush.style = gdi::BrushStyle::Null;
      c.Rectangle(1000, 1000, 20000, 28700);
      int y = 1500;
      for (int size : {24, 17, 12, 9}) {
        c.font.SetSize(size);
        c.font.style.bold = size == 24;
        c.TextOut(1500, y,
                  gdi::Utf16("Pagaré Número " + std::to_string(n) + " · " + std::to_string(size) +
                             " puntos: señor, jurídica, día, acción"));
        // Moves y down by one and a half font heights, with the sign of Height() flipped.
        y += -c.font.Height() * 3 / 2;
      }
      c.font.SetSize(9);
      // The text is clipped to the 6500 x 600 rectangle starting at its own origin.
      c.TextRect({1500, y, 8000, y + 600}, 1500, y,
                 gdi::Utf16("Texto recortado en su rectángulo: no pasa de aquí ni un milímetro más"));
      c.pen.width = 20;
      for (int i = 0; i < 5; ++i) {
        c.pen.color = gdi::Rgb(static_cast<uint8_t>(40 * i), 0, static_cast<uint8_t>(200 - 40 * i));
        c.MoveTo(1500, 9000 + i * 400);
        c.LineTo(19500, 10000 + i * 400 + n * 10);
      }
      c.brush.style = gdi::BrushStyle::Solid;
      c.pen.color = 0;
      // Only the ellipse outlines use MaskPen; the mode goes back to CopyPen before the picture is
      // drawn.
      c.pen.mode = gdi::Rop2::MaskPen;
      for (int i = 0; i < 4; ++i) {
        c.brush.color = gdi::Rgb(static_cast<uint8_t>(255 - 60 * i), static_cast<uint8_t>(120 + 40 * i), 255);
        c.Ellipse(1500 + i * 2500, 13000, 6500 + i * 2500, 18000);
      }
      c.pen.mode = gdi::Rop2::CopyPen;
      c.StretchDraw({12000, 19000, 18000, 25000}, picture);
      c.brush.color = gdi::Rgb(200, 230, 255);
      c.FillRect({1500, 19000, 10000, 25000});
      c.brush.style = gdi::BrushStyle::Null;
      c.font.SetSize(12);
      c.TextOut(2000, 21000, gdi::Utf16("Imagen transparente →"));
      // Close finishes the metafile while the canvas is still alive, before mf is added to the
      // list.
      mc.Close();
    }
    pages.Add(mf);
  }
  preview::SavePageFile(a.positional[0], info, pages);
  return 0;
}

int PrintCommand(const std::string& cmd, const Args& a) {
  // print takes one positional argument; pdf and tiff take two.
  const size_t files = cmd == "print" ? 1 : 2;
  if (a.positional.size() != files)
    throw Usage(cmd + (files == 1 ? " takes one page file" : " takes a page file and an output file"));
  if (cmd == "print")
    return ppv::PrintFile(a.positional[0], a.options.count("--printer") ? a.options.at("--printer") : "");
  if (cmd == "pdf") return ppv::SavePdf(a.positional[0], a.positional[1]);
  return ppv::SaveTiff(a.positional[0], a.positional[1], a.Int("--dpi", 96));
}

}  // namespace

// view is dispatched first, because it needs a real window and builds its own application. Every
// other command uses the offscreen platform unless QT_QPA_PLATFORM is already set, so it runs
// without a display.
int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "view") return RunView(argc, argv);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  kavel::gdi::RegisterSubstituteFonts();
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::string cmd = argv[1];
  try {
    if (cmd == "info") return Info(Args(argc, argv, {}));
    if (cmd == "render") return Render(Args(argc, argv, {}));
    if (cmd == "emf") return Emf(Args(argc, argv, {}));
    // Only pack has a flag without a value, --landscape.
    if (cmd == "pack") return Pack(Args(argc, argv, {"--landscape"}));
    if (cmd == "sample") return Sample(Args(argc, argv, {}));
    if (cmd == "print" || cmd == "pdf" || cmd == "tiff") return PrintCommand(cmd, Args(argc, argv, {}));
    throw Usage("unknown command '" + cmd + "'");
  } catch (const Usage& e) {
    std::fprintf(stderr, "ppv: %s\n%s", e.what(), kUsage);
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ppv: %s\n", e.what());
    return 1;
  }
}
