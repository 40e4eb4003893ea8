#pragma once
// Replaying a traced run up to any point: what a file holds when the
// process or the machine stopped after a given number of its writes,
// size changes and flushes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "platform/os/FaultEnv.h"

namespace kdx::testing {

struct Op {
  // 'W' write, 'S' size change, 'F' flush, 'Y' flush of the folder (`file`
  // is the folder), 'C' created, 'X' deleted, 'R' renamed (to `bytes`)
  char kind;
  std::int64_t position = 0;
  std::vector<std::uint8_t> bytes;
  std::string file;
};

// What stays on disk when the run stops after `done` operations.
enum class Loss {
  None,          // the process died; every completed write is in the file
  Unflushed,     // the machine died; nothing after the last flush survived
  SomeUnflushed  // the machine died; a random part of each later write did
};

// Records the completed operations on `path` (and on the other `paths`)
// through `env` while alive, in the order they completed.
class OpRecorder {
 public:
  OpRecorder(kavel::os::FaultEnv& env, std::string path, std::vector<std::string> paths = {})
      : env_(env), paths_(std::move(paths)) {
    paths_.push_back(std::move(path));
    env_.SetObserver([this](kavel::os::FaultEnv::Op kind, const std::string& file, std::int64_t position,
                            std::span<const std::uint8_t> bytes) {
      const bool ours = std::find(paths_.begin(), paths_.end(), file) != paths_.end();
      const bool ourFolder =
          kind == kavel::os::FaultEnv::Op::SyncFolder &&
          std::any_of(paths_.begin(), paths_.end(), [&](const std::string& p) { return kavel::os::FolderOf(p) == file; });
      if (!ours && !ourFolder) return;
      static constexpr char kKinds[] = {'W', 'F', 'S', 'Y', 'C', 'X', 'R'};
      static_assert(sizeof kKinds == kavel::os::FaultEnv::kOpCount);
      Ops.push_back(Op{kKinds[static_cast<int>(kind)], position, {bytes.begin(), bytes.end()}, file});
    });
  }
  ~OpRecorder() { env_.SetObserver(nullptr); }
  OpRecorder(const OpRecorder&) = delete;
  OpRecorder& operator=(const OpRecorder&) = delete;
  std::vector<Op> Ops;

 private:
  kavel::os::FaultEnv& env_;
  std::vector<std::string> paths_;
};

// What `file` holds when the run stops after the first `done` operations
// (of every file). A flush makes only its own file's writes durable; with
// `file` empty every operation counts as the file's.
inline std::vector<std::uint8_t> Image(const std::vector<std::uint8_t>& base, const std::vector<Op>& all,
                                       std::size_t done, Loss loss, std::mt19937& rng, const std::string& file = {}) {
  std::vector<Op> ops;
  for (std::size_t i = 0; i < done && i < all.size(); ++i)
    if (file.empty() || all[i].file == file) ops.push_back(all[i]);
  done = ops.size();
  std::size_t durable = done;
  if (loss != Loss::None) {
    durable = 0;
    for (std::size_t i = 0; i < done; ++i)
      if (ops[i].kind == 'F') durable = i + 1;
  }
  std::vector<std::uint8_t> image = base;
  auto apply = [&](const Op& op, std::size_t from, std::size_t to) {
    if (op.kind == 'S') {
      image.resize(static_cast<std::size_t>(op.position), 0);
      return;
    }
    if (op.kind == 'C') image.clear();
    if (op.kind != 'W') return;
    const auto at = static_cast<std::size_t>(op.position);
    if (image.size() < at + op.bytes.size()) image.resize(at + op.bytes.size(), 0);
    std::copy(op.bytes.begin() + static_cast<std::ptrdiff_t>(from), op.bytes.begin() + static_cast<std::ptrdiff_t>(to),
              image.begin() + static_cast<std::ptrdiff_t>(at + from));
  };
  for (std::size_t i = 0; i < durable; ++i) apply(ops[i], 0, ops[i].bytes.size());
  if (loss == Loss::SomeUnflushed) {
    // Each later write lands whole, not at all, or torn at a sector edge.
    for (std::size_t i = durable; i < done; ++i) {
      const std::size_t n = ops[i].bytes.size();
      switch (rng() % 3) {
        case 0: apply(ops[i], 0, n); break;
        case 1: break;
        default: apply(ops[i], 0, std::min<std::size_t>(n, 512 * (1 + rng() % 4))); break;
      }
    }
  }
  return image;
}

// Whether `file` has a name when the run stops after the first `done`
// operations: its creations and deletions count only once a flush of its
// folder covered them, unless the process alone died; after a power cut
// with `Loss::SomeUnflushed` a random part of the later ones (in order, as
// a file system's journal keeps them) landed too.
inline bool Present(const std::vector<Op>& all, std::size_t done, Loss loss, std::mt19937& rng,
                    const std::string& file, bool existedBefore) {
  std::vector<bool> changes;  // presence after each name change of the file
  std::size_t durable = 0;    // name changes a folder flush covered
  const std::string folder = kavel::os::FolderOf(file);
  for (std::size_t i = 0; i < done && i < all.size(); ++i) {
    const Op& op = all[i];
    if (op.kind == 'Y' && op.file == folder) durable = changes.size();
    if (op.kind == 'C' && op.file == file) changes.push_back(true);
    if (op.kind == 'X' && op.file == file) changes.push_back(false);
    if (op.kind == 'R' && op.file == file) changes.push_back(false);
    if (op.kind == 'R' && std::string(op.bytes.begin(), op.bytes.end()) == file) changes.push_back(true);
  }
  std::size_t landed = changes.size();
  if (loss == Loss::Unflushed) landed = durable;
  if (loss == Loss::SomeUnflushed) landed = durable + rng() % (changes.size() - durable + 1);
  return landed == 0 ? existedBefore : changes[landed - 1];
}

}  // namespace kdx::testing
