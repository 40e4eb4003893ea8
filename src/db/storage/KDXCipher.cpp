#include "db/storage/KDXCipher.h"

#include <crypto++/blowfish.h>
#include <crypto++/des.h>
#include <crypto++/rijndael.h>
#include <crypto++/ripemd.h>
#include <crypto++/square.h>
#include <crypto++/twofish.h>

#include <algorithm>
#include <cstring>

#include "db/core/KDXExcept.h"

namespace kdx {

const std::array<std::string_view, KDXCryptoAlgorithmCount> CryptoAlgorithmNames = {
    "Rijndael_128", "Rijndael_256", "DES_Single", "DES_Triple", "Blowfish", "Twofish_128", "Twofish_256", "Square"};

std::string_view KDXCryptoAlgorithmName(TKDXCryptoAlgorithm algorithm) {
  return CryptoAlgorithmNames.at(static_cast<std::size_t>(algorithm));
}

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
    if (key.size() != 24) throw CryptoPP::InvalidKeyLength("3TDES", key.size());
    for (std::size_t i = 0; i < 3; ++i) {
      FEnc[i].SetKey(key.data() + 8 * i, 8);
      FDec[i].SetKey(key.data() + 8 * i, 8);
    }
  }
  std::size_t BlockSize() const override { return 24; }
  void EncryptBlock(const std::uint8_t* in, std::uint8_t* out) const override {
    if (out != in) std::memcpy(out, in, 24);
    Lanes(FEnc[0], out);
    SwapWords12(out);
    Lanes(FDec[1], out);
    SwapWords12(out);
    Lanes(FEnc[2], out);
  }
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
  static void SwapWords12(std::uint8_t* block) {
    std::uint8_t t[4];
    std::memcpy(t, block + 4, 4);
    std::memcpy(block + 4, block + 8, 4);
    std::memcpy(block + 8, t, 4);
  }
  std::array<CryptoPP::DES::Encryption, 3> FEnc;
  std::array<CryptoPP::DES::Decryption, 3> FDec;
};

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

void CheckAlgorithm(TKDXCryptoAlgorithm algorithm) {
  if (static_cast<std::size_t>(algorithm) >= KDXCryptoAlgorithmCount)
    KDXRaise(kdxErrUnknownAlgorithm, {static_cast<int>(algorithm)});
}

}  // namespace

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
  try {
    switch (algorithm) {
      case TKDXCryptoAlgorithm::craRijndael_128:
      case TKDXCryptoAlgorithm::craRijndael_256: return std::make_unique<TCryptoPPPrimitive<CryptoPP::Rijndael>>(key);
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
  KDXRaise(kdxErrUnknownAlgorithm, {static_cast<int>(algorithm)});
}

namespace {
constexpr std::size_t kMaxBlock = 24;
}

void KDXChainEncrypt(const TKDXBlockPrimitive& cipher, std::span<std::uint8_t> buffer) {
  const std::size_t b = cipher.BlockSize();
  std::uint8_t f[kMaxBlock];
  std::uint8_t x[kMaxBlock];
  std::memset(f, 0xFF, b);
  std::uint8_t* p = buffer.data();
  std::size_t left = buffer.size();
  for (; left >= b; left -= b, p += b) {
    for (std::size_t i = 0; i < b; ++i) x[i] = static_cast<std::uint8_t>(p[i] ^ f[i]);
    cipher.EncryptBlock(x, p);
    for (std::size_t i = 0; i < b; ++i) f[i] = static_cast<std::uint8_t>(f[i] ^ p[i]);
  }
  if (left > 0) {
    cipher.EncryptBlock(f, x);
    for (std::size_t i = 0; i < left; ++i) p[i] = static_cast<std::uint8_t>(p[i] ^ x[i]);
  }
}

void KDXChainDecrypt(const TKDXBlockPrimitive& cipher, std::span<std::uint8_t> buffer) {
  const std::size_t b = cipher.BlockSize();
  std::uint8_t f[kMaxBlock];
  std::uint8_t x[kMaxBlock];
  std::memset(f, 0xFF, b);
  std::uint8_t* p = buffer.data();
  std::size_t left = buffer.size();
  for (; left >= b; left -= b, p += b) {
    cipher.DecryptBlock(p, x);
    for (std::size_t i = 0; i < b; ++i) {
      const std::uint8_t c = p[i];
      p[i] = static_cast<std::uint8_t>(x[i] ^ f[i]);
      f[i] = static_cast<std::uint8_t>(f[i] ^ c);
    }
  }
  if (left > 0) {
    cipher.EncryptBlock(f, x);
    for (std::size_t i = 0; i < left; ++i) p[i] = static_cast<std::uint8_t>(p[i] ^ x[i]);
  }
}

TKDXCipher::TKDXCipher(TKDXCryptoAlgorithm algorithm, std::string_view password) : FAlgorithm(algorithm) {
  std::vector<std::uint8_t> digest = KDXPasswordDigest(algorithm, password);
  const std::size_t maxKey = MaxKeySize(algorithm);
  std::vector<std::uint8_t> key;
  if (algorithm == TKDXCryptoAlgorithm::craDES_Triple) {
    // The 16-byte digest fills K1 and K2; K3 stays zero.
    key.assign(24, 0);
    std::copy(digest.begin(), digest.end(), key.begin());
  } else {
    key.assign(digest.begin(), digest.begin() + static_cast<std::ptrdiff_t>(std::min(digest.size(), maxKey)));
  }
  FPrimitive = KDXMakeBlockPrimitive(algorithm, key);
  std::fill(key.begin(), key.end(), 0);
  std::fill(digest.begin(), digest.end(), 0);
}

void KDXInternalEncryptBuffer(TKDXCryptoAlgorithm algorithm, void* buffer, std::size_t size,
                              std::string_view password) {
  TKDXCipher(algorithm, password).Encrypt({static_cast<std::uint8_t*>(buffer), size});
}

void KDXInternalDecryptBuffer(TKDXCryptoAlgorithm algorithm, void* buffer, std::size_t size,
                              std::string_view password) {
  TKDXCipher(algorithm, password).Decrypt({static_cast<std::uint8_t*>(buffer), size});
}

}  // namespace kdx
