#pragma once
#include <cstddef>
#include <cstdint>

namespace kdx {

// Reflected CRC-32 (polynomial 0xEDB88320) without the initial and final
// inversions of the zlib variant; the start value is the caller's.
std::uint32_t KDXCRC32(const void* data, std::size_t size, std::uint32_t crc = 0);
// The same by table lookups alone, whatever the processor offers.
std::uint32_t KDXTableCRC32(const void* data, std::size_t size, std::uint32_t crc = 0);

}  // namespace kdx
