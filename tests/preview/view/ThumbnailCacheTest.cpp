/*
 * Checks the cache's byte accounting and eviction, with each picture sized by its image bytes, so
 * a 10 x 10 RGB32 picture counts 400. When a Put would pass the capacity, the entry least recently
 * put or found goes first. A lookup hits only when the page and every field of the kind match.
 */
#include <gtest/gtest.h>

#include "preview/view/ThumbnailCache.h"

namespace kavel::preview::test {
namespace {

QImage Picture(int side) { return QImage(side, side, QImage::Format_RGB32); }  // side x side x 4 bytes

TEST(ThumbnailCache, KeepsWithinItsBytesLeastRecentlyUsedFirstOut) {
  const TThumbnailKind kind{{10, 10}, false, 100};
  // Room for exactly three 400-byte pictures.
  TThumbnailCache cache(3 * 400);
  for (int i = 0; i < 3; ++i) cache.Put(i, kind, Picture(10));
  ASSERT_EQ(cache.Bytes(), 1200);
  ASSERT_NE(cache.Find(0, kind), nullptr);  // 0 is now the most recent; 1 the least
  cache.Put(3, kind, Picture(10));
  EXPECT_EQ(cache.Find(1, kind), nullptr);
  EXPECT_NE(cache.Find(0, kind), nullptr);
  EXPECT_NE(cache.Find(2, kind), nullptr);
  EXPECT_NE(cache.Find(3, kind), nullptr);
  EXPECT_EQ(cache.Bytes(), 1200);
  EXPECT_EQ(cache.PeakBytes(), 1200);
  // Replacing an entry does not count it twice; a picture larger than everything is not kept.
  cache.Put(3, kind, Picture(10));
  EXPECT_EQ(cache.Count(), 3);
  // A 20 x 20 picture counts 1600 bytes, more than the whole 1200 capacity, so it is dropped and
  // the three held entries stay.
  cache.Put(9, kind, Picture(20));
  EXPECT_EQ(cache.Find(9, kind), nullptr);
  EXPECT_EQ(cache.Bytes(), 1200);
  // Lowering the capacity trims at once, here down to the one most recent picture.
  cache.SetCapacity(400);
  EXPECT_EQ(cache.Count(), 1);
  EXPECT_EQ(cache.Bytes(), 400);
}

TEST(ThumbnailCache, StalePicturesMiss) {
  TThumbnailCache cache;
  const TThumbnailKind small{{10, 10}, false, 100};
  cache.Put(4, small, Picture(10));
  const struct {
    const char* what;
    TThumbnailKind kind;
  } others[] = {{"other size", {{12, 10}, false, 100}},
                {"grayscale", {{10, 10}, true, 100}},
                {"other pixel ratio", {{10, 10}, false, 200}}};
  for (const auto& o : others) EXPECT_EQ(cache.Find(4, o.kind), nullptr) << o.what;
  EXPECT_NE(cache.Find(4, small), nullptr);
  for (int i = 0; i < 8; ++i) cache.Put(i, small, Picture(10));
  // The range is inclusive: pages 2 to 5 go, and 0, 1, 6 and 7 stay.
  cache.Erase(2, 5);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(cache.Find(i, small) != nullptr, i < 2 || i > 5) << i;
  cache.Clear();
  EXPECT_EQ(cache.Bytes(), 0);
  EXPECT_EQ(cache.Count(), 0);
}

}  // namespace
}  // namespace kavel::preview::test
