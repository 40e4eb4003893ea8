#pragma once
// Page enciphering.
//
// An encrypted database enciphers the data area of every page except the
// free-space maps, and a 256-byte control block in its crypto header that
// proves the password. Every buffer is run through the cipher in the
// cipher-text-stealing chaining below, starting from an all-0xFF chaining
// value, so two equal plain buffers give equal enciphered buffers and a
// buffer needs no stored IV.
//
// Invariants:
//  1. Enciphering never changes a buffer's length; a final partial block is
//     enciphered with a key stream derived from the running chaining value.
//  2. A keyed TKDXCipher is immutable: Encrypt/Decrypt may run on several
//     threads at once, and each call starts from the initial chaining value,
//     so keying once per database gives the same bytes as keying per buffer.
//  3. Failures raise EKDXException; a buffer is never left half enciphered
//     and reported as done.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kdx {

// Stored as one byte in the crypto header and in every enciphered page.
enum class TKDXCryptoAlgorithm : std::uint8_t {
  craRijndael_128 = 0,
  craRijndael_256 = 1,
  craDES_Single = 2,
  craDES_Triple = 3,
  craBlowfish = 4,
  craTwofish_128 = 5,
  craTwofish_256 = 6,
  craSquare = 7,
};

inline constexpr std::size_t KDXCryptoAlgorithmCount = 8;
inline constexpr TKDXCryptoAlgorithm DefaultCryptoAlgorithm = TKDXCryptoAlgorithm::craRijndael_128;

extern const std::array<std::string_view, KDXCryptoAlgorithmCount> CryptoAlgorithmNames;

std::string_view KDXCryptoAlgorithmName(TKDXCryptoAlgorithm algorithm);
// Empty for a byte that names no algorithm (a corrupt header or page).
std::optional<TKDXCryptoAlgorithm> KDXCryptoAlgorithmFromByte(std::uint8_t value);
// Exact spelling of CryptoAlgorithmNames; empty when unknown.
std::optional<TKDXCryptoAlgorithm> KDXCryptoAlgorithmFromName(std::string_view name);

// An empty Password means the database is not encrypted.
struct TKDXPassword {
  std::string Password;
  TKDXCryptoAlgorithm CryptoAlgorithm = DefaultCryptoAlgorithm;
};

// RIPEMD digest of the password that keys `algorithm` (16 or 32 bytes).
std::vector<std::uint8_t> KDXPasswordDigest(TKDXCryptoAlgorithm algorithm, std::string_view password);

// One block cipher keyed for both directions.
class TKDXBlockPrimitive {
 public:
  virtual ~TKDXBlockPrimitive() = default;
  virtual std::size_t BlockSize() const = 0;
  virtual void EncryptBlock(const std::uint8_t* in, std::uint8_t* out) const = 0;
  virtual void DecryptBlock(const std::uint8_t* in, std::uint8_t* out) const = 0;
  // The chaining below over a whole buffer. The default goes block by
  // block through the calls above; a primitive may do the same work with
  // less overhead per block, giving the same bytes.
  virtual void EncryptChain(std::span<std::uint8_t> buffer) const;
  virtual void DecryptChain(std::span<std::uint8_t> buffer) const;
};

// The primitive of `algorithm` keyed with `key` as given (no hashing): the
// key length must be one the primitive accepts. Raises on a bad key.
std::unique_ptr<TKDXBlockPrimitive> KDXMakeBlockPrimitive(TKDXCryptoAlgorithm algorithm,
                                                          std::span<const std::uint8_t> key);

// Cipher-text-stealing chaining over any primitive; buffers of any length
// (0 included) are processed in place from the all-0xFF chaining value.
void KDXChainEncrypt(const TKDXBlockPrimitive& cipher, std::span<std::uint8_t> buffer);
void KDXChainDecrypt(const TKDXBlockPrimitive& cipher, std::span<std::uint8_t> buffer);

// A cipher keyed from a password once, for all the buffers of a database.
class TKDXCipher {
 public:
  TKDXCipher(TKDXCryptoAlgorithm algorithm, std::string_view password);

  TKDXCryptoAlgorithm Algorithm() const { return FAlgorithm; }
  std::size_t BlockSize() const { return FPrimitive->BlockSize(); }
  const TKDXBlockPrimitive& Primitive() const { return *FPrimitive; }

  void Encrypt(std::span<std::uint8_t> buffer) const { KDXChainEncrypt(*FPrimitive, buffer); }
  void Decrypt(std::span<std::uint8_t> buffer) const { KDXChainDecrypt(*FPrimitive, buffer); }

 private:
  TKDXCryptoAlgorithm FAlgorithm;
  std::unique_ptr<TKDXBlockPrimitive> FPrimitive;
};

// Key and run one buffer in place. Unlike the historical boolean forms,
// these raise on failure instead of leaving the buffer unchanged.
void KDXInternalEncryptBuffer(TKDXCryptoAlgorithm algorithm, void* buffer, std::size_t size, std::string_view password);
void KDXInternalDecryptBuffer(TKDXCryptoAlgorithm algorithm, void* buffer, std::size_t size, std::string_view password);

}  // namespace kdx
