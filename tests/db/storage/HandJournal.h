#pragma once
// Rollback journals written out byte for byte, not by the code under test.
#include <cstdint>
#include <cstring>
#include <vector>

#include "db/core/KDXCrc32.h"
#include "db/core/KDXBytes.h"
#include "db/storage/KDXJournal.h"
#include "platform/os/File.h"

namespace kdx::testing {

// A journal written out by hand, byte for byte: a salt of 0, so each
// entry's check is the CRC-32 of its bytes (none for a run of zeros).
struct HandJournal {
  struct Entry {
    std::int64_t position;
    std::uint32_t length;
    std::vector<std::uint8_t> bytes;  // empty: a run of zeros
  };
  std::vector<std::uint8_t> Bytes(const kavel::os::FileIdentity& id, std::int32_t state, std::int64_t fileSize,
                                  const std::vector<Entry>& entries) const {
    std::vector<std::uint8_t> j(static_cast<std::size_t>(TKDXRollbackJournal::kHeaderSize), 0);
    std::memcpy(j.data(), "KDXJRNL1", 8);
    StoreU64(j.data() + 8, id.device);
    StoreU64(j.data() + 16, id.inode);
    StoreI32(j.data() + 24, state);
    StoreU32(j.data() + 28, static_cast<std::uint32_t>(entries.size()));
    StoreI64(j.data() + 32, fileSize);
    StoreU32(j.data() + 44, KDXCRC32(j.data(), 44));
    for (const Entry& e : entries) {
      std::uint8_t head[16];
      StoreI64(head, e.position);
      StoreU32(head + 8, e.bytes.empty() ? e.length | 0x80000000u : e.length);
      StoreU32(head + 12, e.bytes.empty() ? 0 : KDXCRC32(e.bytes.data(), e.bytes.size()));
      j.insert(j.end(), head, head + 16);
      j.insert(j.end(), e.bytes.begin(), e.bytes.end());
    }
    return j;
  }
};

}  // namespace kdx::testing
