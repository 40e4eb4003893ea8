/*
 * Encodes and decodes the metafile header record and walks the records that follow it. EncodeTo
 * writes the fixed 108-byte header, then the UTF-16 description, and checks the length it wrote.
 * DecodeFrom and DeclaredBytes read the header back and check its type, signature and sizes.
 * EmfRecordReader steps from record to record by each record's declared size. ReadEmfInfo counts
 * records within the declared total, while ValidateEmf also requires the declared total, the sum
 * of record sizes and a final end-of-file record to agree with the data.
 */
#include "platform/gdi/EmfFormat.h"
#include "platform/gdi/GdiErrors.h"

namespace kavel::gdi {
namespace {

void PutRect(ByteWriter& w, const Rect& r) {
  w.I32(r.left);
  w.I32(r.top);
  w.I32(r.right);
  w.I32(r.bottom);
}
Rect GetRect(ByteReader& in) {
  Rect r;
  r.left = in.I32();
  r.top = in.I32();
  r.right = in.I32();
  r.bottom = in.I32();
  return r;
}

}  // namespace

void EmfHeader::EncodeTo(std::vector<uint8_t>& out) const {
  ByteWriter w(out);
  const size_t start = w.Position();
  const uint32_t nDesc = description.empty() ? 0 : static_cast<uint32_t>(description.size());
  // The description takes 2 bytes per UTF-16 unit, rounded up to a multiple of 4. For example, 5
  // units take 10 bytes, rounded to 12, so the record is 120 bytes.
  const uint32_t recordSize = static_cast<uint32_t>(kHeaderSize + ((nDesc * 2 + 3) / 4) * 4);
  w.U32(Emr::Header);
  w.U32(recordSize);
  PutRect(w, bounds);
  PutRect(w, frame);
  w.U32(signature);
  w.U32(version);
  w.U32(bytes);
  w.U32(records);
  w.U16(handles);
  w.U16(0);
  w.U32(nDesc);
  // The description starts right after the fixed 108 bytes. The offset is 0 when there is no
  // description.
  w.U32(nDesc ? static_cast<uint32_t>(kHeaderSize) : 0);
  w.U32(nPalEntries);
  w.I32(device.cx);
  w.I32(device.cy);
  w.I32(millimeters.cx);
  w.I32(millimeters.cy);
  w.U32(0);  // no pixel format
  w.U32(0);
  w.U32(0);  // not OpenGL
  w.I32(micrometers.cx);
  w.I32(micrometers.cy);
  for (char16_t c : description) w.U16(c);
  w.PadTo4();
  // The size field written at the start must equal what was actually appended, or a reader would
  // step to the wrong next record.
  if (w.Position() - start != recordSize) throw FormatError(GdiMessage(GdiText::HeaderSizeMismatch));
}

EmfHeader EmfHeader::DecodeFrom(std::span<const uint8_t> data) {
  ByteReader in(data, "metafile header");
  EmfHeader h;
  if (in.U32() != Emr::Header) in.Fail(GdiMessage(GdiText::NotAMetafile));
  h.size = in.U32();
  // The header must be at least the 88-byte original layout, 4-aligned, and inside the data it
  // claims to come from.
  if (h.size < kMinHeaderSize || h.size % 4 != 0 || h.size > data.size()) in.Fail(GdiMessage(GdiText::BadHeaderSize));
  h.bounds = GetRect(in);
  h.frame = GetRect(in);
  h.signature = in.U32();
  if (h.signature != kEmfSignature) in.Fail(GdiMessage(GdiText::BadSignature));
  h.version = in.U32();
  h.bytes = in.U32();
  h.records = in.U32();
  h.handles = in.U16();
  in.U16();
  h.nDescription = in.U32();
  h.offDescription = in.U32();
  h.nPalEntries = in.U32();
  h.device.cx = in.I32();
  h.device.cy = in.I32();
  h.millimeters.cx = in.I32();
  h.millimeters.cy = in.I32();
  // The total must cover at least the header itself and keep the 4-byte record alignment.
  if (h.bytes < h.size || h.bytes % 4 != 0) in.Fail(GdiMessage(GdiText::BadTotalSize));
  // Micrometers sit at offset 100, after the three first-extension words at 88..99. A header
  // shorter than 108 bytes keeps the default.
  if (h.size >= kHeaderSize) {
    in.Seek(100);
    h.micrometers.cx = in.I32();
    h.micrometers.cy = in.I32();
  }
  if (h.nDescription > 0 && h.offDescription != 0) {
    // Offset plus length is computed in 64 bits, so a huge offset cannot wrap past the check
    // below. Each pair of bytes becomes one little-endian UTF-16 unit.
    const auto desc = in.Slice(h.offDescription, uint64_t{h.nDescription} * 2);
    if (h.offDescription + uint64_t{h.nDescription} * 2 > h.size)
      in.Fail(GdiMessage(GdiText::DescriptionOutsideHeader));
    for (size_t i = 0; i + 1 < desc.size(); i += 2)
      h.description.push_back(static_cast<char16_t>(desc[i] | (desc[i + 1] << 8)));
  }
  return h;
}

// Reads only type, size, signature at offset 40 and the total at offset 48. It never compares the
// size with the length of `firstBytes`, so a prefix of a metafile is enough.
uint32_t EmfHeader::DeclaredBytes(std::span<const uint8_t> firstBytes) {
  ByteReader in(firstBytes, "metafile header");
  if (in.U32() != Emr::Header) in.Fail(GdiMessage(GdiText::NotAMetafile));
  const uint32_t size = in.U32();
  if (size < kMinHeaderSize || size % 4 != 0) in.Fail(GdiMessage(GdiText::BadHeaderSize));
  in.Seek(40);
  if (in.U32() != kEmfSignature) in.Fail(GdiMessage(GdiText::BadSignature));
  in.U32();
  const uint32_t bytes = in.U32();
  if (bytes < size || bytes % 4 != 0) in.Fail(GdiMessage(GdiText::BadTotalSize));
  return bytes;
}

EmfRecordReader::EmfRecordReader(std::span<const uint8_t> emf) : data_(emf) {}

bool EmfRecordReader::Next(EmfRecord& rec) {
  // Fewer than 8 bytes left ends the walk without an error, so 1 to 7 trailing bytes are never
  // reported here.
  if (done_ || data_.size() - pos_ < 8) return false;
  ByteReader in(data_.subspan(pos_), "metafile record");
  rec.type = in.U32();
  const uint32_t size = in.U32();
  if (size < 8 || size % 4 != 0) in.Fail(GdiMessage(GdiText::BadRecordSize, {std::to_string(size)}));
  // pos_ never passes the end because every size is checked against what remains, so the
  // subtraction cannot wrap.
  if (size > data_.size() - pos_) in.Fail(GdiMessage(GdiText::RecordPastEnd));
  rec.data = data_.subspan(pos_, size);
  pos_ += size;
  // The end-of-file record is still returned to the caller. Only the records after it are cut off.
  if (rec.type == Emr::Eof) done_ = true;
  return true;
}

EmfInfo ReadEmfInfo(std::span<const uint8_t> emf) {
  EmfInfo info;
  info.header = EmfHeader::DecodeFrom(emf);
  if (info.header.bytes > emf.size()) throw FormatError(GdiMessage(GdiText::MetafileShorterThanHeader));
  // Bytes past the declared total are not walked. The count includes the end-of-file record.
  EmfRecordReader reader(emf.first(info.header.bytes));
  EmfRecord rec;
  while (reader.Next(rec)) ++info.recordsFound;
  return info;
}

void ValidateEmf(std::span<const uint8_t> emf) {
  const EmfHeader h = EmfHeader::DecodeFrom(emf);
  if (h.bytes != emf.size()) throw FormatError(GdiMessage(GdiText::MetafileSizeDiffers));
  EmfRecordReader reader(emf);
  EmfRecord rec;
  uint32_t last = 0;
  size_t seen = 0;
  while (reader.Next(rec)) {
    last = rec.type;
    seen += rec.data.size();
  }
  // Records after the end-of-file record, or trailing bytes, leave `seen` short of the size. For
  // example, 4 bytes after the end record give seen = size - 4, and the check throws.
  if (last != Emr::Eof || seen != emf.size()) throw FormatError(GdiMessage(GdiText::MetafileNoEndRecord));
}

}  // namespace kavel::gdi
