/*
 * Encrypts and decrypts byte buffers in place with one of eight block ciphers, choosing the
 * algorithm by enum, by stored byte or by name. A password is hashed with RIPEMD-128 or RIPEMD-256
 * and cut to the algorithm's key size. KDXMakeBlockPrimitive then wraps the key in a Crypto++
 * primitive, a 24-byte triple-DES variant, or an AES-NI primitive when the processor supports it.
 * Every primitive runs the same chaining: each plaintext block is XORed with a running value,
 * which starts as all 0xFF bytes and absorbs each ciphertext block. A final partial block is XORed
 * with the encipherment of that running value.
 */
#include "db/storage/KDXCipher.h"

#include <crypto++/blowfish.h>
#include <crypto++/des.h>
#include <crypto++/rijndael.h>
#include <crypto++/ripemd.h>
#include <crypto++/square.h>
#include <crypto++/twofish.h>

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "db/core/KDXExcept.h"

namespace kdx {

// Listed in enum order. The position of each name is its algorithm's value and also the byte that
// KDXCryptoAlgorithmFromByte accepts.
const std::array<std::string_view, KDXCryptoAlgorithmCount> CryptoAlgorithmNames = {
    "Rijndael_128", "Rijndael_256", "DES_Single", "DES_Triple", "Blowfish", "Twofish_128", "Twofish_256", "Square"};

// std::array::at throws std::out_of_range for a value outside the table instead of reading past
// its end.
std::string_view KDXCryptoAlgorithmName(TKDXCryptoAlgorithm algorithm) {
  return CryptoAlgorithmNames.at(static_cast<std::size_t>(algorithm));
}

// Rejects any byte at or above the algorithm count, so a stored value is only cast once it is
// known to be in range.
std::optional<TKDXCryptoAlgorithm> KDXCryptoAlgorithmFromByte(std::uint8_t value) {
  if (value >= KDXCryptoAlgorithmCount) return std::nullopt;
  return static_cast<TKDXCryptoAlgorithm>(value);
}

std::optional<TKDXCryptoAlgorithm> KDXCryptoAlgorithmFromName(std::string_view name) {
  for (std::size_t i = 0; i < CryptoAlgorithmNames.size(); ++i)
    if (CryptoAlgorithmNames[i] == name) return static_cast<TKDXCryptoAlgorithm>(i);
  return std::nullopt;
}

namespace {

// The 32-byte RIPEMD-256 digest is used only by these three algorithms. Every other algorithm
// hashes with RIPEMD-128 and gets a 16-byte digest.
bool UsesRipemd256(TKDXCryptoAlgorithm algorithm) {
  switch (algorithm) {
    case TKDXCryptoAlgorithm::craRijndael_256:
    case TKDXCryptoAlgorithm::craBlowfish:
    case TKDXCryptoAlgorithm::craTwofish_256: return true;
    default: return false;
  }
}

// A Crypto++ primitive of a fixed block size, keyed for both directions.
template <class Cipher>
class TCryptoPPPrimitive final : public TKDXBlockPrimitive {
 public:
  // Both directions are keyed once, up front, so each block call does no key setup. A key length
  // the cipher rejects throws a Crypto++ exception from this constructor.
  explicit TCryptoPPPrimitive(std::span<const std::uint8_t> key)
      : FEnc(key.data(), key.size()), FDec(key.data(), key.size()) {}
  std::size_t BlockSize() const override { return Cipher::BLOCKSIZE; }
  void EncryptBlock(const std::uint8_t* in, std::uint8_t* out) const override { FEnc.ProcessBlock(in, out); }
  void DecryptBlock(const std::uint8_t* in, std::uint8_t* out) const override { FDec.ProcessBlock(in, out); }

 private:
  typename Cipher::Encryption FEnc;
  typename Cipher::Decryption FDec;
};

// Triple DES over 24-byte blocks: three DES blocks side by side, with the
// second and third 32-bit words exchanged between the stages so that the
// three lanes mix. Keys K1, K2, K3 are the three 8-byte thirds of the key.
class T3TDESPrimitive final : public TKDXBlockPrimitive {
 public:
  explicit T3TDESPrimitive(std::span<const std::uint8_t> key) {
    // This is a Crypto++ exception, so KDXMakeBlockPrimitive reports it as kdxErrCipherFailure
    // like the library's own key errors.
    if (key.size() != 24) throw CryptoPP::InvalidKeyLength("3TDES", key.size());
    for (std::size_t i = 0; i < 3; ++i) {
      FEnc[i].SetKey(key.data() + 8 * i, 8);
      FDec[i].SetKey(key.data() + 8 * i, 8);
    }
  }
  std::size_t BlockSize() const override { return 24; }
  // Runs encrypt with K1, decrypt with K2, then encrypt with K3, each across all three 8-byte
  // lanes, with the word exchange between stages. Copying first lets `in` and `out` be the same
  // buffer.
  void EncryptBlock(const std::uint8_t* in, std::uint8_t* out) const override {
    if (out != in) std::memcpy(out, in, 24);
    Lanes(FEnc[0], out);
    SwapWords12(out);
    Lanes(FDec[1], out);
    SwapWords12(out);
    Lanes(FEnc[2], out);
  }
  // Reverses the encryption exactly: the stages run in the opposite order and with the opposite
  // directions. The exchange undoes itself, because swapping the same two words twice restores
  // them.
  void DecryptBlock(const std::uint8_t* in, std::uint8_t* out) const override {
    if (out != in) std::memcpy(out, in, 24);
    Lanes(FDec[2], out);
    SwapWords12(out);
    Lanes(FEnc[1], out);
    SwapWords12(out);
    Lanes(FDec[0], out);
  }

 private:
  static void Lanes(const CryptoPP::BlockTransformation& des, std::uint8_t* block) {
    for (std::size_t i = 0; i < 3; ++i) des.ProcessBlock(block + 8 * i);
  }
  // Exchanges bytes 4..7 with bytes 8..11. These are the second half of lane 0 and the first half
  // of lane 1; lane 2 is left in place.
  static void SwapWords12(std::uint8_t* block) {
    std::uint8_t t[4];
    std::memcpy(t, block + 4, 4);
    std::memcpy(block + 4, block + 8, 4);
    std::memcpy(block + 8, t, 4);
  }
  std::array<CryptoPP::DES::Encryption, 3> FEnc;
  std::array<CryptoPP::DES::Decryption, 3> FDec;
};

#if defined(__x86_64__)
// AES on the processor's AES instructions. A call of the Crypto++ block
// function costs about as much again as the rounds of one block, and the
// chaining makes a call per block; here a whole buffer runs in one call
// with the round keys at hand. Encryption is one chain, as CBC; decryption
// of several blocks proceeds side by side, since every chaining value
// comes from the cipher text alone.
class TAesNiPrimitive final : public TKDXBlockPrimitive {
 public:
  __attribute__((target("aes,sse4.1"))) explicit TAesNiPrimitive(std::span<const std::uint8_t> key) {
    // Any key that is not 16 bytes is expanded as AES-256. KDXMakeBlockPrimitive only builds this
    // class for 16- or 32-byte keys.
    FRounds = key.size() == 16 ? 10 : 14;
    if (FRounds == 10) {
      Expand128(key.data());
    } else {
      Expand256(key.data());
    }
    // Builds the equivalent inverse cipher that aesdec expects: the encryption keys in reverse
    // order, with every inner key passed through InvMixColumns by aesimc. For AES-128, FDec[0] is
    // FEnc[10], FDec[1] is aesimc(FEnc[9]), and so on, down to FDec[10], which is FEnc[0].
    FDec[0] = FEnc[static_cast<std::size_t>(FRounds)];
    for (int r = 1; r < FRounds; ++r)
      FDec[static_cast<std::size_t>(r)] = _mm_aesimc_si128(FEnc[static_cast<std::size_t>(FRounds - r)]);
    FDec[static_cast<std::size_t>(FRounds)] = FEnc[0];
  }
  ~TAesNiPrimitive() override {
    // The writes go through volatile pointers so that the compiler cannot drop the zeroing of the
    // round keys as dead stores.
    volatile std::uint8_t* p = reinterpret_cast<volatile std::uint8_t*>(FEnc);
    for (std::size_t i = 0; i < sizeof FEnc; ++i) p[i] = 0;
    p = reinterpret_cast<volatile std::uint8_t*>(FDec);
    for (std::size_t i = 0; i < sizeof FDec; ++i) p[i] = 0;
  }

  static bool Available() {
    __builtin_cpu_init();  // harmless when already done; needed if first called from a static constructor
    return __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse4.1");
  }

  std::size_t BlockSize() const override { return 16; }
  __attribute__((target("aes,sse4.1"))) void EncryptBlock(const std::uint8_t* in, std::uint8_t* out) const override {
    Store(out, Encrypt(Load(in)));
  }
  __attribute__((target("aes,sse4.1"))) void DecryptBlock(const std::uint8_t* in, std::uint8_t* out) const override {
    Store(out, Decrypt(Load(in)));
  }

  __attribute__((target("aes,sse4.1"))) void EncryptChain(std::span<std::uint8_t> buffer) const override {
    if (FRounds == 10) {
      EncryptChainRounds<10>(buffer);
    } else {
      EncryptChainRounds<14>(buffer);
    }
  }

  __attribute__((target("aes,sse4.1"))) void DecryptChain(std::span<std::uint8_t> buffer) const override {
    std::uint8_t* p = buffer.data();
    std::size_t left = buffer.size();
    // Starts from all-ones bytes, like TKDXBlockPrimitive::DecryptChain. The output therefore
    // matches the generic path byte for byte.
    __m128i f = _mm_set1_epi32(-1);
    for (; left >= 64; left -= 64, p += 64) {
      const __m128i c0 = Load(p), c1 = Load(p + 16), c2 = Load(p + 32), c3 = Load(p + 48);
      __m128i d0 = _mm_xor_si128(c0, FDec[0]), d1 = _mm_xor_si128(c1, FDec[0]);
      __m128i d2 = _mm_xor_si128(c2, FDec[0]), d3 = _mm_xor_si128(c3, FDec[0]);
      // The four blocks are independent, so their aesdec instructions are interleaved in each
      // round.
      for (int r = 1; r < FRounds; ++r) {
        const __m128i k = FDec[static_cast<std::size_t>(r)];
        d0 = _mm_aesdec_si128(d0, k);
        d1 = _mm_aesdec_si128(d1, k);
        d2 = _mm_aesdec_si128(d2, k);
        d3 = _mm_aesdec_si128(d3, k);
      }
      const __m128i last = FDec[static_cast<std::size_t>(FRounds)];
      // Each block's chaining value is the all-ones start XORed with every earlier ciphertext
      // block. This is why f is updated with c0 only after block 0 is stored, and likewise for
      // each later block.
      Store(p, _mm_xor_si128(_mm_aesdeclast_si128(d0, last), f));
      f = _mm_xor_si128(f, c0);
      Store(p + 16, _mm_xor_si128(_mm_aesdeclast_si128(d1, last), f));
      f = _mm_xor_si128(f, c1);
      Store(p + 32, _mm_xor_si128(_mm_aesdeclast_si128(d2, last), f));
      f = _mm_xor_si128(f, c2);
      Store(p + 48, _mm_xor_si128(_mm_aesdeclast_si128(d3, last), f));
      f = _mm_xor_si128(f, c3);
    }
    // Blocks left over after the 64-byte groups are decrypted one at a time, with the same
    // chaining.
    for (; left >= 16; left -= 16, p += 16) {
      const __m128i c = Load(p);
      Store(p, _mm_xor_si128(Decrypt(c), f));
      f = _mm_xor_si128(f, c);
    }
    // The final partial block uses the running value left after the last whole block.
    Tail(f, p, left);
  }

 private:
  __attribute__((target("sse2"))) static __m128i Load(const std::uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
  __attribute__((target("sse2"))) static void Store(std::uint8_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
  }
  // t ^ t<<32 ^ t<<64 ^ t<<96: the running XOR of a round key's words.
  __attribute__((target("sse2"))) static __m128i XorShifted(__m128i t) {
    __m128i s = _mm_slli_si128(t, 4);
    t = _mm_xor_si128(t, s);
    s = _mm_slli_si128(s, 4);
    t = _mm_xor_si128(t, s);
    s = _mm_slli_si128(s, 4);
    return _mm_xor_si128(t, s);
  }

  // Round key i of AES-128 from key i - 1 and the round constant.
  template <int Rcon>
  __attribute__((target("aes,sse4.1"))) void Next128(std::size_t i) {
    FEnc[i] =
        _mm_xor_si128(XorShifted(FEnc[i - 1]), _mm_shuffle_epi32(_mm_aeskeygenassist_si128(FEnc[i - 1], Rcon), 0xFF));
  }
  // AES-256: even keys take the round constant and the last word rotated,
  // odd keys the last word substituted only.
  template <int Rcon>
  __attribute__((target("aes,sse4.1"))) void Next256(std::size_t i) {
    // The first key of each pair mixes the key from two steps back with RotWord(SubWord) of the
    // previous key's last word plus the AES round constant, broadcast by shuffle 0xFF. The second
    // key uses SubWord alone, taken from word 2 by shuffle 0xAA.
    FEnc[i] =
        _mm_xor_si128(XorShifted(FEnc[i - 2]), _mm_shuffle_epi32(_mm_aeskeygenassist_si128(FEnc[i - 1], Rcon), 0xFF));
    // AES-256 needs 15 round keys, FEnc[0] to FEnc[14]. At i = 14 the odd key would be FEnc[15],
    // past the array, so it is skipped.
    if (i + 1 < 15)
      FEnc[i + 1] =
          _mm_xor_si128(XorShifted(FEnc[i - 1]), _mm_shuffle_epi32(_mm_aeskeygenassist_si128(FEnc[i], 0x00), 0xAA));
  }

  __attribute__((target("aes,sse4.1"))) void Expand128(const std::uint8_t* key) {
    // The rounds use AES's fixed round constants 0x01 to 0x36, one per step from key 1 to key 10.
    FEnc[0] = Load(key);
    Next128<0x01>(1);
    Next128<0x02>(2);
    Next128<0x04>(3);
    Next128<0x08>(4);
    Next128<0x10>(5);
    Next128<0x20>(6);
    Next128<0x40>(7);
    Next128<0x80>(8);
    Next128<0x1B>(9);
    Next128<0x36>(10);
  }

  __attribute__((target("aes,sse4.1"))) void Expand256(const std::uint8_t* key) {
    FEnc[0] = Load(key);
    FEnc[1] = Load(key + 16);
    Next256<0x01>(2);
    Next256<0x02>(4);
    Next256<0x04>(6);
    Next256<0x08>(8);
    Next256<0x10>(10);
    Next256<0x20>(12);
    Next256<0x40>(14);
  }

  // Whitening with key 0, then FRounds - 1 full rounds, then a last round without MixColumns.
  __attribute__((target("aes,sse4.1"))) __m128i Encrypt(__m128i x) const {
    x = _mm_xor_si128(x, FEnc[0]);
    for (int r = 1; r < FRounds; ++r) x = _mm_aesenc_si128(x, FEnc[static_cast<std::size_t>(r)]);
    return _mm_aesenclast_si128(x, FEnc[static_cast<std::size_t>(FRounds)]);
  }
  __attribute__((target("aes,sse4.1"))) __m128i Decrypt(__m128i x) const {
    x = _mm_xor_si128(x, FDec[0]);
    for (int r = 1; r < FRounds; ++r) x = _mm_aesdec_si128(x, FDec[static_cast<std::size_t>(r)]);
    return _mm_aesdeclast_si128(x, FDec[static_cast<std::size_t>(FRounds)]);
  }

  // A final part of a block: XORed with the enciphered chaining value, in
  // both directions.
  __attribute__((target("aes,sse4.1"))) void Tail(__m128i f, std::uint8_t* p, std::size_t left) const {
    if (left == 0) return;
    std::uint8_t k[16];
    Store(k, Encrypt(f));
    for (std::size_t i = 0; i < left; ++i) p[i] = static_cast<std::uint8_t>(p[i] ^ k[i]);
  }

  // The round count fixed, so the rounds unroll with their keys in
  // registers: the chain then runs at the instructions' latency.
  template <std::size_t Rounds>
  __attribute__((target("aes,sse4.1"))) void EncryptChainRounds(std::span<std::uint8_t> buffer) const {
    // Copies the round keys into a local array so that the unrolled loop can keep them in
    // registers during the serial chain.
    __m128i k[Rounds + 1];
    for (std::size_t r = 0; r <= Rounds; ++r) k[r] = FEnc[r];
    std::uint8_t* p = buffer.data();
    std::size_t left = buffer.size();
    __m128i f = _mm_set1_epi32(-1);
    for (; left >= 16; left -= 16, p += 16) {
      // The plaintext is XORed with the running value and whitened with key 0 in a single
      // expression. Each block waits on the previous one, so encryption cannot run side by side.
      __m128i x = _mm_xor_si128(_mm_xor_si128(Load(p), f), k[0]);
      for (std::size_t r = 1; r < Rounds; ++r) x = _mm_aesenc_si128(x, k[r]);
      x = _mm_aesenclast_si128(x, k[Rounds]);
      Store(p, x);
      f = _mm_xor_si128(f, x);
    }
    Tail(f, p, left);
  }

  __m128i FEnc[15] = {};
  __m128i FDec[15] = {};
  int FRounds = 10;
};
#endif

// Gives the longest key taken from the digest. RIPEMD-128 gives 16 bytes and RIPEMD-256 gives 32.
// Rijndael_128 keeps 16 bytes, as AES-128, while Rijndael_256 keeps 32, as AES-256. DES_Single is
// cut to 8 bytes and Blowfish keeps all 32.
std::size_t MaxKeySize(TKDXCryptoAlgorithm algorithm) {
  switch (algorithm) {
    case TKDXCryptoAlgorithm::craRijndael_128:
    case TKDXCryptoAlgorithm::craRijndael_256:
    case TKDXCryptoAlgorithm::craTwofish_128:
    case TKDXCryptoAlgorithm::craTwofish_256: return 32;
    case TKDXCryptoAlgorithm::craDES_Single: return 8;
    case TKDXCryptoAlgorithm::craDES_Triple: return 24;
    case TKDXCryptoAlgorithm::craBlowfish: return 56;
    case TKDXCryptoAlgorithm::craSquare: return 16;
  }
  return 0;
}

// Guards values cast from outside the enum range before any switch uses them.
void CheckAlgorithm(TKDXCryptoAlgorithm algorithm) {
  if (static_cast<std::size_t>(algorithm) >= KDXCryptoAlgorithmCount)
    KDXRaise(kdxErrUnknownAlgorithm, {static_cast<int>(algorithm)});
}

}  // namespace

// An empty password still gives a full-length digest. Only RIPEMD-256 algorithms get 32 bytes; all
// others get 16.
std::vector<std::uint8_t> KDXPasswordDigest(TKDXCryptoAlgorithm algorithm, std::string_view password) {
  CheckAlgorithm(algorithm);
  const auto* bytes = reinterpret_cast<const CryptoPP::byte*>(password.data());
  if (UsesRipemd256(algorithm)) {
    std::vector<std::uint8_t> digest(CryptoPP::RIPEMD256::DIGESTSIZE);
    CryptoPP::RIPEMD256().CalculateDigest(digest.data(), bytes, password.size());
    return digest;
  }
  std::vector<std::uint8_t> digest(CryptoPP::RIPEMD128::DIGESTSIZE);
  CryptoPP::RIPEMD128().CalculateDigest(digest.data(), bytes, password.size());
  return digest;
}

std::unique_ptr<TKDXBlockPrimitive> KDXMakeBlockPrimitive(TKDXCryptoAlgorithm algorithm,
                                                          std::span<const std::uint8_t> key) {
  CheckAlgorithm(algorithm);
  // Crypto++ errors, for example a key length the cipher rejects, are turned into
  // kdxErrCipherFailure.
  try {
    switch (algorithm) {
      case TKDXCryptoAlgorithm::craRijndael_128:
      case TKDXCryptoAlgorithm::craRijndael_256:
#if defined(__x86_64__)
        // AES-NI is used only for 16- or 32-byte keys on a processor that reports both instruction
        // sets. Any other case falls back to Crypto++ Rijndael.
        if ((key.size() == 16 || key.size() == 32) && TAesNiPrimitive::Available())
          return std::make_unique<TAesNiPrimitive>(key);
#endif
        return std::make_unique<TCryptoPPPrimitive<CryptoPP::Rijndael>>(key);
      case TKDXCryptoAlgorithm::craDES_Single: return std::make_unique<TCryptoPPPrimitive<CryptoPP::DES>>(key);
      case TKDXCryptoAlgorithm::craDES_Triple: return std::make_unique<T3TDESPrimitive>(key);
      case TKDXCryptoAlgorithm::craBlowfish: return std::make_unique<TCryptoPPPrimitive<CryptoPP::Blowfish>>(key);
      case TKDXCryptoAlgorithm::craTwofish_128:
      case TKDXCryptoAlgorithm::craTwofish_256: return std::make_unique<TCryptoPPPrimitive<CryptoPP::Twofish>>(key);
      case TKDXCryptoAlgorithm::craSquare: return std::make_unique<TCryptoPPPrimitive<CryptoPP::Square>>(key);
    }
  } catch (const CryptoPP::Exception& e) {
    KDXRaise(kdxErrCipherFailure, {e.what()});
  }
  // Reached only when no case matches, after CheckAlgorithm has passed.
  KDXRaise(kdxErrUnknownAlgorithm, {static_cast<int>(algorithm)});
}

namespace {
// The 24-byte triple-DES block is the widest of all the primitives, so these stack buffers fit
// every BlockSize.
constexpr std::size_t kMaxBlock = 24;
}

// Each block is XORed with f and then enciphered in place, and f then absorbs the ciphertext.
// Example with 8-byte blocks and a 20-byte buffer: two whole blocks are enciphered, and the last 4
// bytes are XORed with E(f), where f is 0xFF…FF XOR c0 XOR c1. The length is unchanged, so no
// padding is needed.
void TKDXBlockPrimitive::EncryptChain(std::span<std::uint8_t> buffer) const {
  const std::size_t b = BlockSize();
  std::uint8_t f[kMaxBlock];
  std::uint8_t x[kMaxBlock];
  std::memset(f, 0xFF, b);
  std::uint8_t* p = buffer.data();
  std::size_t left = buffer.size();
  for (; left >= b; left -= b, p += b) {
    for (std::size_t i = 0; i < b; ++i) x[i] = static_cast<std::uint8_t>(p[i] ^ f[i]);
    EncryptBlock(x, p);
    for (std::size_t i = 0; i < b; ++i) f[i] = static_cast<std::uint8_t>(f[i] ^ p[i]);
  }
  // The tail enciphers f in both directions. Decryption therefore only needs EncryptBlock here,
  // and a tail of any length up to b - 1 is covered.
  if (left > 0) {
    EncryptBlock(f, x);
    for (std::size_t i = 0; i < left; ++i) p[i] = static_cast<std::uint8_t>(p[i] ^ x[i]);
  }
}

// Decrypting a block needs only its own ciphertext and the running f. The ciphertext byte is saved
// in c before p[i] is overwritten, so f absorbs the ciphertext and not the plaintext.
void TKDXBlockPrimitive::DecryptChain(std::span<std::uint8_t> buffer) const {
  const std::size_t b = BlockSize();
  std::uint8_t f[kMaxBlock];
  std::uint8_t x[kMaxBlock];
  std::memset(f, 0xFF, b);
  std::uint8_t* p = buffer.data();
  std::size_t left = buffer.size();
  for (; left >= b; left -= b, p += b) {
    DecryptBlock(p, x);
    for (std::size_t i = 0; i < b; ++i) {
      const std::uint8_t c = p[i];
      p[i] = static_cast<std::uint8_t>(x[i] ^ f[i]);
      f[i] = static_cast<std::uint8_t>(f[i] ^ c);
    }
  }
  if (left > 0) {
    EncryptBlock(f, x);
    for (std::size_t i = 0; i < left; ++i) p[i] = static_cast<std::uint8_t>(p[i] ^ x[i]);
  }
}

void KDXChainEncrypt(const TKDXBlockPrimitive& cipher, std::span<std::uint8_t> buffer) { cipher.EncryptChain(buffer); }

void KDXChainDecrypt(const TKDXBlockPrimitive& cipher, std::span<std::uint8_t> buffer) { cipher.DecryptChain(buffer); }

// Example: DES_Single hashes with RIPEMD-128 and keeps the first 8 of the 16 bytes. Square keeps
// all 16.
TKDXCipher::TKDXCipher(TKDXCryptoAlgorithm algorithm, std::string_view password) : FAlgorithm(algorithm) {
  std::vector<std::uint8_t> digest = KDXPasswordDigest(algorithm, password);
  const std::size_t maxKey = MaxKeySize(algorithm);
  std::vector<std::uint8_t> key;
  if (algorithm == TKDXCryptoAlgorithm::craDES_Triple) {
    // The 16-byte digest fills K1 and K2; K3 stays zero.
    key.assign(24, 0);
    std::copy(digest.begin(), digest.end(), key.begin());
  } else {
    // Takes the digest's leading bytes up to MaxKeySize, so an algorithm is never given a key
    // longer than its maximum.
    key.assign(digest.begin(), digest.begin() + static_cast<std::ptrdiff_t>(std::min(digest.size(), maxKey)));
  }
  FPrimitive = KDXMakeBlockPrimitive(algorithm, key);
  // The temporary key and digest are zeroed once the primitive holds its own schedule.
  std::fill(key.begin(), key.end(), 0);
  std::fill(digest.begin(), digest.end(), 0);
}

// Builds a fresh TKDXCipher on each call, so the digest and key schedule are recomputed every
// time. The buffer is processed in place and keeps its size.
void KDXInternalEncryptBuffer(TKDXCryptoAlgorithm algorithm, void* buffer, std::size_t size,
                              std::string_view password) {
  TKDXCipher(algorithm, password).Encrypt({static_cast<std::uint8_t*>(buffer), size});
}

void KDXInternalDecryptBuffer(TKDXCryptoAlgorithm algorithm, void* buffer, std::size_t size,
                              std::string_view password) {
  TKDXCipher(algorithm, password).Decrypt({static_cast<std::uint8_t*>(buffer), size});
}

}  // namespace kdx
