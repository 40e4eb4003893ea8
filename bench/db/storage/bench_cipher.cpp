// Enciphering one page data area (4056 bytes) with each algorithm, beside
// the floor: Crypto++'s own CBC over a long stream with the same primitive.
// Ratios to read: Area/<alg> against CbcFloor/<alg> (chaining overhead of
// one page), and AreaRekeyed/<alg> against Area/<alg> (cost of keying per
// page, which one keyed cipher per database saves).
#include <benchmark/benchmark.h>
#include <crypto++/aes.h>
#include <crypto++/blowfish.h>
#include <crypto++/des.h>
#include <crypto++/modes.h>
#include <crypto++/square.h>
#include <crypto++/twofish.h>

#include <vector>

#include "db/core/KDXCrc32.h"
#include "db/storage/KDXCipher.h"

namespace {

using kdx::TKDXCryptoAlgorithm;
// Times enciphering of one page data area through TKDXCipher for each of eight algorithms. Beside
// it run Crypto++ CBC over 64 KiB, the cost of keying on every call, deciphering, and a CRC of the
// same area. The benchmark argument 0 to 7 is cast to TKDXCryptoAlgorithm and selects the
// algorithm. kArea sets the size of every per-page buffer, each filled by Buffer and processed in
// place.
constexpr std::size_t kArea = 4056;

std::vector<std::uint8_t> Buffer(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  // A repeating pattern: byte i is i * 31 mod 256. For example, i = 9 gives 279 - 256 = 23.
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 31);
  return v;
}

void Area(benchmark::State& state) {
  const auto algorithm = static_cast<TKDXCryptoAlgorithm>(state.range(0));
  // Keyed once before the loop, so only the enciphering is timed.
  kdx::TKDXCipher cipher(algorithm, "benchmark password");
  auto buf = Buffer(kArea);
  for (auto _ : state) {
    // Each pass enciphers the previous pass's output again; the content does not matter for the
    // timing.
    cipher.Encrypt(buf);
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kArea));
  state.SetLabel(std::string(kdx::KDXCryptoAlgorithmName(algorithm)));
}

void AreaDecipher(benchmark::State& state) {
  const auto algorithm = static_cast<TKDXCryptoAlgorithm>(state.range(0));
  kdx::TKDXCipher cipher(algorithm, "benchmark password");
  auto buf = Buffer(kArea);
  for (auto _ : state) {
    // Deciphers whatever the buffer holds. The output is not checked; only the time is measured.
    cipher.Decrypt(buf);
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kArea));
  state.SetLabel(std::string(kdx::KDXCryptoAlgorithmName(algorithm)));
}

void PageCrc(benchmark::State& state) {
  auto buf = Buffer(kArea);
  // CRC of the same area, so the checksum's cost can be set beside the cipher's.
  for (auto _ : state) benchmark::DoNotOptimize(kdx::KDXCRC32(buf.data(), buf.size()));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kArea));
}

void AreaRekeyed(benchmark::State& state) {
  const auto algorithm = static_cast<TKDXCryptoAlgorithm>(state.range(0));
  auto buf = Buffer(kArea);
  for (auto _ : state) {
    // The password goes in on every call, so each pass pays for keying as well as for enciphering.
    kdx::KDXInternalEncryptBuffer(algorithm, buf.data(), buf.size(), "benchmark password");
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kArea));
  state.SetLabel(std::string(kdx::KDXCryptoAlgorithmName(algorithm)));
}

template <class Cipher>
void Cbc(benchmark::State& state, std::size_t keyLength, const char* label) {
  // Fixed key and IV bytes. The key length picks the variant, for example 16 or 32 bytes for AES.
  std::vector<std::uint8_t> key(keyLength, 0x42), iv(Cipher::BLOCKSIZE, 0xFF);
  // Created once, so its chaining state runs on from one pass to the next with no per-pass setup.
  typename CryptoPP::CBC_Mode<Cipher>::Encryption cbc(key.data(), key.size(), iv.data());
  // A long stream: the primitive's best case, no per-buffer setup.
  const std::size_t n = 64 * 1024 / Cipher::BLOCKSIZE * Cipher::BLOCKSIZE;
  auto buf = Buffer(n);
  for (auto _ : state) {
    cbc.ProcessData(buf.data(), buf.data(), n);
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(n));
  state.SetLabel(label);
}

void CbcFloor(benchmark::State& state) {
  switch (static_cast<TKDXCryptoAlgorithm>(state.range(0))) {
    case TKDXCryptoAlgorithm::craRijndael_128: return Cbc<CryptoPP::AES>(state, 16, "AES-128 CBC");
    case TKDXCryptoAlgorithm::craRijndael_256: return Cbc<CryptoPP::AES>(state, 32, "AES-256 CBC");
    case TKDXCryptoAlgorithm::craDES_Single: return Cbc<CryptoPP::DES>(state, 8, "DES CBC");
    case TKDXCryptoAlgorithm::craDES_Triple:
      return Cbc<CryptoPP::DES_EDE3>(state, 24, "DES-EDE3 CBC (same DES work per byte)");
    case TKDXCryptoAlgorithm::craBlowfish: return Cbc<CryptoPP::Blowfish>(state, 32, "Blowfish CBC");
    case TKDXCryptoAlgorithm::craTwofish_128: return Cbc<CryptoPP::Twofish>(state, 16, "Twofish-128 CBC");
    case TKDXCryptoAlgorithm::craTwofish_256: return Cbc<CryptoPP::Twofish>(state, 32, "Twofish-256 CBC");
    case TKDXCryptoAlgorithm::craSquare: return Cbc<CryptoPP::Square>(state, 16, "Square CBC");
  }
}

// DenseRange(0, 7) registers arguments 0 through 7, one run for each algorithm value.
BENCHMARK(Area)->DenseRange(0, 7);
BENCHMARK(CbcFloor)->DenseRange(0, 7);
BENCHMARK(AreaRekeyed)->DenseRange(0, 7);
BENCHMARK(AreaDecipher)->DenseRange(0, 7);
BENCHMARK(PageCrc);

}  // namespace
