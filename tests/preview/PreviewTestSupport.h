#pragma once
// Pages with a picture of their own: page n holds one rectangle whose
// right edge is 100 + n, so any mix-up of pages shows.

#include <gtest/gtest.h>

#include "platform/gdi/EmfFormat.h"
#include "platform/gdi/EmfRecorder.h"
#include "platform/gdi/Metafile.h"

namespace kavel::preview::test {

inline gdi::Metafile PageWith(int32_t n) {
  gdi::EmfRecorder rec(gdi::DeviceCaps::Screen(), nullptr, gdi::Rect{0, 0, 21000, 29700});
  rec.Rectangle({10, 10, 100 + n, 200});
  return gdi::Metafile::FromBytes(rec.Finish());
}

// The number a page drawn by PageWith carries; -1 if it has none.
inline int32_t NumberOf(const gdi::Metafile& mf) {
  gdi::EmfRecordReader reader(mf.Bytes());
  gdi::EmfRecord rec;
  while (reader.Next(rec)) {
    if (rec.type != gdi::Emr::Rectangle) continue;
    gdi::ByteReader in(rec.data);
    in.Seek(16);
    return in.I32() - 100;
  }
  return -1;
}

}  // namespace kavel::preview::test
