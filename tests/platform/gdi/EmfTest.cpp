/*
 * Tests enhanced metafile recording and playback: EmfRecorder turns drawing calls, made directly
 * or through a Canvas, into EMF bytes with a header, and PlayEnhMetaFile replays such bytes onto a
 * device context, here a SpyDC that keeps the shapes, texts, pictures and clips it receives.
 * RecordPage yields a recorded page that several tests share, while EmfBuilder writes single
 * records by hand to feed the player unknown, malformed and foreign record kinds. Other tests
 * check header fields, handle lifetimes across SaveDC and RestoreDC, clipping, the structural
 * errors that stop playback, and the Metafile wrapper's validation and change notification.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "GdiTestSupport.h"
#include "platform/gdi/Canvas.h"
#include "platform/gdi/Dib.h"
#include "platform/gdi/EmfPlayer.h"
#include "platform/gdi/EmfRecorder.h"
#include "platform/gdi/Metafile.h"

namespace kavel::gdi::test {
namespace {

// A page of 100 x 50 mm in 0.01 mm, drawn through anisotropic mapping as the preview does.
std::vector<uint8_t> RecordPage(FontMeasurer& m) {
  // The description is built with an explicit length of 14 so its embedded null characters are
  // kept.
  EmfRecorder rec(TestCaps(), &m, Rect{0, 0, 10000, 5000}, std::u16string(u"Kavel\0Page 1\0\0", 14));
  rec.SetMapMode(MapMode::Anisotropic);
  rec.SetWindowExtEx(10000, 5000);
  // Window 10000 by 5000 onto a 400 by 200 viewport: 25 logical units per device pixel, so the
  // 50-unit pen is 2 pixels wide.
  rec.SetViewportExtEx(400, 200);
  Canvas c(rec);
  c.pen.width = 50;
  c.brush.color = Rgb(255, 0, 0);
  c.Rectangle(1000, 1000, 3000, 2000);
  c.brush.style = BrushStyle::Null;
  c.font.name = u"Arial";
  c.font.pixelsPerInch = 102 * 25;  // 1 point = 0.01 mm * 2540/72... keeps numbers simple
  // A -400 logical height is a 16-pixel em at this mapping.
  c.font.SetHeight(-400);
  c.TextOut(1000, 3000, u"Pagaré");
  rec.SaveDC();
  c.pen.color = Rgb(0, 0, 255);
  c.Ellipse(5000, 1000, 9000, 4000);
  // RestoreDC(-1) returns to the state saved just above, dropping the blue pen.
  rec.RestoreDC(-1);
  rec.Ellipse({5000, 1000, 9000, 4000});  // with the restored pen
  return rec.Finish();
}

TEST(EmfRecorder, HeaderDescribesTheWholeFile) {
  FixedMeasurer m;
  const auto emf = RecordPage(m);
  const EmfInfo info = ReadEmfInfo(emf);
  const EmfHeader& h = info.header;
  EXPECT_EQ(h.signature, kEmfSignature);
  // The header's byte and record counts must match the file's length and the records the reader
  // actually finds.
  EXPECT_EQ(h.bytes, emf.size());
  EXPECT_EQ(emf.size() % 4, 0u);
  EXPECT_EQ(h.records, info.recordsFound);
  EXPECT_EQ(h.frame, (Rect{0, 0, 10000, 5000}));
  EXPECT_EQ(h.device, (Size{1000, 1000}));
  EXPECT_EQ(h.millimeters, (Size{250, 250}));
  // Micrometres are the millimetres times 1000.
  EXPECT_EQ(h.micrometers, (Size{250000, 250000}));
  EXPECT_EQ(h.description, std::u16string(u"Kavel\0Page 1\0\0", 14));
  // Pen, brush and font at once, plus one more pen while the saved state holds the old one.
  EXPECT_GE(h.handles, 4);
  // Rectangle from (40,40) to (120,80) device with a 2-pixel pen; ellipse to x=360, y=160.
  EXPECT_EQ(h.bounds.left, 39);
  EXPECT_EQ(h.bounds.top, 39);
  EXPECT_EQ(h.bounds.right, 360);
  EXPECT_EQ(h.bounds.bottom, 160);
  EXPECT_NO_THROW(ValidateEmf(emf));
  // The last record is the 20-byte end record.
  EmfRecordReader reader(emf);
  EmfRecord rec, last;
  while (reader.Next(rec)) {
    // Each record's size is a multiple of 4, which keeps the next record aligned.
    EXPECT_EQ(rec.data.size() % 4, 0u);
    last = rec;
  }
  EXPECT_EQ(last.type, Emr::Eof);
  EXPECT_EQ(last.data.size(), kEofRecordSize);
}

TEST(EmfRecorder, TextRecordsCarryPerCharacterAdvancesInLogicalUnits) {
  FixedMeasurer m;
  const auto emf = RecordPage(m);
  EmfRecordReader reader(emf);
  EmfRecord rec;
  int found = 0;
  while (reader.Next(rec)) {
    if (rec.type != Emr::ExtTextOutW) continue;
    ++found;
    ByteReader in(rec.data);
    // Offsets count from the record's start, its type and size included: 36 holds the reference
    // point, 72 the offset of the advances.
    in.Seek(36);
    EXPECT_EQ(in.I32(), 1000);
    EXPECT_EQ(in.I32(), 3000);
    const uint32_t n = in.U32();
    const uint32_t offString = in.U32();
    in.Seek(72);
    const uint32_t offDx = in.U32();
    ASSERT_EQ(n, 6u);
    ByteReader s(rec.data);
    // Character 5 of Pagaré, two bytes per UTF-16 unit.
    s.Seek(offString + 5 * 2);
    EXPECT_EQ(s.U16(), u'é');
    s.Seek(offDx);
    for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(s.I32(), 200);  // half of a 400-unit em
  }
  EXPECT_EQ(found, 1);
}

TEST(EmfRecorder, HandlesStayAliveWhileASavedStateUsesThem) {
  FixedMeasurer m;
  EmfRecorder rec(TestCaps(), &m);
  // Pen of width 3, then saved; the second pen replaces it only until RestoreDC.
  rec.SelectPen({PenStyle::Solid, 3, Rgb(1, 1, 1)});
  rec.SaveDC();
  rec.SelectPen({PenStyle::Solid, 5, Rgb(2, 2, 2)});
  rec.RestoreDC(-1);
  rec.LineTo(10, 10);
  const auto emf = rec.Finish();
  // Walk: the first pen (handle 1) must not be deleted before the restore.
  EmfRecordReader reader(emf);
  EmfRecord r;
  bool restored = false;
  std::vector<uint32_t> deletedBeforeRestore;
  while (reader.Next(r)) {
    if (r.type == Emr::RestoreDC) restored = true;
    if (r.type == Emr::DeleteObject && !restored) {
      ByteReader in(r.data);
      // DeleteObject carries the handle after the 8-byte type and size.
      in.Seek(8);
      deletedBeforeRestore.push_back(in.U32());
    }
  }
  EXPECT_TRUE(deletedBeforeRestore.empty());
  SpyDC spy(TestCaps(), &m);
  PlayEnhMetaFile(spy, emf, {0, 0, 1000, 1000});
  ASSERT_FALSE(spy.shapes.empty());
  // The line after the restore is drawn with the width-3 pen, so the first pen's handle still
  // worked during playback.
  EXPECT_EQ(spy.shapes.back().pen.width, 3);
}

TEST(EmfPlayer, ReplaysOurRecordingFittedToTheDestination) {
  FixedMeasurer m;
  const auto emf = RecordPage(m);
  SpyDC spy(TestCaps(), &m);
  // Frame 100 x 50 mm onto device rectangle (100,100)-(300,200): half the recorded scale.
  const PlayResult r = PlayEnhMetaFile(spy, emf, {100, 100, 300, 200});
  EXPECT_EQ(r.unknown, 0u);
  EXPECT_EQ(r.rejected, 0u);
  ASSERT_EQ(spy.shapes.size(), 3u);
  const auto& rect = spy.shapes[0];
  EXPECT_TRUE(rect.fill);
  EXPECT_EQ(rect.brush.color, Rgb(255, 0, 0));
  // Recorded left edge 40 device pixels, halved to 20, plus the destination's 100 gives 120; the
  // bottom 80 becomes 40 + 100 = 140.
  EXPECT_NEAR(rect.devicePoints[0].x, 120, 1e-6);
  EXPECT_NEAR(rect.devicePoints[2].y, 140, 1e-6);
  EXPECT_EQ(spy.shapes[1].pen.color, Rgb(0, 0, 255));
  EXPECT_EQ(spy.shapes[2].pen.color, Rgb(0, 0, 0));  // restored with the saved state
  ASSERT_EQ(spy.texts.size(), 1u);
  EXPECT_EQ(spy.texts[0].text, u"Pagaré");
  // The 16-pixel recorded em halves to 8; an advance of 200 logical units, 8 recorded pixels,
  // halves to 4.
  EXPECT_NEAR(spy.texts[0].emDevice, 8, 1e-6);
  EXPECT_NEAR(spy.texts[0].devicePositions[1].x - spy.texts[0].devicePositions[0].x, 4, 1e-6);
  // The target's own state is back as it was.
  EXPECT_EQ(spy.SaveLevel(), 0);
  EXPECT_TRUE(spy.State().world.IsIdentity());
}

TEST(EmfPlayer, SkipsUnknownAndRejectsBadRecordsButGoesOn) {
  EmfBuilder b;
  {
    ByteWriter w = b.Record(9999);  // unknown: skipped by its size
    w.U32(1);
    w.U32(2);
    b.End();
  }
  {
    ByteWriter w = b.Record(Emr::Polyline16);  // claims 1000 points, holds 1
    for (int i = 0; i < 4; ++i) w.I32(0);
    w.U32(1000);
    w.U32(0);
    b.End();
  }
  {
    ByteWriter w = b.Record(Emr::SelectObject);  // a slot that was never created
    w.U32(5);
    b.End();
  }
  {
    ByteWriter w = b.Record(Emr::GdiComment);
    // A comment with a 4-byte payload counts as ignored rather than rejected.
    w.U32(4);
    w.U32(0x2B464D45);
    b.End();
  }
  {
    ByteWriter w = b.Record(Emr::Rectangle);
    for (int32_t v : {10, 10, 20, 20}) w.I32(v);
    b.End();
  }
  const auto emf = b.Finish();
  FixedMeasurer m;
  SpyDC spy(TestCaps(), &m);
  const PlayResult r = PlayEnhMetaFile(spy, emf, {0, 0, 100, 100});
  // One unknown, two rejected, one ignored, and the rectangle still drawn: playback goes on past
  // bad records.
  EXPECT_EQ(r.unknown, 1u);
  EXPECT_EQ(r.rejected, 2u);
  EXPECT_EQ(r.ignored, 1u);
  ASSERT_EQ(spy.shapes.size(), 1u);
}

// Each broken file is refused for its own fault, named in the error: a
// record size that one check lets through can still fail a later one (the
// next record then starts in the wrong place), and that must not pass.
TEST(EmfPlayer, BrokenStructureThrowsAndDrawsNothing) {
  FixedMeasurer m;
  const auto good = RecordPage(m);
  struct Case {
    std::string what;
    std::vector<uint8_t> bytes;
    std::string error;  // a part of the error's text
  };
  std::vector<Case> cases;
  // 200 bytes, fewer than the size the header claims for the file.
  cases.push_back({"truncated", std::vector<uint8_t>(good.begin(), good.begin() + 200), "shorter than its header says"});
  auto badSig = good;
  // Offset 40 holds the signature.
  badSig[40] = 'X';
  cases.push_back({"signature", badSig, "bad signature"});
  // The header's own size, from the low 16 bits of its little-endian size field at offset 4; the
  // first record's size field lies 4 bytes past it.
  const uint32_t headerSize = uint32_t{good[4]} | (uint32_t{good[5]} << 8);
  // Sizes below 8, and sizes of 8 or more that are not a multiple of 4, in
  // the first record after the header.
  for (const uint32_t size : {6u, 0u, 10u, 13u, 30u}) {
    auto badSize = good;
    ByteWriter(badSize).PatchU32(headerSize + 4, size);
    cases.push_back({"record size " + std::to_string(size), badSize, "bad record size " + std::to_string(size)});
  }
  auto overrun = good;
  // A size as large as the whole file reaches past the end from where the record starts.
  ByteWriter(overrun).PatchU32(headerSize + 4, static_cast<uint32_t>(good.size()));
  cases.push_back({"record past the end", overrun, "record runs past the end"});
  cases.push_back({"empty", {}, "metafile header: truncated"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SpyDC spy(TestCaps(), &m);
    try {
      PlayEnhMetaFile(spy, c.bytes, {0, 0, 100, 100});
      ADD_FAILURE() << "played";
    } catch (const FormatError& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
    // Nothing reaches the target for a broken file.
    EXPECT_TRUE(spy.shapes.empty());
    EXPECT_TRUE(spy.texts.empty());
  }
}

TEST(EmfRecorder, BoundsCoverOnlyWhatTheClipLetsThrough) {
  FixedMeasurer m;
  EmfRecorder rec(TestCaps(), &m, Rect{0, 0, 10000, 10000});
  // The clip is 100 to 200 across and 100 to 150 down; the rectangle reaches beyond it and the
  // ellipse lies wholly outside.
  rec.IntersectClipRect({100, 100, 200, 150});
  rec.Rectangle({0, 0, 900, 900});
  rec.Ellipse({500, 500, 800, 800});  // wholly clipped away
  const EmfHeader h = ReadEmfInfo(rec.Finish()).header;
  EXPECT_GE(h.bounds.left, 100);
  EXPECT_GE(h.bounds.top, 100);
  EXPECT_LE(h.bounds.right, 200);
  EXPECT_LE(h.bounds.bottom, 150);
}

TEST(EmfPlayer, AClipTheMetafileSelectsStaysInsideTheTargetsOwnClip) {
  // The metafile selects a clip of the whole page and fills it; the target
  // was clipped to its left half before playing, and must stay so.
  EmfBuilder b;
  ByteWriter clip = b.Record(Emr::ExtSelectClipRgn);
  // Region data size: a 32-byte header plus one 16-byte rectangle.
  clip.U32(32 + 16);
  clip.U32(RegionMode::Copy);
  for (uint32_t v : {32u, 1u, 1u, 16u}) clip.U32(v);
  // The region's bounds and its one rectangle, both the whole 1000 by 1000 page.
  for (int32_t v : {0, 0, 1000, 1000, 0, 0, 1000, 1000}) clip.I32(v);
  b.End();
  ByteWriter fill = b.Record(Emr::Rectangle);
  for (int32_t v : {0, 0, 1000, 1000}) fill.I32(v);
  b.End();
  const auto emf = b.Finish();
  FixedMeasurer m;
  SpyDC dc(TestCaps(), &m);
  // The target's own clip: the left half, x below 500.
  dc.IntersectClipRect({0, 0, 500, 1000});
  PlayEnhMetaFile(dc, emf, {0, 0, 1000, 1000});
  ASSERT_EQ(dc.shapes.size(), 1u);
  // Copy mode replaces the metafile's clip, yet the fill's clip must still end at 500 and not be
  // empty.
  ASSERT_TRUE(dc.shapeClips.size() == 1 && dc.shapeClips[0].has_value());
  const RectF box = dc.shapeClips[0]->BoundingBox();
  EXPECT_LE(box.right, 500.0);
  EXPECT_GT(box.right, 0.0);
}

TEST(EmfPlayer, ReadsRecordsOtherProgramsWrite) {
  EmfBuilder b;  // 1000 px on 100 mm, frame 100 mm: device pixels play 1:1 onto (0,0)-(1000,1000)
  {
    ByteWriter w = b.Record(Emr::SetWorldTransform);  // scale 2, shift 5
    for (float v : {2.0f, 0.0f, 0.0f, 2.0f, 5.0f, 5.0f}) w.F32(v);
    b.End();
  }
  {
    // Triangle (0,0), (10,0), (10,10) under scale 2 and shift 5: x 10 becomes 25, and so does y
    // 10.
    ByteWriter w = b.Record(Emr::Polygon16);
    for (int i = 0; i < 4; ++i) w.I32(0);
    w.U32(3);
    for (int v : {0, 0, 10, 0, 10, 10}) w.I16(static_cast<int16_t>(v));
    b.End();
  }
  {
    // Identity mode resets the world transform so the text below is not scaled.
    ByteWriter w = b.Record(Emr::ModifyWorldTransform);
    for (int i = 0; i < 6; ++i) w.F32(0);
    w.U32(WorldTransformMode::Identity);
    b.End();
  }
  {
    ByteWriter w = b.Record(Emr::ExtTextOutA);  // 8-bit text in Windows-1252
    for (int i = 0; i < 4; ++i) w.I32(0);
    // Graphics mode, two scales, reference (100, 200), 3 characters, string at offset 76, no
    // options, an empty rectangle, advances at offset 80.
    w.U32(1);
    w.F32(0);
    w.F32(0);
    w.I32(100);
    w.I32(200);
    w.U32(3);
    w.U32(76);
    w.U32(0);
    for (int i = 0; i < 4; ++i) w.I32(0);
    w.U32(80);
    w.U8('S');
    w.U8(0xE9);
    w.U8(0x80);
    // A zero pad byte puts the advances on a 4-byte boundary at 80.
    w.U8(0);
    // Advances 7 and 8 put the third character 15 units right of the first.
    for (int32_t d : {7, 8, 9}) w.I32(d);
    b.End();
  }
  {
    ByteWriter w = b.Record(Emr::SmallTextOut);
    w.I32(10);
    w.I32(20);
    w.U32(2);
    // SmallChars stores one byte per character; NoRect means no clipping rectangle follows.
    w.U32(ExtTextOption::NoRect | ExtTextOption::SmallChars);
    w.U32(1);
    w.F32(0);
    w.F32(0);
    w.U8('o');
    w.U8('k');
    b.End();
  }
  {
    // StretchDIBits of a 2x1 8-bit picture into (300,300)-(340,320).
    const Image pic = [] {
      Image p(2, 1);
      p.At(0, 0) = 0xFFFF0000u;
      p.At(1, 0) = 0xFF00FF00u;
      return p;
    }();
    const EncodedDib dib = EncodeDib(pic, 8);
    ByteWriter w = b.Record(Emr::StretchDIBits);
    // Bounds, destination (300, 300), source origin (0, 0) and size 2 by 1, header at offset 80
    // with the bits just after it, usage 0, raster operation, destination size 40 by 20.
    for (int i = 0; i < 4; ++i) w.I32(0);
    w.I32(300);
    w.I32(300);
    w.I32(0);
    w.I32(0);
    w.I32(2);
    w.I32(1);
    w.U32(80);
    w.U32(static_cast<uint32_t>(dib.info.size()));
    w.U32(static_cast<uint32_t>(80 + dib.info.size()));
    w.U32(static_cast<uint32_t>(dib.bits.size()));
    w.U32(0);
    w.U32(Raster::SrcCopy);
    w.I32(40);
    w.I32(20);
    w.Bytes(dib.info);
    w.Bytes(dib.bits);
    b.End();
  }
  const auto emf = b.Finish();
  FixedMeasurer m;
  SpyDC spy(TestCaps(), &m);
  const PlayResult r = PlayEnhMetaFile(spy, emf, {0, 0, 1000, 1000});
  EXPECT_EQ(r.rejected + r.unknown, 0u);
  ASSERT_EQ(spy.shapes.size(), 1u);
  EXPECT_NEAR(spy.shapes[0].devicePoints[1].x, 25, 1e-4);
  EXPECT_NEAR(spy.shapes[0].devicePoints[2].y, 25, 1e-4);
  ASSERT_EQ(spy.texts.size(), 2u);
  EXPECT_EQ(spy.texts[0].text, u"Sé€");
  EXPECT_NEAR(spy.texts[0].devicePositions[2].x - spy.texts[0].devicePositions[0].x, 15, 1e-6);
  EXPECT_EQ(spy.texts[1].text, u"ok");
  ASSERT_EQ(spy.pictures.size(), 1u);
  // 300 + 40 = 340.
  EXPECT_NEAR(spy.pictures[0].deviceRect.right, 340, 1e-6);
  EXPECT_EQ(spy.pictures[0].image.At(1, 0), 0xFF00FF00u);
}

TEST(EmfPlayer, PlaysMetafilesMadeByAnOutsideProgram) {
  // Made with pstoedit from the PostScript beside them.
  FixedMeasurer m;
  for (const char* name : {"shapes.emf", "text.emf"}) {
    // Fixture files are read from the directory KAVEL_EMF_FIXTURES names.
    const auto emf = ReadFile(std::string(KAVEL_EMF_FIXTURES) + "/" + name);
    ASSERT_FALSE(emf.empty()) << name;
    SpyDC spy(TestCaps(), &m);
    const PlayResult r = PlayEnhMetaFile(spy, emf, {0, 0, 600, 800});
    EXPECT_EQ(r.rejected, 0u) << name;
    EXPECT_EQ(r.unknown, 0u) << name;
    EXPECT_FALSE(spy.texts.empty()) << name;
    if (std::string(name) == "shapes.emf") {
      EXPECT_GE(spy.shapes.size(), 4u);
      EXPECT_EQ(spy.texts[0].text.substr(0, 7), u"Outside");
    } else {
      bool accented = false;
      for (const auto& t : spy.texts) accented = accented || t.text.find(u'é') != std::u16string::npos;
      EXPECT_TRUE(accented);
    }
  }
}

TEST(EmfRecorder, OutsideReaderConvertsOurMetafileWithItsText) {
  // Skipped when the outside converter is not on the path.
  if (std::system("command -v emf2svg-conv >/dev/null 2>&1") != 0) GTEST_SKIP() << "emf2svg-conv not installed";
  FixedMeasurer m;
  const auto emf = RecordPage(m);
  const auto dir = std::filesystem::temp_directory_path();
  const auto in = dir / "kavel_gdi_test.emf", out = dir / "kavel_gdi_test.svg";
  {
    std::ofstream f(in, std::ios::binary);
    f.write(reinterpret_cast<const char*>(emf.data()), static_cast<std::streamsize>(emf.size()));
  }
  const std::string cmd = "emf2svg-conv -i " + in.string() + " -o " + out.string();
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const auto svg = ReadFile(out.string());
  const std::string text(svg.begin(), svg.end());
  // Only the text before the accent is searched, so the check holds however the SVG writes the
  // accent.
  EXPECT_NE(text.find("Pagar"), std::string::npos);
  EXPECT_NE(text.find("<ellipse"), std::string::npos);
  std::filesystem::remove(in);
  std::filesystem::remove(out);
}

TEST(Metafile, ValidatesAndNotifiesOnChange) {
  Metafile mf;
  EXPECT_TRUE(mf.IsBlank());
  // A blank metafile still holds bytes that pass validation.
  EXPECT_NO_THROW(ValidateEmf(mf.Bytes()));
  int changes = 0;
  mf.OnChange = [&] { ++changes; };
  FixedMeasurer m;
  mf.SetBytes(RecordPage(m));
  EXPECT_FALSE(mf.IsBlank());
  // MMWidth is the frame width, 10000 hundredths of a millimetre.
  EXPECT_EQ(mf.MMWidth(), 10000);
  Metafile other;
  mf.Assign(other);
  // One change for SetBytes, one for Assign.
  EXPECT_EQ(changes, 2);
  std::vector<uint8_t> bad = other.Bytes();
  bad.pop_back();
  EXPECT_THROW(mf.SetBytes(bad), FormatError);
  // A rejected SetBytes does not notify: the count stays 2.
  EXPECT_EQ(changes, 2);
}

TEST(EmfRecorder, EscapedTextBoundsFollowTheTurnedLine) {
  FixedMeasurer m;
  EmfRecorder rec(TestCaps(), &m, Rect{0, 0, 10000, 10000});
  LogFont f;
  f.height = -40;  // advances 20, ascent 32, descent 8 device pixels
  // Escapement 900 is 90 degrees in tenths of a degree, so the line runs up the page.
  f.escapement = 900;
  rec.SelectFont(f);
  rec.SetTextAlign(TextAlign::Left | TextAlign::Baseline);
  rec.ExtTextOut(100, 300, 0, nullptr, u"abcde");
  const EmfInfo info = ReadEmfInfo(rec.Finish());
  // Up from (100, 300) by 5 x 20; ascent to the left, descent to the
  // right; the header's bounds are inclusive.
  EXPECT_EQ(info.header.bounds.left, 68);
  EXPECT_EQ(info.header.bounds.right, 107);
  EXPECT_EQ(info.header.bounds.top, 200);
  EXPECT_EQ(info.header.bounds.bottom, 299);
}

}  // namespace
}  // namespace kavel::gdi::test
