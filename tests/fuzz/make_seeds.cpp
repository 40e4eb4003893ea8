// Writes seed inputs for the fuzz targets of the rollback journal, the PPM
// decoder and the BLOB reader, made by the engine itself: valid inputs of
// each kind, then copies cut short and with a bit flipped, so that a corpus
// run gets past the first checks into the paths that decode real data.
//
//   fuzz_seeds CORPUS_FOLDER
//
// writes into CORPUS_FOLDER/fuzz_journal, fuzz_ppm_decode and
// fuzz_blob_reader (existing files of the same name are replaced). The
// journals differ from run to run (each commit draws its salt).
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "db/core/KDXStream.h"
#include "db/storage/KDXCompressedStream.h"
#include "db/storage/KDXCompression.h"
#include "db/storage/KDXDiskEngine.h"
#include "db/storage/KDXInternalFile.h"
#include "db/storage/KDXJournal.h"
#include "db/storage/KDXPPM.h"
#include "db/storage/KDXPage.h"
#include "platform/os/FaultEnv.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void Save(const std::filesystem::path& folder, const std::string& name, const Bytes& bytes) {
  std::filesystem::create_directories(folder);
  std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + (folder / name).string());
}

// The input, and copies that lose its last byte, its second half, or have
// one bit flipped at a third and at two thirds of it (past any prefix of
// `keep` bytes a target rewrites anyway).
void SaveWithVariants(const std::filesystem::path& folder, const std::string& name, const Bytes& bytes,
                      std::size_t keep = 0) {
  Save(folder, name, bytes);
  if (bytes.size() <= keep + 2) return;
  Save(folder, name + "-cut-last-byte", Bytes(bytes.begin(), bytes.end() - 1));
  Save(folder, name + "-cut-half", Bytes(bytes.begin(), bytes.begin() + static_cast<long>(keep + (bytes.size() - keep) / 2)));
  for (const std::size_t third : {std::size_t{1}, std::size_t{2}}) {
    Bytes flipped = bytes;
    flipped[keep + (bytes.size() - keep) * third / 3] ^= 0x10;
    Save(folder, name + "-flip-" + std::to_string(third) + "-3", flipped);
  }
}

// Text-like bytes with some noise: compressible, not trivially.
Bytes Sample(std::size_t size, std::uint32_t seed) {
  Bytes v(size);
  std::uint32_t x = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    static constexpr char kText[] = "the loan ledger keeps every installment ";
    v[i] = i % 50 < 40 ? static_cast<std::uint8_t>(kText[i % 40]) : static_cast<std::uint8_t>(x >> 16);
  }
  return v;
}

// fuzz_ppm_decode: [0] mode - 1 (high bit: the header word is in the data),
// [1,3) the size, then the coded stream.
void PpmSeeds(const std::filesystem::path& folder) {
  for (const int mode : {1, 2, 4}) {
    for (const std::size_t size : {std::size_t{1}, std::size_t{300}, std::size_t{6000}}) {
      const Bytes input = Sample(size, static_cast<std::uint32_t>(mode));
      Bytes coded;
      std::string error;
      if (!kdx::KDXCompressToVector(kdx::acaPPM, static_cast<std::uint8_t>(mode), input, coded, &error))
        throw std::runtime_error("PPM: " + error);
      const std::uint32_t word = kdx::ppmd::PPMHeaderWord(kdx::ppmd::PPMParametersForMode(mode));
      if (coded.size() < 4 || kdx::LoadU32(coded.data()) != word)
        throw std::runtime_error("PPM output does not start with its header word");
      const auto m = static_cast<std::uint8_t>(mode - 1);
      const auto lo = static_cast<std::uint8_t>(size), hi = static_cast<std::uint8_t>(size >> 8);
      Bytes withWord = {static_cast<std::uint8_t>(0x80 | m), lo, hi};
      withWord.insert(withWord.end(), coded.begin(), coded.end());
      Bytes plain = {m, lo, hi};
      plain.insert(plain.end(), coded.begin() + 4, coded.end());
      const std::string name = "mode" + std::to_string(mode) + "-" + std::to_string(size);
      SaveWithVariants(folder, name, plain, 3);
      Save(folder, name + "-header-word", withWord);
      // The size asked for one more and one less than what was coded.
      Bytes longer = plain, shorter = plain;
      longer[1] = static_cast<std::uint8_t>(size + 1);
      longer[2] = static_cast<std::uint8_t>((size + 1) >> 8);
      shorter[1] = static_cast<std::uint8_t>(size - 1);
      shorter[2] = static_cast<std::uint8_t>((size - 1) >> 8);
      Save(folder, name + "-size-plus-1", longer);
      if (size > 1) Save(folder, name + "-size-minus-1", shorter);
    }
  }
}

// fuzz_blob_reader: the 32-byte descriptor, then the stream's bytes.
void BlobSeeds(const std::filesystem::path& folder) {
  struct Kind {
    const char* name;
    kdx::TKDXCompressionAlgorithm algorithm;
    std::uint8_t mode;
  };
  for (const Kind& k : {Kind{"none", kdx::acaNone, 0}, Kind{"zlib", kdx::acaZLIB, 5}, Kind{"bzip", kdx::acaBZIP, 9},
                        Kind{"ppm", kdx::acaPPM, 2}}) {
    for (const std::size_t size : {std::size_t{700}, std::size_t{5000}}) {
      kdx::TKDXMemoryStream under;
      kdx::TKDXBLOBDescriptor d;
      d.BlockSize = 2048;  // 5000 bytes make three blocks
      d.CompressionAlgorithm = k.algorithm;
      d.CompressionMode = k.mode;
      {
        kdx::TKDXCompressedBLOBStream s(under, d, true);
        const Bytes value = Sample(size, 7);
        s.WriteBuffer(value.data(), value.size());
        d = s.BLOBDescriptor();
      }
      Bytes seed(kdx::TKDXBLOBDescriptor::kSize);
      d.EncodeTo(std::span<std::uint8_t, kdx::TKDXBLOBDescriptor::kSize>(seed.data(), seed.size()));
      const Bytes stream = under.Bytes();
      seed.insert(seed.end(), stream.begin(), stream.end());
      SaveWithVariants(folder, std::string(k.name) + "-" + std::to_string(size), seed, kdx::TKDXBLOBDescriptor::kSize);
    }
  }
}

// fuzz_journal: journals of durable commits on the database the target
// starts from (8 pages of 4096 bytes), caught as the engine writes them.
void JournalSeeds(const std::filesystem::path& folder) {
  const std::string path = "/fuzz/db.kdx";
  const std::string journalPath = kdx::TKDXRollbackJournal::PathFor(path);
  kavel::os::MemEnv memory;
  kdx::KDXCreateDiskDatabase(path, {}, 8, 4096, 50, memory);
  kavel::os::FaultEnv env(memory);
  // The journal as it stands when the commit's first write reaches the
  // database file: complete and flushed.
  Bytes journal, whole;
  bool taken = false;
  env.SetObserver([&](kavel::os::FaultEnv::Op op, const std::string& name, std::int64_t position,
                      std::span<const std::uint8_t> bytes) {
    if (name == path && op == kavel::os::FaultEnv::Op::Write && !taken && !journal.empty()) {
      whole = journal;
      taken = true;
    }
    if (name != journalPath) return;
    if (op == kavel::os::FaultEnv::Op::Truncate) journal.resize(static_cast<std::size_t>(position));
    if (op != kavel::os::FaultEnv::Op::Write) return;
    const auto end = static_cast<std::size_t>(position) + bytes.size();
    if (journal.size() < end) journal.resize(end);
    std::copy(bytes.begin(), bytes.end(), journal.begin() + position);
  });
  kdx::TKDXDiskPageManager pm;
  pm.DatabaseFile().SetEnv(env);
  pm.SetDurableCommits(true);
  bool multiUser = false, repair = false, readOnly = false;
  pm.OpenDatabase(path, {"", kdx::DefaultCryptoAlgorithm}, multiUser, false, repair, readOnly);
  std::vector<std::int32_t> pages;
  // Pages taken from the file's growth (entries of zeros), then pages
  // written over (entries with their old bytes).
  for (std::size_t commit = 0; commit < 3; ++commit) {
    whole.clear();
    taken = false;
    for (int n = 0; n < 3; ++n) {
      kdx::TKDXPagePin page =
          commit == 0 ? pm.AddPage(1, kdx::ptTableRecord) : pm.GetPage(1, pages[static_cast<std::size_t>(n)],
                                                                       kdx::ptTableRecord, false);
      if (commit == 0) pages.push_back(page->PageNo());
      std::uint8_t* data = page->GetPageData();
      for (std::size_t i = 0; i < page->GetPageDataSize(); ++i) data[i] = static_cast<std::uint8_t>(i * (commit + 3));
      page->SetDirty();
    }
    pm.ApplyChanges(1);
    if (whole.size() < static_cast<std::size_t>(kdx::TKDXRollbackJournal::kHeaderSize))
      throw std::runtime_error("the commit wrote no journal");
    SaveWithVariants(folder, "commit-" + std::to_string(commit), whole,
                     static_cast<std::size_t>(kdx::TKDXRollbackJournal::kHeaderSize));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds CORPUS_FOLDER\n");
    return 2;
  }
  try {
    const std::filesystem::path corpus(argv[1]);
    PpmSeeds(corpus / "fuzz_ppm_decode");
    BlobSeeds(corpus / "fuzz_blob_reader");
    JournalSeeds(corpus / "fuzz_journal");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fuzz_seeds: %s\n", e.what());
    return 1;
  }
  return 0;
}
