#pragma once
// PPM with information inheritance, binary-context and secondary escape
// estimation, a sub-allocator of 12-byte units that restarts the model when
// its memory runs out, and Subbotin's carry-less range coder.
//
// The model is PPMd variant H's, event for event: a test drives it with the
// 7-Zip container's coder and requires output identical to python3-ppmd's
// variant H, through model restarts, and another has unar decode our stored
// stream framed as a variant-H PPMd file. So the header word says H, and a
// word naming another variant (whose model differs) is refused by name
// instead of being decoded into wrong bytes.
//
// The coded stream has no framing of its own: an end mark (an escape out of
// the root context) after the last symbol and a 4-byte coder flush.
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

namespace kdx::ppmd {

inline constexpr int kMinOrder = 2;
inline constexpr int kMaxOrder = 16;  // the header word keeps order - 1 in 4 bits
inline constexpr int kMinMemoryMB = 1;
inline constexpr int kMaxMemoryMB = 256;  // and memory - 1 in 8 bits
// The variant field of the engine's header word: the letter less 'A'.
inline constexpr std::uint32_t kVariantH = 'H' - 'A';

// Raised for corrupt input, a bad header word, or a model failure. The
// message says which; callers turn it into their own error.
class PPMError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct PPMParameters {
  int Order = 0;
  int MemoryMB = 0;
  bool operator==(const PPMParameters&) const = default;
};

// The model order and memory of a compression mode; modes outside 1 .. 9 are
// clamped into it.
PPMParameters PPMParametersForMode(int mode);

// (memory MB - 1) shl 4 or (order - 1) or (variant shl 12).
std::uint32_t PPMHeaderWord(PPMParameters params);
// Checks the variant letter (H only), order and memory ranges and that no
// other bit is set; throws PPMError naming what is wrong.
PPMParameters DecodePPMHeaderWord(std::uint32_t word);

// What a run did to its model, for tuning and for tests that must know the
// model memory really ran out.
struct PPMStatistics {
  std::uint64_t Restarts = 0;
};

// Appends the coded stream of `input` (end mark and flush included) to `out`.
// Throws std::bad_alloc when the model memory cannot be had.
void PPMEncode(std::span<const std::uint8_t> input, PPMParameters params, std::vector<std::uint8_t>& out,
               PPMStatistics* statistics = nullptr);

// The same model driving the carry-propagating range coder of the 7-Zip
// container format instead of the carry-less one. Nothing stores this form;
// it lets a test compare the model symbol for symbol with a PPMd
// implementation that exists only with that coder.
void PPMEncodeCarryCoder(std::span<const std::uint8_t> input, PPMParameters params, std::vector<std::uint8_t>& out,
                         PPMStatistics* statistics = nullptr);

// Appends exactly `count` decoded bytes to `out`, growing it as bytes come so
// that a wrong count on a short stream fails before it costs memory. Never reads outside `input`, never loops
// without bound: every step either yields a byte or escapes to a shorter
// context. Throws PPMError on corrupt input: a coder state no encoder can
// reach, an end mark before out.size() bytes, or input exhausted too far.
void PPMDecode(std::span<const std::uint8_t> input, PPMParameters params, std::size_t count,
               std::vector<std::uint8_t>& out);

}  // namespace kdx::ppmd
