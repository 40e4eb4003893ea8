/*
 * Validates BLOB fields, builds the descriptor a new value starts from, and builds the stream a
 * BLOB value is read and written through. TKDXTableBLOBStream's scratch base is constructed before
 * its compressed-stream base. So FScratch already exists, holds any stored bytes, and is rewound
 * to position 0 by the time the compressed stream is attached to it.
 */
#include "db/tables/KDXMemBLOB.h"

#include "db/btree/KDXBTree.h"
#include "db/core/KDXExcept.h"

namespace kdx {

const TKDXFieldDef& BLOBFieldDef(const TKDXFieldDefs& defs, std::int32_t fieldNo) {
  // The range check comes first, so GetFieldDef is only called for a number between 0 and
  // GetCount() - 1.
  if (fieldNo < 0 || fieldNo >= defs.GetCount() || !IsBLOBFieldType(defs.GetFieldDef(fieldNo)->FBaseFieldType))
    KDXRaise(kdxErrNotBLOBField, {fieldNo});
  return *defs.GetFieldDef(fieldNo);
}

TKDXBLOBDescriptor FieldBLOBDescriptor(const TKDXFieldDef& field, KDXNativeErrorCode noBlockSizeError) {
  if (field.FBLOBBlockSize <= 0) KDXRaise(noBlockSizeError);
  TKDXBLOBDescriptor d;
  d.BlockSize = field.FBLOBBlockSize;
  d.CompressionAlgorithm = field.FBLOBCompressionAlgorithm;
  d.CompressionMode = field.FBLOBCompressionMode;
  return d;
}

namespace detail {
TKDXBLOBScratch::TKDXBLOBScratch(bool disableTempFiles, kavel::os::Env& env, const std::uint8_t* compressed,
                                 std::int64_t compressedSize)
    : FScratch(std::make_unique<TKDXTemporaryStream>(DefaultTemporaryLimit, disableTempFiles, std::string(), env)) {
  // A null pointer or a size of 0 or less leaves the scratch empty. Rewinding after the write
  // makes the compressed stream read the stored blocks from their start.
  if (compressed && compressedSize > 0) {
    FScratch->WriteBuffer(compressed, static_cast<std::size_t>(compressedSize));
    FScratch->SetPosition(0);
  }
}
}  // namespace detail

TKDXTableBLOBStream::TKDXTableBLOBStream(const TKDXBLOBDescriptor& descriptor, bool disableTempFiles,
                                         kavel::os::Env& env, const std::uint8_t* compressed,
                                         std::int64_t compressedSize)
    : detail::TKDXBLOBScratch(disableTempFiles, env, compressed, compressedSize),
      TKDXCompressedBLOBStream(*FScratch, descriptor, compressed == nullptr) {
  // Opening a stored value is not an edit. A memory table's WriteBLOBFieldToRecordBuffer returns
  // early for an unmodified stream.
  SetModified(false);
}

void TKDXTableBLOBStream::ReadStored(std::uint8_t* out) {
  const std::int64_t size = FScratch->GetSize();
  FScratch->SetPosition(0);
  if (size > 0) FScratch->ReadBuffer(out, static_cast<std::size_t>(size));
}

}  // namespace kdx
