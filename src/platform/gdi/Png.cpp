#include "platform/gdi/Png.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/gdi/Bytes.h"
#include "platform/gdi/GdiErrors.h"

namespace kavel::gdi {
namespace {

// libpng reports errors by longjmp. Every function below that calls into
// libpng between a setjmp and its end holds only plain data, so a jump
// skips no destructor; C++ objects live in the callers, made before.
struct ErrorSink {
  char message[160] = "";
};

void OnError(png_structp png, png_const_charp text) {
  auto* sink = static_cast<ErrorSink*>(png_get_error_ptr(png));
  std::snprintf(sink->message, sizeof sink->message, "%s", text != nullptr ? text : "error");
  png_longjmp(png, 1);
}
void OnWarning(png_structp, png_const_charp) {}

struct MemorySource {
  const uint8_t* data;
  size_t size;
  size_t at;
};

void ReadFromMemory(png_structp png, png_bytep out, size_t count) {
  auto* in = static_cast<MemorySource*>(png_get_io_ptr(png));
  if (count > in->size - in->at) png_error(png, "data truncated");
  std::memcpy(out, in->data + in->at, count);
  in->at += count;
}

[[noreturn]] void Fail(const std::string& what) { throw FormatError(GdiMessage(GdiText::PngFailure, {what})); }

// One read: the libpng structures, freed whatever happens.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> bytes) : source_{bytes.data(), bytes.size(), 0} {
    if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8) != 0) Fail(GdiMessage(GdiText::NotAPng));
    png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, &sink_, OnError, OnWarning);
    if (png_ != nullptr) info_ = png_create_info_struct(png_);
    if (png_ == nullptr || info_ == nullptr) {
      png_destroy_read_struct(&png_, &info_, nullptr);
      throw std::bad_alloc();
    }
    png_set_read_fn(png_, &source_, ReadFromMemory);
  }
  ~Reader() { png_destroy_read_struct(&png_, &info_, nullptr); }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Reads the header and asks for 8-bit BGRA rows, which on this
  // little-endian machine are Image's 0xAARRGGBB words.
  void Start() {
    if (!StartRows(png_, info_, &width_, &height_, &passes_, &alpha_)) Fail(sink_.message);
  }
  // The next `count` rows of the current pass into `rows` (each width words apart).
  void Rows(uint32_t* rows, uint32_t count) {
    if (!ReadRows(png_, rows, count, width_)) Fail(sink_.message);
  }
  void Finish() {
    if (!EndRows(png_)) Fail(sink_.message);
  }

  uint32_t width_ = 0, height_ = 0;
  int passes_ = 1;
  bool alpha_ = false;

 private:
  static bool StartRows(png_structp png, png_infop info, uint32_t* width, uint32_t* height, int* passes,
                        bool* alpha) {
    if (setjmp(png_jmpbuf(png))) return false;
    // Bounds checked before any allocation of the caller's depends on them.
    png_set_user_limits(png, 1u << 20, 1u << 20);
    png_read_info(png, info);
    const png_byte colour = png_get_color_type(png, info);
    *alpha = (colour & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    png_set_expand(png);
    png_set_strip_16(png);
    if ((colour & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_bgr(png);
    *passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    *width = png_get_image_width(png, info);
    *height = png_get_image_height(png, info);
    if (png_get_rowbytes(png, info) != size_t{*width} * 4) png_error(png, "unexpected row layout");
    return true;
  }
  static bool ReadRows(png_structp png, uint32_t* rows, uint32_t count, uint32_t width) {
    if (setjmp(png_jmpbuf(png))) return false;
    for (uint32_t i = 0; i < count; ++i) png_read_row(png, reinterpret_cast<png_bytep>(rows + size_t{i} * width), nullptr);
    return true;
  }
  static bool EndRows(png_structp png) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_end(png, nullptr);
    return true;
  }

  MemorySource source_;
  ErrorSink sink_;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
};

void CheckSize(uint64_t width, uint64_t height, uint64_t maxPixels) {
  if (width == 0 || height == 0) Fail(GdiMessage(GdiText::EmptyPicture));
  if (width * height > maxPixels) Fail(GdiMessage(GdiText::PictureTooLarge));
}

bool AnyTranslucent(const Image& img) {
  return std::any_of(img.pixels.begin(), img.pixels.end(), [](uint32_t c) { return (c >> 24) != 0xFF; });
}

// Area-weighted reduction fed one source row at a time. In units of
// 1 / (target size) of a source pixel and 1 / (source size) of a target
// pixel the two grids meet at whole numbers, so every overlap is an
// integer and no pixel gains or loses weight at the seams.
class Reducer {
 public:
  Reducer(uint32_t sw, uint32_t sh, int32_t tw, int32_t th)
      : sw_(sw), sh_(sh), tw_(static_cast<uint32_t>(tw)), th_(static_cast<uint32_t>(th)), out_(tw, th, 0),
        row_(size_t{tw_} * 4), acc_(size_t{tw_} * 4 * 2) {}

  void Add(const uint32_t* source) {
    std::fill(row_.begin(), row_.end(), 0.0);
    for (uint32_t x = 0; x < sw_; ++x) {
      const uint32_t c = source[x];
      const double a = c >> 24;
      const double px[4] = {((c >> 16) & 0xFF) * a, ((c >> 8) & 0xFF) * a, (c & 0xFF) * a, a};
      const uint64_t begin = uint64_t{x} * tw_, end = begin + tw_;
      for (uint64_t t = begin / sw_; t < tw_ && t * sw_ < end; ++t) {
        const double w = double(std::min(end, (t + 1) * sw_) - std::max(begin, t * sw_));
        for (uint64_t k = 0; k < 4; ++k) row_[t * 4 + k] += w * px[k];
      }
    }
    const uint64_t begin = uint64_t{y_} * th_, end = begin + th_;
    for (uint64_t t = begin / sh_; t < th_ && t * sh_ < end; ++t) {
      const double w = double(std::min(end, (t + 1) * sh_) - std::max(begin, t * sh_));
      double* acc = &acc_[(t - row0_) * tw_ * 4];
      for (size_t i = 0; i < row_.size(); ++i) acc[i] += w * row_[i];
      // Each target row spans at least one source row, so at most two are open.
      if ((t + 1) * sh_ <= end) Emit();
    }
    ++y_;
  }

  Image Take() {
    out_.hasAlpha = AnyTranslucent(out_);
    return std::move(out_);
  }

 private:
  void Emit() {
    const double area = double(sw_) * double(sh_);
    for (uint32_t x = 0; x < tw_; ++x) {
      const double* p = &acc_[size_t{x} * 4];
      const auto alpha = static_cast<uint32_t>(std::lround(p[3] / area));
      uint32_t c = alpha << 24;
      if (p[3] > 0)
        for (int k = 0; k < 3; ++k)
          c |= std::min(255u, static_cast<uint32_t>(std::lround(p[k] / p[3]))) << (16 - 8 * k);
      out_.At(static_cast<int32_t>(x), static_cast<int32_t>(row0_)) = c;
    }
    std::copy(acc_.begin() + tw_ * 4, acc_.end(), acc_.begin());
    std::fill(acc_.begin() + tw_ * 4, acc_.end(), 0.0);
    ++row0_;
  }

  uint32_t sw_, sh_, tw_, th_;
  Image out_;
  std::vector<double> row_;  // the current source row reduced across
  std::vector<double> acc_;  // the open target rows: row0_ and the one after
  uint32_t y_ = 0, row0_ = 0;
};

struct MemorySink {
  std::vector<uint8_t>* out;
};

void WriteToMemory(png_structp png, png_bytep data, size_t count) {
  auto* sink = static_cast<MemorySink*>(png_get_io_ptr(png));
  try {
    sink->out->insert(sink->out->end(), data, data + count);
  } catch (...) {
    png_error(png, "out of memory");
  }
}
void FlushNothing(png_structp) {}

bool WriteRows(png_structp png, png_infop info, const Image* image, bool alpha) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_IHDR(png, info, static_cast<uint32_t>(image->width), static_cast<uint32_t>(image->height), 8,
               alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_set_bgr(png);
  if (!alpha) png_set_filler(png, 0, PNG_FILLER_AFTER);  // drops the alpha byte of each word
  for (int32_t y = 0; y < image->height; ++y)
    png_write_row(png, reinterpret_cast<png_const_bytep>(&image->pixels[size_t(y) * size_t(image->width)]));
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

std::vector<uint8_t> EncodePng(const Image& image, bool alpha) {
  if (image.Empty()) Fail(GdiMessage(GdiText::EmptyPicture));
  std::vector<uint8_t> out;
  MemorySink sink{&out};
  ErrorSink errors;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &errors, OnError, OnWarning);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (info == nullptr) {
    png_destroy_write_struct(&png, &info);
    throw std::bad_alloc();
  }
  png_set_write_fn(png, &sink, WriteToMemory, FlushNothing);
  const bool ok = WriteRows(png, info, &image, alpha);
  png_destroy_write_struct(&png, &info);
  if (!ok) Fail(errors.message);
  return out;
}

PngSize ReadPngSize(std::span<const uint8_t> png) {
  Reader r(png);
  r.Start();
  return {static_cast<int32_t>(r.width_), static_cast<int32_t>(r.height_)};
}

Image DecodePng(std::span<const uint8_t> png, uint64_t maxPixels) {
  Reader r(png);
  r.Start();
  CheckSize(r.width_, r.height_, maxPixels);
  Image img(static_cast<int32_t>(r.width_), static_cast<int32_t>(r.height_), 0);
  // Each pass of an interlaced picture fills in the rows the last one left.
  for (int pass = 0; pass < r.passes_; ++pass) r.Rows(img.pixels.data(), r.height_);
  r.Finish();
  img.hasAlpha = r.alpha_ && AnyTranslucent(img);
  return img;
}

Image DecodePngReduced(std::span<const uint8_t> png, int32_t width, int32_t height) {
  Reader r(png);
  r.Start();
  CheckSize(r.width_, r.height_, uint64_t{1} << 40);
  if (width < 1 || height < 1 || uint32_t(width) > r.width_ || uint32_t(height) > r.height_)
    Fail(GdiMessage(GdiText::OnlyReduced));
  Reducer reducer(r.width_, r.height_, width, height);
  if (r.passes_ > 1) {
    const Image whole = DecodePng(png, uint64_t{r.width_} * r.height_);
    for (int32_t y = 0; y < whole.height; ++y) reducer.Add(&whole.pixels[size_t(y) * size_t(whole.width)]);
  } else {
    std::vector<uint32_t> row(r.width_);
    for (uint32_t y = 0; y < r.height_; ++y) {
      r.Rows(row.data(), 1);
      reducer.Add(row.data());
    }
    r.Finish();
  }
  Image out = reducer.Take();
  if (!r.alpha_) out.hasAlpha = false;
  return out;
}

}  // namespace kavel::gdi
