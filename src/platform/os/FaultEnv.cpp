#include "platform/os/FaultEnv.h"

#include <algorithm>

#include "platform/os/ForwardingFile.h"
#include "platform/os/OsError.h"

namespace kavel::os {

namespace {

constexpr std::int64_t kSector = 512;

std::vector<std::uint8_t> WholeFile(const EnvFile& file) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(file.Size()));
  if (!bytes.empty()) bytes.resize(file.ReadAtMost(0, bytes.data(), bytes.size()));
  return bytes;
}

// Only the calls that change the file can fail; reads and locks pass.
class FaultFile final : public ForwardingFile<EnvFile> {
 public:
  FaultFile(FaultEnv& env, std::unique_ptr<EnvFile> file) : ForwardingFile(std::move(file)), env_(env) {}

  void WriteAt(std::int64_t offset, const void* buffer, std::size_t count) override {
    const auto decision = env_.Next(FaultEnv::Op::Write);
    if (decision.tear) {
      const std::int64_t edge = (offset / kSector + 1) * kSector;
      const auto kept =
          static_cast<std::size_t>(std::min<std::int64_t>(edge - offset, static_cast<std::int64_t>(count)));
      target().WriteAt(offset, buffer, kept);
      throw OsError(EIO, "write", Path(), "torn at a sector edge (injected)");
    }
    if (decision.fail) throw OsError(decision.error, "write", Path(), "injected");
    target().WriteAt(offset, buffer, count);
    env_.Completed(FaultEnv::Op::Write, target(), offset, {static_cast<const std::uint8_t*>(buffer), count});
  }
  void Flush() override {
    const auto decision = env_.Next(FaultEnv::Op::Flush);
    if (decision.fail) throw OsError(decision.error, "flush", Path(), "injected");
    target().Flush();
    env_.Completed(FaultEnv::Op::Flush, target(), 0, {});
  }
  void Truncate(std::int64_t size) override {
    const auto decision = env_.Next(FaultEnv::Op::Truncate);
    if (decision.fail) throw OsError(decision.error, "truncate", Path(), "injected");
    target().Truncate(size);
    env_.Completed(FaultEnv::Op::Truncate, target(), size, {});
  }

 private:
  FaultEnv& env_;
};

}  // namespace

FaultEnv::FaultEnv(Env& target) : target_(target) {}
FaultEnv::~FaultEnv() = default;

std::unique_ptr<EnvFile> FaultEnv::Open(const std::string& path, Access access, Share share, Disposition disposition) {
  auto file = target_.Open(path, access, share, disposition);
  Remember(path, *file);
  return std::make_unique<FaultFile>(*this, std::move(file));
}

void FaultEnv::DeleteFile(const std::string& path) {
  target_.DeleteFile(path);
  std::lock_guard lock(mutex_);
  durable_.erase(path);
}

void FaultEnv::Remember(const std::string& path, EnvFile& file) {
  {
    std::lock_guard lock(mutex_);
    if (durable_.count(path) != 0) return;
  }
  auto bytes = WholeFile(file);
  std::lock_guard lock(mutex_);
  durable_.emplace(path, std::move(bytes));
}

void FaultEnv::FailNth(Op op, std::int64_t n, int error) {
  std::lock_guard lock(mutex_);
  armed_ = true;
  fired_ = false;
  tear_ = false;
  sticky_ = false;
  op_ = op;
  remaining_ = n;
  error_ = error;
}

void FaultEnv::FailFrom(Op op, std::int64_t n, int error) {
  FailNth(op, n, error);
  std::lock_guard lock(mutex_);
  sticky_ = true;
}

void FaultEnv::TearNthWrite(std::int64_t n) {
  FailFrom(Op::Write, n, EIO);
  std::lock_guard lock(mutex_);
  tear_ = true;
}

void FaultEnv::Disarm() {
  std::lock_guard lock(mutex_);
  armed_ = false;
}

bool FaultEnv::Fired() const {
  std::lock_guard lock(mutex_);
  return fired_;
}

std::int64_t FaultEnv::Count(Op op) const {
  std::lock_guard lock(mutex_);
  return counts_[static_cast<int>(op)];
}

FaultEnv::Decision FaultEnv::Next(Op op) {
  std::lock_guard lock(mutex_);
  ++counts_[static_cast<int>(op)];
  if (!armed_ || op != op_ || --remaining_ > 0) return {};
  armed_ = sticky_;
  fired_ = true;
  const bool tear = tear_;
  tear_ = false;  // the device is gone after the torn write: later ones just fail
  return {true, tear, error_};
}

void FaultEnv::Completed(Op op, EnvFile& file, std::int64_t position, std::span<const std::uint8_t> bytes) {
  if (op == Op::Flush) {
    auto image = WholeFile(file);
    std::lock_guard lock(mutex_);
    durable_[file.Path()] = std::move(image);
  }
  Observer observer;
  {
    std::lock_guard lock(mutex_);
    observer = observer_;
  }
  if (observer) observer(op, file.Path(), position, bytes);
}

void FaultEnv::SetObserver(Observer observer) {
  std::lock_guard lock(mutex_);
  observer_ = std::move(observer);
}

void FaultEnv::DropUnflushed() {
  std::map<std::string, std::vector<std::uint8_t>> images;
  {
    std::lock_guard lock(mutex_);
    images = durable_;
  }
  for (const auto& [path, bytes] : images) {
    if (!target_.FileExists(path)) continue;
    auto file = target_.Open(path, Access::ReadWrite, Share::DenyNone, Disposition::OpenExisting);
    file->Truncate(static_cast<std::int64_t>(bytes.size()));
    if (!bytes.empty()) file->WriteAt(0, bytes.data(), bytes.size());
    file->Close();
  }
}

}  // namespace kavel::os
