#pragma once
// Byte layouts of the database file: the header region and the page header.
//
// File, all integers little-endian, offsets from the header base (0 unless
// the database follows a program stub):
//   [0,76) TKDXDBHeader  [76,356) TKDXCryptoHeader  [356,376) TKDXLockedBytes
//   [376,380) last object id  [380, ...) pages 0, 1, 2 ... of PageSize bytes
// Each record encodes and decodes itself; decoding checks nothing but the
// length, validation belongs to the opener, which knows the file size.
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "db/core/KDXBytes.h"
#include "db/core/KDXConst.h"
#include "db/core/KDXTypes.h"

namespace kdx {

// Little-endian field access on unaligned bytes, in the page layer's names.
inline std::int16_t KDXGetI16(const std::uint8_t* p) { return LoadI16(p); }
inline std::uint16_t KDXGetU16(const std::uint8_t* p) { return LoadU16(p); }
inline std::uint32_t KDXGetU32(const std::uint8_t* p) { return LoadU32(p); }
inline std::int32_t KDXGetI32(const std::uint8_t* p) { return LoadI32(p); }
inline void KDXPutU16(std::uint8_t* p, std::uint16_t v) { StoreU16(p, v); }
inline void KDXPutI16(std::uint8_t* p, std::int16_t v) { StoreI16(p, v); }
inline void KDXPutU32(std::uint8_t* p, std::uint32_t v) { StoreU32(p, v); }
inline void KDXPutI32(std::uint8_t* p, std::int32_t v) { StoreI32(p, v); }

inline constexpr std::string_view KDXDBSignature = "TAMSELPAGESTORE1";
inline constexpr std::int16_t KDXDBHeaderSize = 76;
inline constexpr std::int16_t KDXCryptoHeaderSize = 280;
inline constexpr std::int16_t KDXLockedByteSize = 20;
inline constexpr std::int64_t KDXLastObjectIDSize = 4;
inline constexpr double KDXDBVersion = 7.93;
// Files older than this were written without the crash marker.
inline constexpr double KDXMinSafeVersion = 2.99;
inline constexpr std::uint8_t WriteChangesStarted = 1;
inline constexpr std::uint8_t WriteChangesFinished = 2;
inline constexpr std::size_t KDXControlBlockSize = 256;

inline constexpr std::int32_t INVALID_PAGE_NO = -1;
inline constexpr std::uint16_t KDXPageHeaderSize = 40;
inline constexpr std::uint16_t DefaultPageSize = 4096;
inline constexpr std::uint16_t DefaultExtentPageCount = 8;
inline constexpr std::int32_t DefaultMaxSessionCount = 500;
// Small pages keep the map arithmetic testable; below this an internal
// file header and a useful map no longer fit.
inline constexpr std::uint16_t KDXMinPageSize = 128;

// Page State: live pages cycle through 0 .. KDXMaxPageState; this value
// marks a page freed on disk or one that could not be read.
inline constexpr std::int32_t KDXFreedPageState = 2147483647;
inline constexpr std::int32_t KDXMaxPageState = 2147483644;
inline constexpr std::int32_t KDXPageStateStartLimit = 1073741823;

enum TKDXPageType : std::uint16_t {
  ptUnknown = 0,
  ptEmpty = 1,
  ptEAM = 2,
  ptPFS = 3,
  ptFileSystemDirectory = 4,
  ptActiveSessionList = 5,
  ptTableList = 6,
  ptTableLocksFile = 7,
  ptTableMetaDataFile = 8,
  ptTableMostUpdatedFile = 9,
  ptTableRecord = 10,
  ptTableBlob = 11,
  ptTableIndex = 12,
  ptAnyPage = 255,
};
inline constexpr std::uint16_t KDXLastPageType = ptTableIndex;
extern const std::array<std::string_view, KDXLastPageType + 1> KDXPageTypeNames;

// Raises kdxErrUnknownPageType for an id that names no page type.
std::string_view PageTypeToStr(std::uint16_t pageType);
// Raises `nativeError` with both names when the types differ.
void CheckPageType(std::uint16_t found, std::uint16_t wanted, KDXNativeErrorCode nativeError);

// [0,16) signature [16,18) HeaderSize [18,26) Version (double)
// [26,28) PageSize [28,30) PageCountInExtent [30,34) TotalPageCount
// [34,38) LastUsedPageNo [38,42) State [42] WriteChangesState [43] Encrypted [44,76) reserved
struct TKDXDBHeader {
  static constexpr std::size_t kSize = 76;
  std::array<char, 16> Signature{};
  std::int16_t HeaderSize = 0;
  double Version = 0;
  std::uint16_t PageSize = 0;
  std::uint16_t PageCountInExtent = 0;
  std::int32_t TotalPageCount = 0;
  std::int32_t LastUsedPageNo = 0;
  std::int32_t State = 0;
  std::uint8_t WriteChangesState = 0;
  std::uint8_t Encrypted = 0;

  // A fresh header: signature, sizes, version, no pages, quiet marker.
  static TKDXDBHeader Fresh();
  bool HasSignature() const { return std::string_view(Signature.data(), 16) == KDXDBSignature; }
  bool IsEncrypted() const { return Encrypted != 0; }
  enum Offset : std::size_t {
    kSignature = 0,
    kHeaderSize = 16,
    kVersion = 18,
    kPageSize = 26,
    kPageCountInExtent = 28,
    kTotalPageCount = 30,
    kLastUsedPageNo = 34,
    kState = 38,
    kWriteChangesState = 42,
    kEncrypted = 43
  };
  void EncodeTo(std::span<std::uint8_t> dst) const;
  static TKDXDBHeader DecodeFrom(std::span<const std::uint8_t> src);
};

// [0,2) CryptoHeaderSize [2] CryptoAlgorithm [3] CryptoMode [4,260) ControlBlock
// [260,264) ControlBlockCRC [264,280) reserved
struct TKDXCryptoHeader {
  static constexpr std::size_t kSize = 280;
  std::int16_t CryptoHeaderSize = KDXCryptoHeaderSize;
  std::uint8_t CryptoAlgorithm = 0;
  std::uint8_t CryptoMode = 0;
  std::array<std::uint8_t, KDXControlBlockSize> ControlBlock{};
  std::uint32_t ControlBlockCRC = 0;
  enum Offset : std::size_t {
    kCryptoHeaderSize = 0,
    kCryptoAlgorithm = 2,
    kCryptoMode = 3,
    kControlBlock = 4,
    kControlBlockCRC = 260
  };
  void EncodeTo(std::span<std::uint8_t> dst) const;
  static TKDXCryptoHeader DecodeFrom(std::span<const std::uint8_t> src);
};

// [0,2) LockedByteSize [2] FSMByte [3] TablesByte [4] DBHeaderByte [5,20) reserved
// The three bytes hold no data: they are the targets of byte-range locks.
struct TKDXLockedBytes {
  static constexpr std::size_t kSize = 20;
  static constexpr std::int64_t kFSMByte = 2;
  static constexpr std::int64_t kTablesByte = 3;
  static constexpr std::int64_t kDBHeaderByte = 4;
  std::int16_t LockedByteSize = KDXLockedByteSize;
  void EncodeTo(std::span<std::uint8_t> dst) const;
};

// [0,4) Signature [4,8) State [8,10) PageType [10,14) NextPageNo [14,18) CRC32
// [18] CRCType [19] HashType [20] Cipherype [21] MACType [22,26) ObjectID
// [26,30) RecordID.PageNo [30,32) RecordID.PageItemNo [32,40) reserved
struct TKDXDiskPageHeader {
  static constexpr std::size_t kSize = KDXPageHeaderSize;
  static constexpr std::int64_t kStateOffset = 4;
  std::array<char, 4> Signature{{'K', 'D', 'X', 'P'}};
  std::int32_t State = 0;
  std::uint16_t PageType = ptUnknown;
  std::int32_t NextPageNo = INVALID_PAGE_NO;
  std::uint32_t CRC32 = 0;
  std::uint8_t CRCType = 0;
  std::uint8_t HashType = 0;
  std::uint8_t Cipherype = 0;
  std::uint8_t MACType = 0;
  std::int32_t ObjectID = -1;
  TKDXPageItemID RecordID;

  enum Offset : std::size_t {
    kSignature = 0,
    kPageType = 8,
    kNextPageNo = 10,
    kCRC32 = 14,
    kCRCType = 18,
    kHashType = 19,
    kCipherype = 20,
    kMACType = 21,
    kObjectID = 22,
    kRecordPageNo = 26,
    kRecordPageItemNo = 30
  };
  void EncodeTo(std::span<std::uint8_t> dst) const;
  static TKDXDiskPageHeader DecodeFrom(std::span<const std::uint8_t> src);
};

// First data bytes of an internal file's first page.
// [0] FileHeaderSize (10) [1,5) FileSize [5,9) DecompressedSize [9] CompressionAlgorithm
struct TKDXInternalFileHeader {
  static constexpr std::size_t kSize = 10;
  std::uint8_t FileHeaderSize = 10;
  std::int32_t FileSize = 0;
  std::int32_t DecompressedSize = 0;
  std::uint8_t CompressionAlgorithm = 0;
  enum Offset : std::size_t { kFileHeaderSize = 0, kFileSize = 1, kDecompressedSize = 5, kCompressionAlgorithm = 9 };
  void EncodeTo(std::span<std::uint8_t> dst) const;
  static TKDXInternalFileHeader DecodeFrom(std::span<const std::uint8_t> src);
};

// Page numbers of the free-space maps for a page geometry. A pure value:
// the free-space manager, the cache's refusal of map pages and the checker
// share it.
struct TKDXMapGeometry {
  std::int32_t PageCountInExtent = DefaultExtentPageCount;
  std::int32_t PageDataSize = DefaultPageSize - KDXPageHeaderSize;

  std::int32_t PFSPagesAddressed() const { return PageDataSize * 8; }
  std::int32_t EAMExtentsAddressed() const { return PageDataSize * 4; }
  std::int64_t EAMPagesAddressed() const {
    return static_cast<std::int64_t>(EAMExtentsAddressed()) * PageCountInExtent;
  }
  bool IsPagePfsOrEam(std::int64_t pageNo) const {
    // Checked on every page access: two divisions, not four. Past the
    // early return both divisors are above 1, where (n - 1) % d == 0 is
    // n % d == 1.
    if (pageNo < 0) return false;
    const std::int64_t inPfs = pageNo % PFSPagesAddressed(), inEam = pageNo % EAMPagesAddressed();
    if (inPfs == 0 || inEam == 0) return true;
    return inPfs == 1 && inEam == 1;
  }
  std::int32_t PfsPageNoForPfsPagePosition(std::int32_t position) const { return position * PFSPagesAddressed(); }
  std::int32_t EamPageNoForEamPagePosition(std::int32_t position) const {
    const std::int64_t n = position * EAMPagesAddressed();
    return static_cast<std::int32_t>(n % PFSPagesAddressed() == 0 ? n + 1 : n);
  }
};

}  // namespace kdx
