#pragma once
// BLOB values of the in-memory and temporary tables. A value is read and
// written through a compressed block stream over a scratch stream of its
// own; the table then keeps the compressed bytes (a memory block for a
// memory table, an append-only BLOB file for a temporary one).
#include <cstdint>
#include <memory>

#include "db/core/KDXBase.h"
#include "db/core/KDXConst.h"
#include "db/storage/KDXCompressedStream.h"

namespace kdx {

// TKDXBLOBOpenMode is in KDXBase.h.

// The BLOB field `fieldNo` of `defs`; kdxErrNotBLOBField for a missing or non-BLOB field.
const TKDXFieldDef& BLOBFieldDef(const TKDXFieldDefs& defs, std::int32_t fieldNo);

// How the field's values are cut into blocks and compressed (kdxErrStreamBlockSizeNotAllowed for a
// block size of 0), with no stored value yet.
// The descriptor a new value of the field starts from; a field without a
// block size raises `noBlockSizeError` (each kind of table has its code).
TKDXBLOBDescriptor FieldBLOBDescriptor(const TKDXFieldDef& field,
                                       KDXNativeErrorCode noBlockSizeError = kdxErrStreamBlockSizeNotAllowed);

// A value being read or written. It owns the scratch stream that holds the
// compressed blocks, so the stream stays valid as long as the value does.
class TKDXTableBLOBStream;

namespace detail {
struct TKDXBLOBScratch {
  TKDXBLOBScratch(bool disableTempFiles, kavel::os::Env& env, const std::uint8_t* compressed,
                  std::int64_t compressedSize);
  std::unique_ptr<TKDXTemporaryStream> FScratch;
};
}  // namespace detail

class TKDXTableBLOBStream : private detail::TKDXBLOBScratch, public TKDXCompressedBLOBStream {
 public:
  // An empty value when `compressed` is null; otherwise the stored blocks of
  // `descriptor` (its NumBlocks and UncompressedSize) are opened as they are.
  // A large value's scratch moves to a temporary file of `env`.
  TKDXTableBLOBStream(const TKDXBLOBDescriptor& descriptor, bool disableTempFiles, kavel::os::Env& env,
                      const std::uint8_t* compressed, std::int64_t compressedSize);
  // The compressed bytes to store: the whole scratch stream.
  std::int64_t StoredSize() { return FScratch->GetSize(); }
  // Copies the compressed bytes into `out` (StoredSize() bytes).
  void ReadStored(std::uint8_t* out);
};

}  // namespace kdx
