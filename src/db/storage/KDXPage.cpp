/*
 * Encodes and decodes the fixed-offset records of the database header region and the page header,
 * and turns page type ids into names. Each EncodeTo wraps the destination in a SpanWriter and
 * writes every field at its Offset enum value, and each DecodeFrom gets a ByteReader from
 * KDXReader, given the record's name and size, and reads the same offsets back. The two directions
 * must agree offset for offset.
 */
#include "db/storage/KDXPage.h"

#include <bit>

#include "db/core/KDXExcept.h"

namespace kdx {

const std::array<std::string_view, KDXLastPageType + 1> KDXPageTypeNames = {
    "Unknown Page",           "Empty Page",     "EAM Page",        "PFS Page",           "FileSystemDirectory Page",
    "ActiveSessionList Page", "TableList Page", "TableLocks Page", "TableMetaData Page", "TableMostUpdated Page",
    "TableRecord Page",       "TableBlob Page", "TableIndex Page"};

std::string_view PageTypeToStr(std::uint16_t pageType) {
  // Any id past ptTableIndex raises, including ptAnyPage (255), which has no entry in the table.
  if (pageType > KDXLastPageType) KDXRaise(kdxErrUnknownPageType, {pageType});
  return KDXPageTypeNames[pageType];
}

void CheckPageType(std::uint16_t found, std::uint16_t wanted, KDXNativeErrorCode nativeError) {
  if (found == wanted) return;
  // A type id that names nothing is still reported, by number.
  auto name = [](std::uint16_t t) {
    if (t <= KDXLastPageType) return std::string(KDXPageTypeNames[t]);
    std::string text = "(";
    text += std::to_string(t);
    text += ')';
    return text;
  };
  KDXRaise(nativeError, KDXText::WrongPageType, {name(found), name(wanted)});
}

TKDXDBHeader TKDXDBHeader::Fresh() {
  TKDXDBHeader h;
  // Exactly 16 bytes are copied; the signature is stored without a terminator.
  std::memcpy(h.Signature.data(), KDXDBSignature.data(), 16);
  h.HeaderSize = KDXDBHeaderSize;
  h.Version = KDXDBVersion;
  // Zero pages and LastUsedPageNo -1 describe an empty store. PageSize, PageCountInExtent, State
  // and Encrypted keep their default 0.
  h.TotalPageCount = 0;
  h.LastUsedPageNo = INVALID_PAGE_NO;
  h.WriteChangesState = WriteChangesFinished;
  return h;
}

namespace {
// Views the char array as N raw bytes without copying, for the byte-oriented writer.
template <std::size_t N>
std::span<const std::uint8_t> CharBytes(const std::array<char, N>& chars) {
  return {reinterpret_cast<const std::uint8_t*>(chars.data()), N};
}
}  // namespace

void TKDXDBHeader::EncodeTo(std::span<std::uint8_t> dst) const {
  SpanWriter w(dst);
  // Zero-filling the whole record first writes the gaps and the reserved tail [44,76) as zeros
  // before any field lands.
  w.ZerosAt(0, kSize);
  w.BytesAt(kSignature, CharBytes(Signature));
  w.I16At(kHeaderSize, HeaderSize);
  // The double is stored as its raw 64 bits, so a version such as 7.93 round-trips bit for bit.
  w.U64At(kVersion, std::bit_cast<std::uint64_t>(Version));
  w.U16At(kPageSize, PageSize);
  w.U16At(kPageCountInExtent, PageCountInExtent);
  w.I32At(kTotalPageCount, TotalPageCount);
  w.I32At(kLastUsedPageNo, LastUsedPageNo);
  w.I32At(kState, State);
  w.U8At(kWriteChangesState, WriteChangesState);
  w.U8At(kEncrypted, Encrypted);
}

TKDXDBHeader TKDXDBHeader::DecodeFrom(std::span<const std::uint8_t> src) {
  const ByteReader r = KDXReader(src, "database header", kSize);
  TKDXDBHeader h;
  std::memcpy(h.Signature.data(), r.BytesAt(kSignature, 16).data(), 16);
  h.HeaderSize = r.I16At(kHeaderSize);
  h.Version = std::bit_cast<double>(r.U64At(kVersion));
  h.PageSize = r.U16At(kPageSize);
  h.PageCountInExtent = r.U16At(kPageCountInExtent);
  h.TotalPageCount = r.I32At(kTotalPageCount);
  h.LastUsedPageNo = r.I32At(kLastUsedPageNo);
  h.State = r.I32At(kState);
  h.WriteChangesState = r.U8At(kWriteChangesState);
  h.Encrypted = r.U8At(kEncrypted);
  return h;
}

void TKDXCryptoHeader::EncodeTo(std::span<std::uint8_t> dst) const {
  SpanWriter w(dst);
  w.ZerosAt(0, kSize);
  w.I16At(kCryptoHeaderSize, CryptoHeaderSize);
  w.U8At(kCryptoAlgorithm, CryptoAlgorithm);
  w.U8At(kCryptoMode, CryptoMode);
  // All 256 control-block bytes are written at [4,260).
  w.BytesAt(kControlBlock, ControlBlock);
  w.U32At(kControlBlockCRC, ControlBlockCRC);
}

TKDXCryptoHeader TKDXCryptoHeader::DecodeFrom(std::span<const std::uint8_t> src) {
  const ByteReader r = KDXReader(src, "crypto header", kSize);
  TKDXCryptoHeader h;
  h.CryptoHeaderSize = r.I16At(kCryptoHeaderSize);
  h.CryptoAlgorithm = r.U8At(kCryptoAlgorithm);
  h.CryptoMode = r.U8At(kCryptoMode);
  // Reads as many bytes as the ControlBlock array holds, 256, and copies them into it.
  const auto block = r.BytesAt(kControlBlock, h.ControlBlock.size());
  std::copy(block.begin(), block.end(), h.ControlBlock.begin());
  h.ControlBlockCRC = r.U32At(kControlBlockCRC);
  return h;
}

void TKDXLockedBytes::EncodeTo(std::span<std::uint8_t> dst) const {
  SpanWriter w(dst);
  w.ZerosAt(0, kSize);
  // Only the size is written; the three lock-target bytes stay zero from the fill.
  w.I16At(0, LockedByteSize);
}

void TKDXDiskPageHeader::EncodeTo(std::span<std::uint8_t> dst) const {
  SpanWriter w(dst);
  w.ZerosAt(0, kSize);
  w.BytesAt(kSignature, CharBytes(Signature));
  // kStateOffset is an int64 constant rather than an Offset enumerator, hence the cast to the
  // writer's index type.
  w.I32At(static_cast<std::size_t>(kStateOffset), State);
  w.U16At(kPageType, PageType);
  w.I32At(kNextPageNo, NextPageNo);
  w.U32At(kCRC32, CRC32);
  w.U8At(kCRCType, CRCType);
  w.U8At(kHashType, HashType);
  w.U8At(kCipherype, Cipherype);
  w.U8At(kMACType, MACType);
  w.I32At(kObjectID, ObjectID);
  w.I32At(kRecordPageNo, RecordID.PageNo);
  w.U16At(kRecordPageItemNo, RecordID.PageItemNo);
}

TKDXDiskPageHeader TKDXDiskPageHeader::DecodeFrom(std::span<const std::uint8_t> src) {
  const ByteReader r = KDXReader(src, "page header", kSize);
  TKDXDiskPageHeader h;
  std::memcpy(h.Signature.data(), r.BytesAt(kSignature, 4).data(), 4);
  h.State = r.I32At(static_cast<std::size_t>(kStateOffset));
  h.PageType = r.U16At(kPageType);
  h.NextPageNo = r.I32At(kNextPageNo);
  h.CRC32 = r.U32At(kCRC32);
  h.CRCType = r.U8At(kCRCType);
  h.HashType = r.U8At(kHashType);
  h.Cipherype = r.U8At(kCipherype);
  h.MACType = r.U8At(kMACType);
  h.ObjectID = r.I32At(kObjectID);
  h.RecordID.PageNo = r.I32At(kRecordPageNo);
  h.RecordID.PageItemNo = r.U16At(kRecordPageItemNo);
  return h;
}

void TKDXInternalFileHeader::EncodeTo(std::span<std::uint8_t> dst) const {
  SpanWriter w(dst);
  // The four fields cover all ten bytes, [0], [1,5), [5,9) and [9], so no zero fill precedes them.
  w.U8At(kFileHeaderSize, FileHeaderSize);
  w.I32At(kFileSize, FileSize);
  w.I32At(kDecompressedSize, DecompressedSize);
  w.U8At(kCompressionAlgorithm, CompressionAlgorithm);
}

TKDXInternalFileHeader TKDXInternalFileHeader::DecodeFrom(std::span<const std::uint8_t> src) {
  const ByteReader r = KDXReader(src, "internal file header", kSize);
  TKDXInternalFileHeader h;
  h.FileHeaderSize = r.U8At(kFileHeaderSize);
  h.FileSize = r.I32At(kFileSize);
  h.DecompressedSize = r.I32At(kDecompressedSize);
  h.CompressionAlgorithm = r.U8At(kCompressionAlgorithm);
  return h;
}

}  // namespace kdx
