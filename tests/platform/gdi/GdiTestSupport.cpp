/*
 * Builds hand-made metafiles for tests: the constructor writes a placeholder header, each Record
 * call starts a record with a zero size that End patches after padding, and Finish appends EOF
 * then overwrites the header with the final byte and record counts. Record and End must alternate,
 * as only one start is kept. It also reads whole files, builds fixed device caps and makes the Qt
 * application once.
 */
#include "GdiTestSupport.h"

#include <QGuiApplication>
#include <fstream>
#include <iterator>
#include "QtTestApp.h"

namespace kavel::gdi::test {

EmfBuilder::EmfBuilder(Rect frame, Size device, Size mm) {
  header_.frame = frame;
  header_.bounds = {0, 0, device.cx - 1, device.cy - 1};
  header_.device = device;
  header_.millimeters = mm;
  header_.EncodeTo(out_);
}

ByteWriter EmfBuilder::Record(uint32_t type) {
  start_ = out_.size();
  ByteWriter w(out_);
  w.U32(type);
  w.U32(0);
  return w;
}

void EmfBuilder::End() {
  ByteWriter w(out_);
  w.PadTo4();
  w.PatchU32(start_ + 4, static_cast<uint32_t>(out_.size() - start_));
  ++records_;
}

std::vector<uint8_t> EmfBuilder::Finish() {
  ByteWriter w = Record(Emr::Eof);
  w.U32(0);
  w.U32(0x10);
  w.U32(20);
  End();
  header_.bytes = static_cast<uint32_t>(out_.size());
  // records_ starts at one, so the header record is counted along with EOF and the built records.
  header_.records = records_;
  header_.handles = 8;
  std::vector<uint8_t> h;
  header_.EncodeTo(h);
  std::copy(h.begin(), h.end(), out_.begin());
  return out_;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

DeviceCaps TestCaps() {
  DeviceCaps c;
  c.horzRes = c.vertRes = c.physicalWidth = c.physicalHeight = 1000;
  c.horzSizeMm = c.vertSizeMm = 250;
  c.logPixelsX = c.logPixelsY = 102;
  return c;
}

namespace {
auto& theApp = kavel::test::QtTestApp<QGuiApplication>::Make();
}  // namespace

}  // namespace kavel::gdi::test
