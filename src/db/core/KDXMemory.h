#pragma once
// The engine's guarded allocator. Every engine buffer comes from here so
// that overruns and foreign pointers are caught as engine errors and the
// total in use can be capped.
//
// Block layout, little-endian; the caller's pointer is at offset 9:
//   [0,4) user size S   [4] method   [5,9) 0xACCACCAC   [9,9+S) data   [9+S,13+S) 0xACCEACCE
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

namespace kdx {

constexpr std::uint32_t KDXMemorySignature = 0xACCACCACu;
constexpr std::uint32_t KDXMemoryEndSignature = 0xACCEACCEu;
constexpr std::size_t KDXMemoryHeaderSize = 9;
constexpr std::size_t KDXMemoryOverhead = 13;

enum class TKDXGetMemMethod : std::uint8_t { Heap = 0, VirtualPages = 1, GlobalBlock = 2 };

class TKDXMemoryManager {
 public:
  // Supplies the system's available physical memory; injectable so tests
  // and the temporary tables can simulate pressure.
  using FreeMemoryProbe = std::function<std::uint64_t()>;

  TKDXMemoryManager();
  explicit TKDXMemoryManager(std::uint64_t maxMemorySize);
  TKDXMemoryManager(const TKDXMemoryManager&) = delete;
  TKDXMemoryManager& operator=(const TKDXMemoryManager&) = delete;

  void* GetMem(std::uint64_t size);
  void* AllocMem(std::uint64_t size);
  // Frees the block and clears the caller's pointer; none is a no-op.
  void FreeAndNillMem(void*& p);
  void FreeMem(void* p);
  void ReallocMem(void*& p, bool clearTail, std::uint64_t newSize);
  void ReallocMemAndClearTail(void*& p, std::uint64_t newSize) { ReallocMem(p, true, newSize); }
  std::uint64_t GetMemoryBufferSize(const void* p) const;

  // Available physical memory, capped by the limit when one is set.
  std::uint64_t GetFreeMemorySize();
  void SetFreeMemoryProbe(FreeMemoryProbe probe);

  std::uint64_t MaxMemorySize() const { return FMaxMemorySize; }
  void SetMaxMemorySize(std::uint64_t limit);
  std::uint64_t TotalMemAllocated() const;
  std::uint64_t FreeSystemMemorySize() const { return FFreeSystemMemorySize.load(); }
  std::uint64_t AllocMemCallCount() const { return FAllocMemCallCount.load(); }

 private:
  static TKDXGetMemMethod GetMemFunctionType(std::uint64_t totalSize);
  void Release(void* p);

  std::uint64_t FMaxMemorySize = 0;
  std::uint64_t FTotalMemAllocated = 0;
  std::atomic<std::uint64_t> FFreeSystemMemorySize{0};
  std::atomic<std::uint64_t> FAllocMemCallCount{0};
  mutable std::mutex MMLock;
  FreeMemoryProbe FFreeMemoryProbe;
};

// The process-wide manager, created on first use with no limit.
TKDXMemoryManager& MemoryManager();

// Copy for the engine's overlapping shifts inside one buffer.
void KDXMove(const void* source, void* destination, std::size_t count);

}  // namespace kdx
