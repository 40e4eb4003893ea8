#include "db/storage/KDXPPM.h"
#include "db/core/KDXDetailTexts.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include <sys/mman.h>

// The model keeps its contexts, statistics and the text it has seen in one
// heap addressed by 32-bit offsets, as PPMd's own coder does on 32-bit
// machines: the unit size (12 bytes), the free-list classes and the moment
// the heap runs out all shape the coded stream, so they must match exactly.
// The heap's bytes are viewed as the structures below; this file is built
// with -fno-strict-aliasing because one unit is a context, a pair of states
// or a free-list node over its life.

namespace kdx::ppmd {
namespace {

constexpr std::uint32_t kUnitSize = 12;
constexpr unsigned kNumIndexes = 38;  // 4 + 4 + 4 + 26 block size classes
constexpr unsigned kMaxO = 64;        // deepest context chain the model code allows
constexpr unsigned kIntBits = 7;
constexpr unsigned kPeriodBits = 7;
constexpr unsigned kTotBits = kIntBits + kPeriodBits;
constexpr std::uint32_t kInterval = 1u << kIntBits;
constexpr std::uint32_t kBinScale = 1u << kTotBits;
constexpr unsigned kMaxFreq = 124;

constexpr std::uint32_t kTop = 1u << 24;
constexpr std::uint32_t kBot = 1u << 15;

// Offset of the first text byte: the unit below it is the sentinel of the
// list GlueFreeBlocks builds, and offset 0 stays the null reference.
constexpr std::uint32_t kTextOffset = kUnitSize;

constexpr std::uint16_t kInitBinEsc[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x64A1, 0x5ABC, 0x6632, 0x6051};
constexpr std::uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

struct State {
  std::uint8_t Symbol;
  std::uint8_t Freq;
  std::uint16_t SuccessorLow;
  std::uint16_t SuccessorHigh;

  std::uint32_t Successor() const {
    return static_cast<std::uint32_t>(SuccessorLow) | (static_cast<std::uint32_t>(SuccessorHigh) << 16);
  }
  void SetSuccessor(std::uint32_t v) {
    SuccessorLow = static_cast<std::uint16_t>(v & 0xFFFF);
    SuccessorHigh = static_cast<std::uint16_t>(v >> 16);
  }
};
static_assert(sizeof(State) == 6);

// A context with one symbol keeps its state inline over SummFreq and Stats.
struct Context {
  std::uint16_t NumStats;
  std::uint16_t SummFreq;
  std::uint32_t Stats;
  std::uint32_t Suffix;
};
static_assert(sizeof(Context) == kUnitSize);

// A free block while it sits in a free list or in the glue list.
struct FreeNode {
  std::uint16_t Stamp;
  std::uint16_t NU;
  std::uint32_t Next;
  std::uint32_t Prev;
};
static_assert(sizeof(FreeNode) == kUnitSize);

struct See2Context {
  std::uint16_t Summ;
  std::uint8_t Shift;
  std::uint8_t Count;

  void Init(unsigned initVal) {
    Shift = kPeriodBits - 4;
    Summ = static_cast<std::uint16_t>(initVal << Shift);
    Count = 4;
  }
  unsigned Mean() {
    unsigned r = static_cast<unsigned>(Summ >> Shift);
    Summ = static_cast<std::uint16_t>(Summ - r);
    return r + (r == 0);
  }
  void Update() {
    if (Shift < kPeriodBits && --Count == 0) {
      Summ = static_cast<std::uint16_t>(Summ + Summ);
      Count = static_cast<std::uint8_t>(3 << Shift++);
    }
  }
};

// Tables that depend on nothing but the constants.
struct StaticTables {
  std::uint8_t Indx2Units[kNumIndexes];
  std::uint8_t Units2Indx[128];
  std::uint8_t NS2Indx[256];
  std::uint8_t NS2BSIndx[256];
  std::uint8_t HB2Flag[256];

  StaticTables() {
    unsigned k = 0;
    for (unsigned i = 0; i < kNumIndexes; i++) {
      unsigned step = i < 12 ? (i >> 2) + 1 : 4;
      do {
        Units2Indx[k++] = static_cast<std::uint8_t>(i);
      } while (--step);
      Indx2Units[i] = static_cast<std::uint8_t>(k);
    }
    NS2BSIndx[0] = 0;
    NS2BSIndx[1] = 2;
    std::memset(NS2BSIndx + 2, 4, 9);
    std::memset(NS2BSIndx + 11, 6, 256 - 11);
    unsigned i = 0;
    for (; i < 3; i++) NS2Indx[i] = static_cast<std::uint8_t>(i);
    for (unsigned m = i, step = 1; i < 256; i++) {
      NS2Indx[i] = static_cast<std::uint8_t>(m);
      if (--step == 0) step = ++m - 2;
    }
    std::memset(HB2Flag, 0, 0x40);
    std::memset(HB2Flag + 0x40, 8, 0x100 - 0x40);
  }
};
const StaticTables& Tables() {
  static const StaticTables tables;
  return tables;
}

// The state both sides of the carry-less coder keep in step.
class CarrylessRange {
 protected:
  void Narrow(std::uint32_t low, std::uint32_t high) {
    low_ += low * range_;
    range_ *= high - low;
  }
  // Calls shift() for every byte that leaves the top of low.
  template <class Shift>
  void Renormalize(Shift&& shift) {
    for (;;) {
      if ((low_ ^ (low_ + range_)) >= kTop) {
        if (range_ >= kBot) break;
        range_ = (0u - low_) & (kBot - 1);
      }
      shift();
      range_ <<= 8;
      low_ <<= 8;
    }
  }

  std::uint32_t low_ = 0;
  std::uint32_t range_ = 0xFFFFFFFFu;
};

class RangeEncoder : CarrylessRange {
 public:
  explicit RangeEncoder(std::vector<std::uint8_t>& out) : out_(out) {}

  void Encode(std::uint32_t low, std::uint32_t high, std::uint32_t scale) {
    range_ /= scale;
    if (range_ == 0) throw PPMError(KDXDetailText(KDXDetail::RangeCoderUnderflow));
    Narrow(low, high);
  }
  void EncodeShift(std::uint32_t low, std::uint32_t high, unsigned bits) {
    range_ >>= bits;
    Narrow(low, high);
  }
  void Normalize() {
    Renormalize([this] { out_.push_back(static_cast<std::uint8_t>(low_ >> 24)); });
  }
  void Flush() {
    for (int i = 0; i < 4; i++) {
      out_.push_back(static_cast<std::uint8_t>(low_ >> 24));
      low_ <<= 8;
    }
  }

 private:
  std::vector<std::uint8_t>& out_;
};

// The carry-propagating coder of the 7-Zip container format (64-bit low,
// a pending byte and a run of 0xFF bytes, five flush bytes). The engine never
// stores with it: it exists so the model can be compared bit for bit with
// PPMd implementations that are only available with this coder.
class CarryRangeEncoder {
 public:
  explicit CarryRangeEncoder(std::vector<std::uint8_t>& out) : out_(out) {}

  void Encode(std::uint32_t low, std::uint32_t high, std::uint32_t scale) {
    range_ /= scale;
    if (range_ == 0) throw PPMError(KDXDetailText(KDXDetail::RangeCoderUnderflow));
    low_ += std::uint64_t{low} * range_;
    range_ *= high - low;
    Normalize();
  }
  // Binary contexts: the escape takes what is left of the range, not the
  // scaled complement.
  void EncodeShift(std::uint32_t low, std::uint32_t high, unsigned bits) {
    const std::uint32_t bound = (range_ >> bits) * (low == 0 ? high : low);
    if (low == 0) {
      range_ = bound;
    } else {
      low_ += bound;
      range_ -= bound;
    }
    Normalize();
  }
  void Normalize() {
    while (range_ < kTop) {
      range_ <<= 8;
      ShiftLow();
    }
  }
  void Flush() {
    for (int i = 0; i < 5; i++) ShiftLow();
  }

 private:
  void ShiftLow() {
    if (static_cast<std::uint32_t>(low_) < 0xFF000000u || (low_ >> 32) != 0) {
      std::uint8_t temp = cache_;
      do {
        out_.push_back(static_cast<std::uint8_t>(temp + static_cast<std::uint8_t>(low_ >> 32)));
        temp = 0xFF;
      } while (--cacheSize_ != 0);
      cache_ = static_cast<std::uint8_t>(static_cast<std::uint32_t>(low_) >> 24);
    }
    cacheSize_++;
    low_ = static_cast<std::uint64_t>(static_cast<std::uint32_t>(low_) << 8);
  }

  std::vector<std::uint8_t>& out_;
  std::uint64_t low_ = 0;
  std::uint32_t range_ = 0xFFFFFFFFu;
  std::uint8_t cache_ = 0;
  std::uint64_t cacheSize_ = 1;
};

class RangeDecoder : CarrylessRange {
 public:
  explicit RangeDecoder(std::span<const std::uint8_t> in) : in_(in) {
    for (int i = 0; i < 4; i++) code_ = (code_ << 8) | NextByte();
  }

  std::uint32_t GetCount(std::uint32_t scale) {
    range_ /= scale;
    if (range_ == 0) throw PPMError(KDXDetailText(KDXDetail::CorruptRangeCoder));
    return (code_ - low_) / range_;
  }
  std::uint32_t GetShiftCount(unsigned bits) {
    range_ >>= bits;
    if (range_ == 0) throw PPMError(KDXDetailText(KDXDetail::CorruptRangeCoder));
    return (code_ - low_) / range_;
  }
  void Decode(std::uint32_t low, std::uint32_t high) { Narrow(low, high); }
  void Normalize() {
    Renormalize([this] { code_ = (code_ << 8) | NextByte(); });
  }

 private:
  // A stream from our encoder is never read past its end; a few zero bytes
  // are granted to coders that flush shorter, anything more is corruption.
  static constexpr std::size_t kOverrunAllowance = 4;

  std::uint32_t NextByte() {
    if (pos_ < in_.size()) return in_[pos_++];
    if (++overrun_ > kOverrunAllowance) throw PPMError("corrupt data: input ends too early");
    return 0;
  }

  std::span<const std::uint8_t> in_;
  std::size_t pos_ = 0;
  std::size_t overrun_ = 0;
  std::uint32_t code_ = 0;
};

// The model heap comes straight from the kernel: its pages arrive zeroed and
// only when touched, so a 100 MB model costs what the data fills. (calloc
// would do the same only while glibc chooses mmap for the size; once it has
// freed one such block it raises its threshold and then clears the whole
// block by hand on every call.)
//
// For data of a few megabytes the model is walked at random over tens of
// megabytes, and with 4 KB pages most steps also miss the address
// translation cache: such a heap starts on a 2 MB boundary and asks for huge
// pages. Small data keeps small pages, since each huge page is cleared whole
// when first touched.
class ModelHeap {
 public:
  ModelHeap(std::size_t size, bool hugePages) : size_(size + (hugePages ? kHugePage : 0)) {
    void* p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    map_ = static_cast<std::uint8_t*>(p);
    base_ = map_;
    if (hugePages) {
      const auto at = reinterpret_cast<std::uintptr_t>(map_);
      base_ = map_ + ((kHugePage - at % kHugePage) % kHugePage);
      // Only a hint: a kernel without huge pages refuses it and the model
      // runs the same on small pages.
      madvise(base_, size, MADV_HUGEPAGE);
    }
  }
  ~ModelHeap() { munmap(map_, size_); }
  ModelHeap(const ModelHeap&) = delete;
  ModelHeap& operator=(const ModelHeap&) = delete;
  std::uint8_t* get() const { return base_; }

 private:
  static constexpr std::size_t kHugePage = std::size_t{2} << 20;
  std::size_t size_;
  std::uint8_t* map_ = nullptr;
  std::uint8_t* base_ = nullptr;
};

// Data from this size on gets a model heap of huge pages.
constexpr std::size_t kHugePageData = std::size_t{256} << 10;

class Model {
 public:
  // dataSize: the bytes to be coded, which decide the heap's page size.
  Model(unsigned maxOrder, std::uint32_t size, std::size_t dataSize)
      : T(Tables()),
        Heap(std::size_t{kTextOffset} + size + kUnitSize, dataSize >= kHugePageData),
        MaxOrder(maxOrder),
        Size(size) {
    // The unit past the end stays zero: it stops GlueFreeBlocks from
    // merging a last free block with what follows.
    Base = Heap.get();
    RestartModel();
  }

  // Codes one symbol, or the end mark when symbol < 0.
  template <class Coder>
  [[gnu::always_inline]] void Encode(Coder& rc, int symbol) {
    if (MinContext->NumStats != 1) {
      EncodeSymbol1(symbol);
      PrefetchSuccessor();
      rc.Encode(LowCount, HighCount, Scale);
    } else {
      EncodeBinSymbol(symbol);
      PrefetchSuccessor();
      rc.EncodeShift(LowCount, HighCount, kTotBits);
    }
    while (!FoundState) {
      rc.Normalize();
      do {
        OrderFall++;
        if (!MinContext->Suffix) return;  // end mark coded
        MinContext = Ctx(MinContext->Suffix);
      } while (MinContext->NumStats == NumMasked);
      CheckEscapeTarget();
      EncodeSymbol2(symbol);
      PrefetchSuccessor();
      rc.Encode(LowCount, HighCount, Scale);
    }
    NextContext();
    rc.Normalize();
  }

  // Restarts after the first set-up, i.e. times the model memory ran out.
  std::uint64_t Restarts() const { return RestartCount - 1; }

  // Returns the decoded symbol, or -1 for the end mark.
  [[gnu::always_inline]] int Decode(RangeDecoder& rc) {
    if (MinContext->NumStats != 1) {
      DecodeSymbol1(rc.GetCount(MinContext->SummFreq));
    } else {
      DecodeBinSymbol(rc.GetShiftCount(kTotBits));
    }
    PrefetchSuccessor();
    rc.Decode(LowCount, HighCount);
    while (!FoundState) {
      rc.Normalize();
      do {
        OrderFall++;
        if (!MinContext->Suffix) return -1;
        MinContext = Ctx(MinContext->Suffix);
      } while (MinContext->NumStats == NumMasked);
      CheckEscapeTarget();
      DecodeSymbol2(rc);
      PrefetchSuccessor();
      rc.Decode(LowCount, HighCount);
    }
    const int symbol = FoundState->Symbol;
    NextContext();
    rc.Normalize();
    return symbol;
  }

 private:
  // The found symbol's successor is most often the next symbol's context,
  // and seldom in cache: fetching it now overlaps the miss with the coder's
  // arithmetic and the model update.
  void PrefetchSuccessor() const {
    if (FoundState) __builtin_prefetch(Base + FoundState->Successor());
  }

  // ---- heap addressing ----
  Context* Ctx(std::uint32_t off) const { return reinterpret_cast<Context*>(Base + off); }
  State* St(std::uint32_t off) const { return reinterpret_cast<State*>(Base + off); }
  FreeNode* Node(std::uint32_t off) const { return reinterpret_cast<FreeNode*>(Base + off); }
  std::uint32_t Ref(const void* p) const {
    return static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(p) - Base);
  }
  static State* OneState(Context* c) { return reinterpret_cast<State*>(&c->SummFreq); }
  State* Stats(const Context* c) const { return St(c->Stats); }
  std::uint32_t U2B(unsigned nu) const { return nu * kUnitSize; }

  // ---- sub-allocator ----
  void InsertNode(std::uint8_t* p, unsigned indx) {
    FreeNode* n = reinterpret_cast<FreeNode*>(p);
    n->Stamp = 0xFFFF;
    n->NU = T.Indx2Units[indx];
    n->Next = FreeList[indx];
    FreeList[indx] = Ref(p);
  }
  std::uint8_t* RemoveNode(unsigned indx) {
    std::uint8_t* p = Base + FreeList[indx];
    FreeList[indx] = reinterpret_cast<FreeNode*>(p)->Next;
    return p;
  }
  void SplitBlock(std::uint8_t* p, unsigned oldIndx, unsigned newIndx) {
    unsigned uDiff = static_cast<unsigned>(T.Indx2Units[oldIndx] - T.Indx2Units[newIndx]);
    p += U2B(T.Indx2Units[newIndx]);
    unsigned i = T.Units2Indx[uDiff - 1];
    if (T.Indx2Units[i] != uDiff) {
      InsertNode(p, --i);
      unsigned k = T.Indx2Units[i];
      p += U2B(k);
      uDiff -= k;
    }
    InsertNode(p, T.Units2Indx[uDiff - 1]);
  }

  // Merges adjacent free blocks and files them again by size. The list is
  // walked and refilled in the same order as PPMd's own allocator, since
  // that order decides which blocks later requests get.
  void GlueFreeBlocks() {
    const std::uint32_t s0 = 0;  // sentinel unit below the text
    Node(s0)->Next = Node(s0)->Prev = s0;
    if (LoUnit != HiUnit) *LoUnit = 0;
    for (unsigned i = 0; i < kNumIndexes; i++) {
      while (FreeList[i]) {
        std::uint32_t p = Ref(RemoveNode(i));
        FreeNode* n = Node(p);
        n->Prev = s0;
        n->Next = Node(s0)->Next;
        Node(Node(s0)->Next)->Prev = p;
        Node(s0)->Next = p;
        n->Stamp = 0xFFFF;
        n->NU = T.Indx2Units[i];
      }
    }
    for (std::uint32_t p = Node(s0)->Next; p != s0; p = Node(p)->Next) {
      for (;;) {
        FreeNode* n = Node(p);
        std::uint32_t p1 = p + U2B(n->NU);
        FreeNode* n1 = Node(p1);
        if (n1->Stamp != 0xFFFF || unsigned{n->NU} + n1->NU >= 0x10000) break;
        Node(n1->Prev)->Next = n1->Next;
        Node(n1->Next)->Prev = n1->Prev;
        n->NU = static_cast<std::uint16_t>(n->NU + n1->NU);
      }
    }
    std::uint32_t p;
    while ((p = Node(s0)->Next) != s0) {
      FreeNode* n = Node(p);
      Node(n->Prev)->Next = n->Next;
      Node(n->Next)->Prev = n->Prev;
      unsigned sz = n->NU;
      std::uint8_t* ptr = Base + p;
      for (; sz > 128; sz -= 128, ptr += U2B(128)) InsertNode(ptr, kNumIndexes - 1);
      unsigned i = T.Units2Indx[sz - 1];
      if (T.Indx2Units[i] != sz) {
        unsigned k = sz - T.Indx2Units[--i];
        InsertNode(ptr + U2B(sz - k), k - 1);
      }
      InsertNode(ptr, i);
    }
  }

  std::uint8_t* AllocUnitsRare(unsigned indx) {
    if (GlueCount == 0) {
      GlueCount = 255;
      GlueFreeBlocks();
      if (FreeList[indx]) return RemoveNode(indx);
    }
    unsigned i = indx;
    do {
      if (++i == kNumIndexes) {
        GlueCount--;
        std::uint32_t bytes = U2B(T.Indx2Units[indx]);
        if (static_cast<std::uint32_t>(UnitsStart - Text) > bytes) return UnitsStart -= bytes;
        return nullptr;
      }
    } while (!FreeList[i]);
    std::uint8_t* p = RemoveNode(i);
    SplitBlock(p, i, indx);
    return p;
  }
  std::uint8_t* AllocUnits(unsigned nu) {
    unsigned indx = T.Units2Indx[nu - 1];
    if (FreeList[indx]) return RemoveNode(indx);
    std::uint8_t* p = LoUnit;
    std::uint32_t bytes = U2B(T.Indx2Units[indx]);
    if (static_cast<std::uint32_t>(HiUnit - LoUnit) >= bytes) {
      LoUnit += bytes;
      return p;
    }
    return AllocUnitsRare(indx);
  }
  std::uint8_t* AllocContext() {
    if (HiUnit != LoUnit) return HiUnit -= kUnitSize;
    if (FreeList[0]) return RemoveNode(0);
    return AllocUnitsRare(0);
  }
  std::uint8_t* ExpandUnits(std::uint8_t* oldPtr, unsigned oldNU) {
    unsigned i0 = T.Units2Indx[oldNU - 1];
    unsigned i1 = T.Units2Indx[oldNU];
    if (i0 == i1) return oldPtr;
    std::uint8_t* ptr = AllocUnits(oldNU + 1);
    if (ptr) {
      std::memcpy(ptr, oldPtr, U2B(oldNU));
      InsertNode(oldPtr, i0);
    }
    return ptr;
  }
  std::uint8_t* ShrinkUnits(std::uint8_t* oldPtr, unsigned oldNU, unsigned newNU) {
    unsigned i0 = T.Units2Indx[oldNU - 1];
    unsigned i1 = T.Units2Indx[newNU - 1];
    if (i0 == i1) return oldPtr;
    if (FreeList[i1]) {
      std::uint8_t* ptr = RemoveNode(i1);
      std::memcpy(ptr, oldPtr, U2B(newNU));
      InsertNode(oldPtr, i0);
      return ptr;
    }
    SplitBlock(oldPtr, i0, i1);
    return oldPtr;
  }

  // ---- model ----
  // A shorter context holds every symbol of the longer ones, so the context
  // an escape lands in has more symbols than were masked. Checked so that a
  // broken model fails cleanly instead of reading past a statistics array.
  void CheckEscapeTarget() const {
    if (MinContext->NumStats < NumMasked) throw PPMError("model corrupt: escape into a smaller context");
  }

  void RestartModel() {
    RestartCount++;
    std::memset(FreeList, 0, sizeof FreeList);
    Text = Base + kTextOffset;
    HiUnit = Text + Size;
    LoUnit = UnitsStart = HiUnit - Size / 8 / kUnitSize * 7 * kUnitSize;
    GlueCount = 0;

    OrderFall = MaxOrder;
    RunLength = InitRL = -static_cast<int>(std::min(MaxOrder, 12u)) - 1;
    PrevSuccess = 0;

    MinContext = MaxContext = reinterpret_cast<Context*>(HiUnit -= kUnitSize);
    MinContext->Suffix = 0;
    MinContext->NumStats = 256;
    MinContext->SummFreq = 256 + 1;
    FoundState = reinterpret_cast<State*>(LoUnit);
    MinContext->Stats = Ref(LoUnit);
    LoUnit += U2B(256 / 2);
    for (unsigned i = 0; i < 256; i++) {
      State& s = FoundState[i];
      s.Symbol = static_cast<std::uint8_t>(i);
      s.Freq = 1;
      s.SetSuccessor(0);
    }
    for (unsigned i = 0; i < 128; i++)
      for (unsigned k = 0; k < 8; k++)
        for (unsigned m = 0; m < 64; m += 8)
          BinSumm[i][k + m] = static_cast<std::uint16_t>(kBinScale - kInitBinEsc[k] / (i + 2));
    for (unsigned i = 0; i < 25; i++)
      for (unsigned k = 0; k < 16; k++) SEE2Cont[i][k].Init(5 * i + 10);
  }

  Context* CreateSuccessors(bool skip, State* p1) {
    std::uint8_t* const base = Base;
    Context* pc = MinContext;
    const std::uint8_t symbol = FoundState->Symbol;
    const std::uint32_t upBranch = FoundState->Successor();
    State* ps[kMaxO];
    unsigned numPs = 0;
    State* p = nullptr;
    if (!skip) {
      ps[numPs++] = FoundState;
      if (!pc->Suffix) goto NoLoop;
    }
    if (p1) {
      p = p1;
      pc = reinterpret_cast<Context*>(base + pc->Suffix);
      goto LoopEntry;
    }
    do {
      pc = reinterpret_cast<Context*>(base + pc->Suffix);
      // The next suffix's header loads while this context's states are searched.
      __builtin_prefetch(base + pc->Suffix);
      if (pc->NumStats != 1) {
        p = reinterpret_cast<State*>(base + pc->Stats);
        while (p->Symbol != symbol) p++;
      } else {
        p = OneState(pc);
      }
    LoopEntry:
      if (p->Successor() != upBranch) {
        pc = reinterpret_cast<Context*>(base + p->Successor());
        break;
      }
      if (numPs >= kMaxO) throw PPMError("model corrupt: context chain too deep");
      ps[numPs++] = p;
    } while (pc->Suffix);
  NoLoop:
    if (numPs == 0) return pc;

    State upState;
    upState.Symbol = base[upBranch];
    upState.SetSuccessor(upBranch + 1);
    if (pc->NumStats != 1) {
      State* s = reinterpret_cast<State*>(base + pc->Stats);
      while (s->Symbol != upState.Symbol) s++;
      unsigned cf = s->Freq - 1u;
      unsigned s0 = pc->SummFreq - pc->NumStats - cf;
      unsigned f;
      if (2 * cf <= s0) {
        f = 5 * cf > s0;
      } else {
        // s0 is never 0 here in a sound model; guard so corrupt state cannot trap.
        f = s0 ? (2 * cf + 3 * s0 - 1) / (2 * s0) : 0;
      }
      upState.Freq = static_cast<std::uint8_t>(1 + f);
    } else {
      upState.Freq = OneState(pc)->Freq;
    }
    do {
      Context* c = reinterpret_cast<Context*>(AllocContext());
      if (!c) return nullptr;
      c->NumStats = 1;
      *OneState(c) = upState;
      c->Suffix = Ref(pc);
      ps[--numPs]->SetSuccessor(Ref(c));
      pc = c;
    } while (numPs != 0);
    return pc;
  }

  void UpdateModel() {
    const State fs = *FoundState;
    State* p = nullptr;
    if (fs.Freq < kMaxFreq / 4 && MinContext->Suffix) {
      Context* pc = Ctx(MinContext->Suffix);
      if (pc->NumStats != 1) {
        p = Stats(pc);
        if (p->Symbol != fs.Symbol) {
          do {
            p++;
          } while (p->Symbol != fs.Symbol);
          if (p[0].Freq >= p[-1].Freq) {
            std::swap(p[0], p[-1]);
            p--;
          }
        }
        if (p->Freq < kMaxFreq - 9) {
          p->Freq = static_cast<std::uint8_t>(p->Freq + 2);
          pc->SummFreq = static_cast<std::uint16_t>(pc->SummFreq + 2);
        }
      } else {
        p = OneState(pc);
        p->Freq = static_cast<std::uint8_t>(p->Freq + (p->Freq < 32));
      }
    }

    if (OrderFall == 0) {
      MinContext = MaxContext = CreateSuccessors(true, p);
      if (!MinContext) return RestartModel();
      FoundState->SetSuccessor(Ref(MinContext));
      return;
    }

    *Text++ = fs.Symbol;
    std::uint32_t successor = Ref(Text);
    if (Text >= UnitsStart) return RestartModel();

    std::uint32_t fSuccessor = fs.Successor();
    if (fSuccessor) {
      if (fSuccessor <= successor) {
        Context* cs = CreateSuccessors(false, p);
        if (!cs) return RestartModel();
        fSuccessor = Ref(cs);
      }
      if (--OrderFall == 0) {
        successor = fSuccessor;
        Text -= (MaxContext != MinContext);
      }
    } else {
      FoundState->SetSuccessor(successor);
      fSuccessor = Ref(MinContext);
    }

    const unsigned ns = MinContext->NumStats;
    const unsigned s0 = MinContext->SummFreq - ns - (fs.Freq - 1u);
    for (Context* pc = MaxContext; pc != MinContext; pc = Ctx(pc->Suffix)) {
      unsigned ns1 = pc->NumStats;
      if (ns1 != 1) {
        if ((ns1 & 1) == 0) {
          std::uint8_t* stats = ExpandUnits(Base + pc->Stats, ns1 >> 1);
          if (!stats) return RestartModel();
          pc->Stats = Ref(stats);
        }
        pc->SummFreq = static_cast<std::uint16_t>(pc->SummFreq + (2 * ns1 < ns) +
                                                  2 * ((4 * ns1 <= ns) & (pc->SummFreq <= 8 * ns1)));
      } else {
        State* s = reinterpret_cast<State*>(AllocUnits(1));
        if (!s) return RestartModel();
        *s = *OneState(pc);
        pc->Stats = Ref(s);
        if (s->Freq < kMaxFreq / 4 - 1)
          s->Freq = static_cast<std::uint8_t>(s->Freq * 2);
        else
          s->Freq = kMaxFreq - 4;
        pc->SummFreq = static_cast<std::uint16_t>(s->Freq + InitEsc + (ns > 3));
      }
      unsigned cf = 2u * fs.Freq * (pc->SummFreq + 6u);
      unsigned sf = s0 + pc->SummFreq;
      if (cf < 6 * sf) {
        cf = 1u + (cf > sf) + (cf >= 4 * sf);
        pc->SummFreq = static_cast<std::uint16_t>(pc->SummFreq + 3);
      } else {
        cf = 4u + (cf >= 9 * sf) + (cf >= 12 * sf) + (cf >= 15 * sf);
        pc->SummFreq = static_cast<std::uint16_t>(pc->SummFreq + cf);
      }
      State* ns1State = Stats(pc) + ns1;
      ns1State->SetSuccessor(successor);
      ns1State->Symbol = fs.Symbol;
      ns1State->Freq = static_cast<std::uint8_t>(cf);
      pc->NumStats = static_cast<std::uint16_t>(ns1 + 1);
    }
    MaxContext = MinContext = Ctx(fSuccessor);
  }

  void NextContext() {
    const std::uint32_t successor = FoundState->Successor();
    if (OrderFall == 0 && Base + successor > Text) {
      MinContext = MaxContext = Ctx(successor);
    } else {
      UpdateModel();
    }
  }

  void Rescale() {
    Context* mc = MinContext;
    const unsigned oldNS = mc->NumStats;
    State* stats = Stats(mc);
    State* p = FoundState;
    for (; p != stats; p--) std::swap(p[0], p[-1]);
    stats->Freq = static_cast<std::uint8_t>(stats->Freq + 4);
    mc->SummFreq = static_cast<std::uint16_t>(mc->SummFreq + 4);
    int escFreq = mc->SummFreq - p->Freq;
    const unsigned adder = OrderFall != 0;
    p->Freq = static_cast<std::uint8_t>((p->Freq + adder) >> 1);
    unsigned summ = p->Freq;
    unsigned i = oldNS - 1;
    do {
      escFreq -= (++p)->Freq;
      p->Freq = static_cast<std::uint8_t>((p->Freq + adder) >> 1);
      summ += p->Freq;
      if (p[0].Freq > p[-1].Freq) {
        State tmp = *p;
        State* p1 = p;
        do {
          p1[0] = p1[-1];
        } while (--p1 != stats && tmp.Freq > p1[-1].Freq);
        *p1 = tmp;
      }
    } while (--i);
    if (p->Freq == 0) {
      unsigned zeros = 0;
      do {
        zeros++;
      } while ((--p)->Freq == 0);
      escFreq += static_cast<int>(zeros);
      mc->NumStats = static_cast<std::uint16_t>(mc->NumStats - zeros);
      if (mc->NumStats == 1) {
        State tmp = *stats;
        do {
          tmp.Freq = static_cast<std::uint8_t>(tmp.Freq - (tmp.Freq >> 1));
          escFreq >>= 1;
        } while (escFreq > 1);
        InsertNode(reinterpret_cast<std::uint8_t*>(stats), T.Units2Indx[((oldNS + 1) >> 1) - 1]);
        *(FoundState = OneState(mc)) = tmp;
        return;
      }
    }
    escFreq -= escFreq >> 1;
    mc->SummFreq = static_cast<std::uint16_t>(summ + static_cast<unsigned>(escFreq));
    const unsigned n0 = (oldNS + 1) >> 1;
    const unsigned n1 = (mc->NumStats + 1u) >> 1;
    if (n0 != n1) mc->Stats = Ref(ShrinkUnits(reinterpret_cast<std::uint8_t*>(stats), n0, n1));
    FoundState = Stats(mc);
  }

  See2Context* MakeEscFreq2(unsigned diff) {
    Context* mc = MinContext;
    if (mc->NumStats != 256 && mc->Suffix) {
      const int suffixExtra = int{Ctx(mc->Suffix)->NumStats} - int{mc->NumStats};
      See2Context* see = SEE2Cont[T.NS2Indx[diff - 1]] + (static_cast<int>(diff) < suffixExtra) +
                         2 * (mc->SummFreq < 11 * mc->NumStats) + 4 * (NumMasked > diff) + HiBitsFlag;
      Scale = see->Mean();
      return see;
    }
    Scale = 1;
    return &DummySEE2Cont;
  }

  std::uint16_t& BinSummFor(State& rs) {
    if (!MinContext->Suffix) throw PPMError("model corrupt: one-symbol root context");
    const Context* suffix = Ctx(MinContext->Suffix);
    // Updating the model after this symbol looks the symbol up in the
    // suffix's states, which are seldom in cache. (For a one-state suffix
    // the field holds that state's successor: a harmless address to fetch.)
    __builtin_prefetch(Base + suffix->Stats);
    HiBitsFlag = T.HB2Flag[FoundState->Symbol];
    return BinSumm[rs.Freq - 1u][PrevSuccess + T.NS2BSIndx[suffix->NumStats - 1u] + HiBitsFlag +
                                 2u * T.HB2Flag[rs.Symbol] + ((static_cast<unsigned>(RunLength >> 26)) & 0x20u)];
  }
  void BinSuccess(State& rs, std::uint16_t& bs) {
    FoundState = &rs;
    rs.Freq = static_cast<std::uint8_t>(rs.Freq + (rs.Freq < 128));
    LowCount = 0;
    HighCount = bs;
    bs = static_cast<std::uint16_t>(bs + kInterval - ((bs + 32u) >> 7));
    PrevSuccess = 1;
    RunLength++;
  }
  void BinEscape(State& rs, std::uint16_t& bs) {
    LowCount = bs;
    bs = static_cast<std::uint16_t>(bs - ((bs + 32u) >> 7));
    HighCount = kBinScale;
    InitEsc = kExpEscape[bs >> 10];
    NumMasked = 1;
    UnmaskAll();
    CharMask[rs.Symbol] = kMasked;
    PrevSuccess = 0;
    FoundState = nullptr;
  }
  void Update1(State* p) {
    FoundState = p;
    p->Freq = static_cast<std::uint8_t>(p->Freq + 4);
    MinContext->SummFreq = static_cast<std::uint16_t>(MinContext->SummFreq + 4);
    if (p[0].Freq > p[-1].Freq) {
      std::swap(p[0], p[-1]);
      FoundState = --p;
      if (p->Freq > kMaxFreq) Rescale();
    }
  }
  void FirstSymbolFound(State* p) {
    HighCount = p->Freq;
    PrevSuccess = 2 * HighCount > Scale;
    RunLength += static_cast<int>(PrevSuccess);
    FoundState = p;
    p->Freq = static_cast<std::uint8_t>(p->Freq + 4);
    MinContext->SummFreq = static_cast<std::uint16_t>(MinContext->SummFreq + 4);
    if (p->Freq > kMaxFreq) Rescale();
    LowCount = 0;
  }
  void Update2(State* p) {
    FoundState = p;
    p->Freq = static_cast<std::uint8_t>(p->Freq + 4);
    MinContext->SummFreq = static_cast<std::uint16_t>(MinContext->SummFreq + 4);
    if (p->Freq > kMaxFreq) Rescale();
    RunLength = InitRL;
  }
  static constexpr std::uint8_t kMasked = 0;
  void UnmaskAll() { std::memset(CharMask, 0xFF, sizeof CharMask); }

  void MaskAllAndEscape(State* last) {
    HiBitsFlag = T.HB2Flag[FoundState->Symbol];
    unsigned i = MinContext->NumStats;
    NumMasked = i;
    FoundState = nullptr;
    State* p = last;
    UnmaskAll();
    CharMask[p->Symbol] = kMasked;
    while (--i) CharMask[(--p)->Symbol] = kMasked;
    HighCount = Scale;
  }

  // ---- encoder side ----
  void EncodeBinSymbol(int symbol) {
    State& rs = *OneState(MinContext);
    std::uint16_t& bs = BinSummFor(rs);
    if (rs.Symbol == symbol)
      BinSuccess(rs, bs);
    else
      BinEscape(rs, bs);
  }
  void EncodeSymbol1(int symbol) {
    Scale = MinContext->SummFreq;
    State* p = Stats(MinContext);
    if (p->Symbol == symbol) return FirstSymbolFound(p);
    PrevSuccess = 0;
    unsigned loCnt = p->Freq;
    unsigned i = MinContext->NumStats - 1u;
    while ((++p)->Symbol != symbol) {
      loCnt += p->Freq;
      if (--i == 0) {
        LowCount = loCnt;
        MaskAllAndEscape(p);
        return;
      }
    }
    LowCount = loCnt;
    HighCount = loCnt + p->Freq;
    Update1(p);
  }
  // The states of an escape context are walked without a branch on the
  // mask: which states a longer context masked follows no pattern a branch
  // predictor could learn, and a mispredicted branch per state cost more than
  // the walk itself. A masked state's frequency is and-ed with a zero mask.
  void EncodeSymbol2(int symbol) {
    See2Context* see = MakeEscFreq2(MinContext->NumStats - NumMasked);
    State* const stats = Stats(MinContext);
    State* const end = stats + MinContext->NumStats;
    State* found = nullptr;
    unsigned below = 0, hiCnt = 0;
    for (State* p = stats; p != end; ++p) {
      // The symbol is never among the masked ones: a longer context would have coded it.
      if (p->Symbol == symbol) {
        found = p;
        below = hiCnt;
      }
      hiCnt += p->Freq & CharMask[p->Symbol];
    }
    Scale += hiCnt;
    if (found != nullptr) {
      LowCount = below;
      HighCount = below + found->Freq;
      see->Update();
      Update2(found);
      return;
    }
    // An escape masks every symbol here for the shorter contexts.
    for (State* p = stats; p != end; ++p) CharMask[p->Symbol] = kMasked;
    LowCount = hiCnt;
    HighCount = Scale;
    see->Summ = static_cast<std::uint16_t>(see->Summ + Scale);
    NumMasked = MinContext->NumStats;
  }

  // ---- decoder side ----
  void DecodeBinSymbol(std::uint32_t count) {
    State& rs = *OneState(MinContext);
    std::uint16_t& bs = BinSummFor(rs);
    if (count < bs)
      BinSuccess(rs, bs);
    else
      BinEscape(rs, bs);
  }
  void DecodeSymbol1(std::uint32_t count) {
    Scale = MinContext->SummFreq;
    State* p = Stats(MinContext);
    unsigned hiCnt = p->Freq;
    if (count < hiCnt) return FirstSymbolFound(p);
    PrevSuccess = 0;
    unsigned i = MinContext->NumStats - 1u;
    while ((hiCnt += (++p)->Freq) <= count) {
      if (--i == 0) {
        LowCount = hiCnt;
        MaskAllAndEscape(p);
        return;
      }
    }
    LowCount = hiCnt - p->Freq;
    HighCount = hiCnt;
    Update1(p);
  }
  void DecodeSymbol2(RangeDecoder& rc) {
    See2Context* see = MakeEscFreq2(MinContext->NumStats - NumMasked);
    State* const stats = Stats(MinContext);
    State* const end = stats + MinContext->NumStats;
    // As in EncodeSymbol2: a masked state adds nothing.
    unsigned hiCnt = 0;
    for (State* p = stats; p != end; ++p) hiCnt += p->Freq & CharMask[p->Symbol];
    Scale += hiCnt;
    const std::uint32_t count = rc.GetCount(Scale);
    if (count < hiCnt) {
      // The unmasked frequencies add up to more than count, so the walk
      // stops inside the context, and on an unmasked state: a masked one
      // leaves the sum where it was.
      State* p = stats;
      unsigned sum = p->Freq & CharMask[p->Symbol];
      while (sum <= count) {
        ++p;
        sum += p->Freq & CharMask[p->Symbol];
      }
      LowCount = sum - p->Freq;
      HighCount = sum;
      see->Update();
      Update2(p);
    } else {
      LowCount = hiCnt;
      HighCount = Scale;
      for (State* p = stats; p != end; ++p) CharMask[p->Symbol] = kMasked;
      see->Summ = static_cast<std::uint16_t>(see->Summ + Scale);
      NumMasked = MinContext->NumStats;
    }
  }

  // A copy beside the model's other state: the tables are read for every
  // symbol and need no reference to follow.
  const StaticTables T;
  ModelHeap Heap;
  std::uint8_t* Base = nullptr;
  const unsigned MaxOrder;
  const std::uint32_t Size;

  std::uint8_t* Text = nullptr;
  std::uint8_t* UnitsStart = nullptr;
  std::uint8_t* LoUnit = nullptr;
  std::uint8_t* HiUnit = nullptr;
  unsigned GlueCount = 0;
  std::uint64_t RestartCount = 0;
  std::uint32_t FreeList[kNumIndexes] = {};

  Context* MinContext = nullptr;
  Context* MaxContext = nullptr;
  State* FoundState = nullptr;
  unsigned OrderFall = 0;
  unsigned InitEsc = 0;
  unsigned PrevSuccess = 0;
  unsigned HiBitsFlag = 0;
  unsigned NumMasked = 0;
  int RunLength = 0;
  int InitRL = 0;
  // For the symbol being coded once it escaped: kMasked for the symbols the
  // contexts left behind offered, all bits set for the others, so that
  // and-ing a frequency with it drops the masked ones.
  std::uint8_t CharMask[256] = {};

  // The interval of the event just modelled, handed to the coder.
  std::uint32_t LowCount = 0;
  std::uint32_t HighCount = 0;
  std::uint32_t Scale = 0;

  See2Context SEE2Cont[25][16] = {};
  See2Context DummySEE2Cont{0, kPeriodBits, 64};
  std::uint16_t BinSumm[128][64] = {};
};

void CheckParameters(PPMParameters params) {
  if (params.Order < kMinOrder || params.Order > kMaxOrder)
    throw PPMError("model order " + std::to_string(params.Order) + " outside 2 .. 16");
  if (params.MemoryMB < kMinMemoryMB || params.MemoryMB > kMaxMemoryMB)
    throw PPMError("model memory " + std::to_string(params.MemoryMB) + " MB outside 1 .. 256");
}

}  // namespace

PPMParameters PPMParametersForMode(int mode) {
  static constexpr PPMParameters kByMode[9] = {{2, 2},  {3, 3},   {4, 7},    {5, 16},  {7, 22},
                                               {8, 25}, {10, 40}, {13, 100}, {16, 100}};
  return kByMode[std::clamp(mode, 1, 9) - 1];
}

std::uint32_t PPMHeaderWord(PPMParameters params) {
  CheckParameters(params);
  return (static_cast<std::uint32_t>(params.MemoryMB - 1) << 4) | static_cast<std::uint32_t>(params.Order - 1) |
         (kVariantH << 12);
}

PPMParameters DecodePPMHeaderWord(std::uint32_t word) {
  const std::uint32_t variant = (word >> 12) & 0xF;
  char text[128];
  if (word >> 16 != 0) {
    std::snprintf(text, sizeof text, "header word 0x%08X has bits set above the variant field", word);
    throw PPMError(text);
  }
  if (variant != kVariantH) {
    std::snprintf(text, sizeof text, "header word 0x%08X names PPMd variant %c; only variant H can be read", word,
                  static_cast<char>('A' + variant));
    throw PPMError(text);
  }
  PPMParameters params{static_cast<int>(word & 0xF) + 1, static_cast<int>((word >> 4) & 0xFF) + 1};
  CheckParameters(params);
  return params;
}

namespace {

template <class Coder>
void EncodeWith(std::span<const std::uint8_t> input, PPMParameters params, std::vector<std::uint8_t>& out,
                PPMStatistics* statistics) {
  CheckParameters(params);
  Model model(static_cast<unsigned>(params.Order), static_cast<std::uint32_t>(params.MemoryMB) << 20, input.size());
  Coder rc(out);
  for (std::uint8_t b : input) model.Encode(rc, b);
  model.Encode(rc, -1);
  rc.Flush();
  if (statistics) statistics->Restarts = model.Restarts();
}

}  // namespace

void PPMEncode(std::span<const std::uint8_t> input, PPMParameters params, std::vector<std::uint8_t>& out,
               PPMStatistics* statistics) {
  EncodeWith<RangeEncoder>(input, params, out, statistics);
}

void PPMEncodeCarryCoder(std::span<const std::uint8_t> input, PPMParameters params, std::vector<std::uint8_t>& out,
                         PPMStatistics* statistics) {
  EncodeWith<CarryRangeEncoder>(input, params, out, statistics);
}

void PPMDecode(std::span<const std::uint8_t> input, PPMParameters params, std::size_t count,
               std::vector<std::uint8_t>& out) {
  CheckParameters(params);
  if (input.size() < 4) throw PPMError("corrupt data: shorter than the coder's start");
  Model model(static_cast<unsigned>(params.Order), static_cast<std::uint32_t>(params.MemoryMB) << 20, count);
  RangeDecoder rc(input);
  out.reserve(out.size() + std::min<std::size_t>(count, std::size_t{1} << 20));
  for (std::size_t i = 0; i < count; i++) {
    const int symbol = model.Decode(rc);
    if (symbol < 0) throw PPMError("corrupt data: end mark before the expected size");
    out.push_back(static_cast<std::uint8_t>(symbol));
  }
  // Every stream ends with the end mark: anything else here means the data
  // goes on, and stopping would hand back a silently truncated value.
  if (model.Decode(rc) >= 0) throw PPMError(KDXDetailText(KDXDetail::DataLongerThanExpected, {std::to_string(count)}));
}

}  // namespace kdx::ppmd
