#include "db/storage/KDXPage.h"

#include <bit>

#include "db/storage/KDXStorageError.h"

namespace kdx {

const std::array<std::string_view, KDXLastPageType + 1> KDXPageTypeNames = {
    "Unknown Page",           "Empty Page",     "EAM Page",        "PFS Page",           "FileSystemDirectory Page",
    "ActiveSessionList Page", "TableList Page", "TableLocks Page", "TableMetaData Page", "TableMostUpdated Page",
    "TableRecord Page",       "TableBlob Page", "TableIndex Page"};

std::string_view PageTypeToStr(std::uint16_t pageType) {
  if (pageType > KDXLastPageType) KDXStorageRaise(30382, "Unknown Page Type: (%d)", {pageType});
  return KDXPageTypeNames[pageType];
}

void CheckPageType(std::uint16_t found, std::uint16_t wanted, std::int32_t nativeError) {
  if (found == wanted) return;
  // A type id that names nothing is still reported, by number.
  auto name = [](std::uint16_t t) {
    if (t <= KDXLastPageType) return std::string(KDXPageTypeNames[t]);
    std::string text = "(";
    text += std::to_string(t);
    text += ')';
    return text;
  };
  KDXStorageRaise(nativeError, "Wrong page type. Found '%s', but expecting: '%s'", {name(found), name(wanted)});
}

TKDXDBHeader TKDXDBHeader::Fresh() {
  TKDXDBHeader h;
  std::memcpy(h.Signature.data(), KDXDBSignature.data(), 16);
  h.HeaderSize = KDXDBHeaderSize;
  h.Version = KDXDBVersion;
  h.TotalPageCount = 0;
  h.LastUsedPageNo = INVALID_PAGE_NO;
  h.WriteChangesState = WriteChangesFinished;
  return h;
}

void TKDXDBHeader::EncodeTo(std::uint8_t* dst) const {
  std::memset(dst, 0, kSize);
  std::memcpy(dst, Signature.data(), 16);
  KDXPutI16(dst + 16, HeaderSize);
  const auto bits = std::bit_cast<std::uint64_t>(Version);
  for (int i = 0; i < 8; ++i) dst[18 + i] = static_cast<std::uint8_t>(bits >> (8 * i));
  KDXPutU16(dst + 26, PageSize);
  KDXPutU16(dst + 28, PageCountInExtent);
  KDXPutI32(dst + 30, TotalPageCount);
  KDXPutI32(dst + 34, LastUsedPageNo);
  KDXPutI32(dst + 38, State);
  dst[42] = WriteChangesState;
  dst[43] = Encrypted;
}

TKDXDBHeader TKDXDBHeader::DecodeFrom(const std::uint8_t* src) {
  TKDXDBHeader h;
  std::memcpy(h.Signature.data(), src, 16);
  h.HeaderSize = KDXGetI16(src + 16);
  std::uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits |= static_cast<std::uint64_t>(src[18 + i]) << (8 * i);
  h.Version = std::bit_cast<double>(bits);
  h.PageSize = KDXGetU16(src + 26);
  h.PageCountInExtent = KDXGetU16(src + 28);
  h.TotalPageCount = KDXGetI32(src + 30);
  h.LastUsedPageNo = KDXGetI32(src + 34);
  h.State = KDXGetI32(src + 38);
  h.WriteChangesState = src[42];
  h.Encrypted = src[43];
  return h;
}

void TKDXCryptoHeader::EncodeTo(std::uint8_t* dst) const {
  std::memset(dst, 0, kSize);
  KDXPutI16(dst, CryptoHeaderSize);
  dst[2] = CryptoAlgorithm;
  dst[3] = CryptoMode;
  std::memcpy(dst + 4, ControlBlock.data(), ControlBlock.size());
  KDXPutU32(dst + 260, ControlBlockCRC);
}

TKDXCryptoHeader TKDXCryptoHeader::DecodeFrom(const std::uint8_t* src) {
  TKDXCryptoHeader h;
  h.CryptoHeaderSize = KDXGetI16(src);
  h.CryptoAlgorithm = src[2];
  h.CryptoMode = src[3];
  std::memcpy(h.ControlBlock.data(), src + 4, h.ControlBlock.size());
  h.ControlBlockCRC = KDXGetU32(src + 260);
  return h;
}

void TKDXLockedBytes::EncodeTo(std::uint8_t* dst) const {
  std::memset(dst, 0, kSize);
  KDXPutI16(dst, LockedByteSize);
}

void TKDXDiskPageHeader::EncodeTo(std::uint8_t* dst) const {
  std::memset(dst, 0, kSize);
  std::memcpy(dst, Signature.data(), 4);
  KDXPutI32(dst + 4, State);
  KDXPutU16(dst + 8, PageType);
  KDXPutI32(dst + 10, NextPageNo);
  KDXPutU32(dst + 14, CRC32);
  dst[18] = CRCType;
  dst[19] = HashType;
  dst[20] = Cipherype;
  dst[21] = MACType;
  KDXPutI32(dst + 22, ObjectID);
  KDXPutI32(dst + 26, RecordID.PageNo);
  KDXPutU16(dst + 30, RecordID.PageItemNo);
}

TKDXDiskPageHeader TKDXDiskPageHeader::DecodeFrom(const std::uint8_t* src) {
  TKDXDiskPageHeader h;
  std::memcpy(h.Signature.data(), src, 4);
  h.State = KDXGetI32(src + 4);
  h.PageType = KDXGetU16(src + 8);
  h.NextPageNo = KDXGetI32(src + 10);
  h.CRC32 = KDXGetU32(src + 14);
  h.CRCType = src[18];
  h.HashType = src[19];
  h.Cipherype = src[20];
  h.MACType = src[21];
  h.ObjectID = KDXGetI32(src + 22);
  h.RecordID.PageNo = KDXGetI32(src + 26);
  h.RecordID.PageItemNo = KDXGetU16(src + 30);
  return h;
}

void TKDXInternalFileHeader::EncodeTo(std::uint8_t* dst) const {
  dst[0] = FileHeaderSize;
  KDXPutI32(dst + 1, FileSize);
  KDXPutI32(dst + 5, DecompressedSize);
  dst[9] = CompressionAlgorithm;
}

TKDXInternalFileHeader TKDXInternalFileHeader::DecodeFrom(const std::uint8_t* src) {
  TKDXInternalFileHeader h;
  h.FileHeaderSize = src[0];
  h.FileSize = KDXGetI32(src + 1);
  h.DecompressedSize = KDXGetI32(src + 5);
  h.CompressionAlgorithm = src[9];
  return h;
}

}  // namespace kdx
