/*
 * Parses the text of a PPD printer description into a Ppd: page sizes with their printable areas,
 * default page size, resolution, duplex and nickname. ParsePpd reads line by line, splits each
 * statement with SplitLine, and gathers the PageSize, PaperDimension and ImageableArea lines of
 * one key onto one entry through SizeFor, in the order keys first appear. A final pass drops sizes
 * without dimensions, repairs printable areas and falls back to 300 dpi.
 */
#include "platform/print/Ppd.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace kavel::print {

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// "*Keyword Option/Translation: Value" split into its parts.
struct PpdLine {
  std::string_view keyword, option, translation, value;
};

std::optional<PpdLine> SplitLine(std::string_view line) {
  // Only lines starting with '*' are statements; '*%' lines are comments, and a line without a
  // colon carries no value.
  if (line.size() < 2 || line[0] != '*' || line[1] == '%') return std::nullopt;
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  PpdLine r;
  // Example: *ImageableArea A4/A4: "18 36 577 806" gives keyword ImageableArea, option A4,
  // translation A4 and value 18 36 577 806.
  std::string_view head = line.substr(1, colon - 1);
  r.value = Trim(line.substr(colon + 1));
  if (r.value.size() >= 2 && r.value.front() == '"' && r.value.back() == '"')
    r.value = r.value.substr(1, r.value.size() - 2);
  const size_t space = head.find_first_of(" \t");
  r.keyword = head.substr(0, space);
  if (space != std::string_view::npos) {
    std::string_view opt = Trim(head.substr(space + 1));
    const size_t slash = opt.find('/');
    r.option = Trim(opt.substr(0, slash));
    if (slash != std::string_view::npos) r.translation = Trim(opt.substr(slash + 1));
  }
  return r;
}

// Up to `n` numbers separated by blanks; false unless all `n` are read.
bool Numbers(std::string_view s, double* out, int n) {
  for (int i = 0; i < n; ++i) {
    s = Trim(s);
    double v = 0;
    // from_chars stops at the first character that is not part of a number, so text after the n
    // numbers is ignored; infinities and NaN are refused.
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || !std::isfinite(v)) return false;
    out[i] = v;
    s.remove_prefix(static_cast<size_t>(end - s.data()));
  }
  return true;
}

// Returns a reference into pageSizes; a push_back in a later call may move the elements, so the
// caller uses it at once.
PpdPageSize& SizeFor(Ppd& ppd, std::string_view key, std::string_view translation) {
  for (auto& s : ppd.pageSizes)
    if (s.key == key) return s;
  PpdPageSize s;
  s.key = std::string(key);
  s.name = std::string(translation.empty() ? key : translation);
  s.right = s.top = -1;  // no printable area yet
  ppd.pageSizes.push_back(std::move(s));
  return ppd.pageSizes.back();
}

}  // namespace

const PpdPageSize* Ppd::Find(std::string_view key) const {
  for (const auto& s : pageSizes)
    if (s.key == key) return &s;
  return nullptr;
}

Ppd ParsePpd(std::string_view text) {
  Ppd ppd;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    // Without a final newline the rest of the text is taken as the last line.
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    const auto l = SplitLine(line);
    if (!l) continue;
    double v[4];
    if (l->keyword == "PaperDimension" && !l->option.empty() && Numbers(l->value, v, 2)) {
      // Non-positive sizes are skipped before SizeFor, so they create no entry of their own.
      if (v[0] <= 0 || v[1] <= 0) continue;
      PpdPageSize& s = SizeFor(ppd, l->option, l->translation);
      s.width = v[0];
      s.height = v[1];
    } else if (l->keyword == "ImageableArea" && !l->option.empty() && Numbers(l->value, v, 4)) {
      PpdPageSize& s = SizeFor(ppd, l->option, l->translation);
      s.left = v[0];
      s.bottom = v[1];
      s.right = v[2];
      s.top = v[3];
    } else if (l->keyword == "PageSize" && !l->option.empty()) {
      SizeFor(ppd, l->option, l->translation);  // keeps the description's order and names
    } else if (l->keyword == "DefaultPageSize") {
      ppd.defaultPageSize = std::string(l->value);
    } else if (l->keyword == "DefaultResolution") {
      // "300dpi" or "600x300dpi"
      double xy[2];
      std::string_view r = l->value;
      const size_t x = r.find('x');
      if (x != std::string_view::npos) {
        // The x becomes a blank so Numbers can read both values: "600x300dpi" becomes "600
        // 300dpi", giving 600 and 300.
        std::string yx(r.substr(0, x));
        yx += ' ';
        yx += r.substr(x + 1);
        if (Numbers(yx, xy, 2)) {
          ppd.resolutionX = static_cast<int32_t>(xy[0]);
          ppd.resolutionY = static_cast<int32_t>(xy[1]);
        }
      } else if (Numbers(r, xy, 1)) {
        ppd.resolutionX = ppd.resolutionY = static_cast<int32_t>(xy[0]);
      }
    } else if (l->keyword == "Duplex" && (l->option == "DuplexNoTumble" || l->option == "DuplexTumble")) {
      ppd.duplex = true;
    } else if (l->keyword == "NickName") {
      ppd.nickName = std::string(l->value);
    }
  }
  // Keys seen only in PageSize or ImageableArea lines never got dimensions and are dropped here.
  std::erase_if(ppd.pageSizes, [](const PpdPageSize& s) { return s.width <= 0 || s.height <= 0; });
  for (auto& s : ppd.pageSizes) {
    // A missing printable area is the whole sheet; one that reaches past
    // the sheet (rounding in the description) is cut to it.
    if (s.right < 0 || s.top < 0) {
      s.left = s.bottom = 0;
      s.right = s.width;
      s.top = s.height;
    }
    s.left = std::clamp(s.left, 0.0, s.width);
    s.right = std::clamp(s.right, 0.0, s.width);
    s.bottom = std::clamp(s.bottom, 0.0, s.height);
    s.top = std::clamp(s.top, 0.0, s.height);
    // An area with no width or height left after clamping, such as left 100 and right 50, becomes
    // the whole sheet.
    if (s.left >= s.right || s.bottom >= s.top) {
      s.left = s.bottom = 0;
      s.right = s.width;
      s.top = s.height;
    }
  }
  // Resolutions outside what any printer offers are not believed.
  if (ppd.resolutionX < 72 || ppd.resolutionX > 2400) ppd.resolutionX = 300;
  if (ppd.resolutionY < 72 || ppd.resolutionY > 2400) ppd.resolutionY = 300;
  return ppd;
}

}  // namespace kavel::print
