/*
 * Serves every engine buffer from malloc, wrapped in a 9-byte header (size, method byte,
 * signature) and followed by an end signature, so that freeing or resizing a buffer can reject
 * foreign pointers and detect overruns. GetMem counts the size against the optional limit under
 * MMLock before it allocates, and takes the count back if malloc fails; Release returns the count
 * when a block is freed. FreeAndNillMem checks a block before calling Release. ReallocMem copies
 * into a fresh block and then frees the old one through the same checks. The limit, the running
 * total and the free-memory probe are all read and written under MMLock.
 */
#include "db/core/KDXMemory.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "db/core/KDXBytes.h"
#include "db/core/KDXExcept.h"
#include "platform/os/SystemProbe.h"

namespace kdx {
namespace {

// One row of the method table: a request whose total size, overhead included, is at most
// upperBound uses this method.
struct GetMemType {
  std::uint64_t upperBound;
  TKDXGetMemMethod method;
};
// Every size the engine asks for is served by the process heap.
constexpr GetMemType GetMemTypes[] = {{2147483647u, TKDXGetMemMethod::Heap}};

// Steps back over the 9-byte header from the caller's pointer to the start of the malloc block.
unsigned char* BlockOf(const void* user) {
  return const_cast<unsigned char*>(static_cast<const unsigned char*>(user)) - KDXMemoryHeaderSize;
}

}  // namespace

TKDXMemoryManager::TKDXMemoryManager() = default;

TKDXMemoryManager::TKDXMemoryManager(std::uint64_t maxMemorySize) : FMaxMemorySize(maxMemorySize) {}

// Returns the method of the first row whose bound covers the size; a size past every row still
// gets Heap.
TKDXGetMemMethod TKDXMemoryManager::GetMemFunctionType(std::uint64_t totalSize) {
  for (const auto& t : GetMemTypes)
    if (totalSize <= t.upperBound) return t.method;
  return TKDXGetMemMethod::Heap;
}

void* TKDXMemoryManager::GetMem(std::uint64_t size) {
  // A zero-byte request raises instead of returning a block.
  if (size == 0) KDXRaise(kdxErrCannotAllocateBytes);
  // The block header keeps the size in 32 bits: a larger request would be
  // stored truncated and later freed or copied with the wrong size.
  if (size > std::numeric_limits<std::uint32_t>::max() - KDXMemoryOverhead)
    throw KDXError(kdxErrGetMem, {"requested size " + std::to_string(size) + " does not fit a memory block"});
  {
    std::lock_guard<std::mutex> guard(MMLock);
    // Example: limit 1000 with 950 in use and a request of 100 gives 1050 > 1000 and raises; a
    // limit of 0 means no cap.
    if (FMaxMemorySize != 0 && FTotalMemAllocated + size > FMaxMemorySize)
      KDXRaise(kdxErrMemoryLimitExceeded, {FMaxMemorySize});
    // Reserve under the lock so concurrent requests cannot overshoot the limit together.
    FTotalMemAllocated += size;
  }
  TKDXGetMemMethod method = GetMemFunctionType(size + KDXMemoryOverhead);
  // Example: size 100 mallocs 113 bytes, with the header in [0,9), the data in [9,109) and the end
  // signature in [109,113).
  auto* block = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(size) + KDXMemoryOverhead));
  if (!block) {
    std::lock_guard<std::mutex> guard(MMLock);
    FTotalMemAllocated -= size;
    throw KDXError(kdxErrGetMem, {"Out of memory"});
  }
  StoreU32(block, static_cast<std::uint32_t>(size));
  // The method byte is the one FreeAndNillMem later requires to be Heap.
  block[4] = static_cast<unsigned char>(method);
  StoreU32(block + 5, KDXMemorySignature);
  StoreU32(block + KDXMemoryHeaderSize + size, KDXMemoryEndSignature);
  // Counts successful allocations only; a failed one returns before this line.
  ++FAllocMemCallCount;
  return block + KDXMemoryHeaderSize;
}

void* TKDXMemoryManager::AllocMem(std::uint64_t size) {
  void* p = GetMem(size);
  // Zeroes exactly the requested bytes; the header and the end signature are already written.
  std::memset(p, 0, static_cast<std::size_t>(size));
  return p;
}

// Does no checks of its own; callers validate the signature first.
void TKDXMemoryManager::Release(void* p) {
  unsigned char* block = BlockOf(p);
  std::uint32_t size = LoadU32(block);
  {
    std::lock_guard<std::mutex> guard(MMLock);
    FTotalMemAllocated -= size;
  }
  // Wipe the signature so a second free of the same pointer is caught.
  StoreU32(block + 5, 0);
  std::free(block);
}

void TKDXMemoryManager::FreeAndNillMem(void*& p) {
  if (!p) return;
  unsigned char* block = BlockOf(p);
  // The checks run before anything is freed, so a foreign pointer or an unknown method raises and
  // leaves the block untouched.
  if (LoadU32(block + 5) != KDXMemorySignature) KDXRaise(kdxErrInvalidPointerInFreeAndNillMem);
  if (block[4] != static_cast<unsigned char>(TKDXGetMemMethod::Heap))
    KDXRaise(kdxErrUnknownGetMemMethod, {static_cast<int>(block[4])});
  // The size and the end marker are read now because the block no longer exists after Release.
  std::uint32_t size = LoadU32(block);
  std::uint32_t end = LoadU32(block + KDXMemoryHeaderSize + size);
  Release(p);
  p = nullptr;
  // The overrun is reported only after the block is freed and the caller's pointer is cleared, so
  // a damaged block is not leaked.
  if (end != KDXMemoryEndSignature) KDXRaise(kdxErrMemoryOverrunDetected);
}

// The pointer is taken by value, so only the local copy is cleared and the caller keeps its now
// dangling value.
void TKDXMemoryManager::FreeMem(void* p) { FreeAndNillMem(p); }

void TKDXMemoryManager::ReallocMem(void*& p, bool clearTail, std::uint64_t newSize) {
  if (!p) {
    p = clearTail ? AllocMem(newSize) : GetMem(newSize);
    return;
  }
  if (LoadU32(BlockOf(p) + 5) != KDXMemorySignature) KDXRaise(kdxErrInvalidPointerInReallocMem);
  try {
    // The old size comes from the header, so the copy below never reads past the old data.
    std::uint64_t oldSize = LoadU32(BlockOf(p));
    void* fresh = GetMem(newSize);
    std::size_t keep = static_cast<std::size_t>(oldSize < newSize ? oldSize : newSize);
    std::memcpy(fresh, p, keep);
    if (clearTail && newSize > oldSize)
      std::memset(static_cast<unsigned char*>(fresh) + oldSize, 0, static_cast<std::size_t>(newSize - oldSize));
    void* old = p;
    // The caller's pointer moves to the new block before the old one is checked, so an overrun
    // reported on the old block still leaves the caller holding the copied data.
    p = fresh;
    FreeAndNillMem(old);
  } catch (const EKDXException& e) {
    // Every engine error raised inside, whether from the allocation or the free, is raised again
    // as kdxErrReallocMem with the first message as its argument.
    throw KDXError(kdxErrReallocMem, {e.what()});
  }
}

std::uint64_t TKDXMemoryManager::GetMemoryBufferSize(const void* p) const {
  if (!p) return 0;
  const unsigned char* block = BlockOf(p);
  if (LoadU32(block + 5) != KDXMemorySignature) KDXRaise(kdxErrInvalidPointerInGetMemoryBufferSize);
  return LoadU32(block);
}

std::uint64_t TKDXMemoryManager::GetFreeMemorySize() {
  FreeMemoryProbe probe;
  std::uint64_t limit;
  {
    std::lock_guard<std::mutex> guard(MMLock);
    // Probe and limit are copied under the lock, and the probe is called after the lock is
    // released.
    probe = FFreeMemoryProbe;
    limit = FMaxMemorySize;
  }
  std::uint64_t free = probe ? probe() : kavel::os::AvailablePhysicalMemory();
  // Example: with a 512 MB limit, a system reporting 8 GB gives 512 MB.
  if (limit != 0 && free > limit) free = limit;
  FFreeSystemMemorySize = free;
  return free;
}

void TKDXMemoryManager::SetFreeMemoryProbe(FreeMemoryProbe probe) {
  std::lock_guard<std::mutex> guard(MMLock);
  FFreeMemoryProbe = std::move(probe);
}

void TKDXMemoryManager::SetMaxMemorySize(std::uint64_t limit) {
  std::lock_guard<std::mutex> guard(MMLock);
  FMaxMemorySize = limit;
}

std::uint64_t TKDXMemoryManager::TotalMemAllocated() const {
  std::lock_guard<std::mutex> guard(MMLock);
  return FTotalMemAllocated;
}

// A function-local static, so it is built once on first call, even with concurrent callers.
TKDXMemoryManager& MemoryManager() {
  static TKDXMemoryManager instance;
  return instance;
}

// The source comes first and the destination second, the reverse of memmove's order.
void KDXMove(const void* source, void* destination, std::size_t count) {
  // memmove already copies in the safe direction for every overlap,
  // including the 1..3-byte shifts the engine makes inside key buffers.
  std::memmove(destination, source, count);
}

}  // namespace kdx
