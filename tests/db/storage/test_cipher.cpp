#include <crypto++/aes.h>
#include <crypto++/des.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "db/core/KDXCrc32.h"
#include "db/storage/KDXCipher.h"

namespace kdx {
namespace {

std::vector<std::uint8_t> Hex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

std::vector<std::uint8_t> Pattern(std::size_t n, unsigned seed) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>((i * 131u + seed * 7u + (i >> 8)) & 0xFFu);
  return v;
}

constexpr TKDXCryptoAlgorithm kAll[] = {TKDXCryptoAlgorithm::craRijndael_128, TKDXCryptoAlgorithm::craRijndael_256,
                                        TKDXCryptoAlgorithm::craDES_Single,   TKDXCryptoAlgorithm::craDES_Triple,
                                        TKDXCryptoAlgorithm::craBlowfish,     TKDXCryptoAlgorithm::craTwofish_128,
                                        TKDXCryptoAlgorithm::craTwofish_256,  TKDXCryptoAlgorithm::craSquare};

// Published single-block vectors: FIPS-197 appendix C (AES), the classic
// DES worked example, Schneier's Blowfish table, the Twofish paper, and the
// Square authors' validation set.
TEST(Cipher, PrimitivesMatchPublishedVectors) {
  struct Case {
    TKDXCryptoAlgorithm algorithm;
    const char* key;
    const char* plain;
    const char* cipher;
  };
  const Case cases[] = {
      {TKDXCryptoAlgorithm::craRijndael_128, "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
       "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {TKDXCryptoAlgorithm::craRijndael_256, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
       "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
      {TKDXCryptoAlgorithm::craDES_Single, "133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
      {TKDXCryptoAlgorithm::craBlowfish, "0000000000000000", "0000000000000000", "4ef997456198dd78"},
      {TKDXCryptoAlgorithm::craTwofish_128, "00000000000000000000000000000000", "00000000000000000000000000000000",
       "9f589f5cf6122c32b6bfec2f2ae8c35a"},
      {TKDXCryptoAlgorithm::craTwofish_256, "0000000000000000000000000000000000000000000000000000000000000000",
       "00000000000000000000000000000000", "57ff739d4dc92c1bd7fc01700cc8216f"},
      {TKDXCryptoAlgorithm::craSquare, "00000000000000000000000000000000", "00000000000000000000000000000000",
       "3c00428f8abbc0b84f057cc19c26f8cf"},
      {TKDXCryptoAlgorithm::craSquare, "000102030405060708090a0b0c0d0e0f", "000102030405060708090a0b0c0d0e0f",
       "7c3491d94994e70f0ec2e7a5ccb5a14f"},
      {TKDXCryptoAlgorithm::craSquare, "915f4619be41b2516355a50110a9ce91", "21a5dbee154b8f6d6ff33b98f448e95a",
       "3388801f66e7fcc0bce522a23a4f0c7f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(KDXCryptoAlgorithmName(c.algorithm));
    auto key = Hex(c.key);
    auto p = KDXMakeBlockPrimitive(c.algorithm, key);
    auto plain = Hex(c.plain);
    std::vector<std::uint8_t> out(plain.size());
    p->EncryptBlock(plain.data(), out.data());
    EXPECT_EQ(out, Hex(c.cipher));
    std::vector<std::uint8_t> back(plain.size());
    p->DecryptBlock(out.data(), back.data());
    EXPECT_EQ(back, plain);
  }
}

TEST(Cipher, PasswordDigestsAreRipemd) {
  // Vectors from the RIPEMD authors' page.
  EXPECT_EQ(KDXPasswordDigest(TKDXCryptoAlgorithm::craRijndael_128, ""), Hex("cdf26213a150dc3ecb610f18f6b38b46"));
  EXPECT_EQ(KDXPasswordDigest(TKDXCryptoAlgorithm::craSquare, "abc"), Hex("c14a12199c66e4ba84636b0f69144c77"));
  EXPECT_EQ(KDXPasswordDigest(TKDXCryptoAlgorithm::craRijndael_256, ""),
            Hex("02ba4c4e5f8ecd1877fc52d64d30e37a2d9774fb1e5d026380ae0168e3c5522d"));
  EXPECT_EQ(KDXPasswordDigest(TKDXCryptoAlgorithm::craBlowfish, "abc"),
            Hex("afbd6e228b9d8cbbcef5ca2d03e6dba10ac0bc7dcbe4680e1e42d2e975459b65"));
}

TEST(Cipher, Crc32HasNoInversions) {
  // Expected values from zlib.crc32(data, 0xFFFFFFFF) ^ 0xFFFFFFFF, which
  // runs the same table from 0 without the final inversion.
  const char* digits = "123456789";
  EXPECT_EQ(KDXCRC32(digits, 9), 0x2dfd2d88u);
  std::vector<std::uint8_t> all(256);
  for (std::size_t i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(KDXCRC32(all.data(), all.size()), 0x2493092bu);
  // With the zlib start value and a final inversion it is the zlib CRC.
  EXPECT_EQ(KDXCRC32(digits, 9, 0xFFFFFFFFu) ^ 0xFFFFFFFFu, 0xCBF43926u);
}

// The 24-byte triple DES built independently from single DES steps.
TEST(Cipher, TripleDesOver24ByteBlocksFollowsItsSteps) {
  const auto key = Pattern(24, 3);
  auto p = KDXMakeBlockPrimitive(TKDXCryptoAlgorithm::craDES_Triple, key);
  ASSERT_EQ(p->BlockSize(), 24u);
  auto block = Pattern(24, 9);
  std::vector<std::uint8_t> got(24);
  p->EncryptBlock(block.data(), got.data());

  CryptoPP::DES::Encryption e1(key.data(), 8), e3(key.data() + 16, 8);
  CryptoPP::DES::Decryption d2(key.data() + 8, 8);
  std::vector<std::uint8_t> want = block;
  auto swap12 = [&] {
    for (int i = 0; i < 4; ++i) std::swap(want[4 + static_cast<std::size_t>(i)], want[8 + static_cast<std::size_t>(i)]);
  };
  for (int lane = 0; lane < 3; ++lane) e1.ProcessBlock(want.data() + 8 * lane);
  swap12();
  for (int lane = 0; lane < 3; ++lane) d2.ProcessBlock(want.data() + 8 * lane);
  swap12();
  for (int lane = 0; lane < 3; ++lane) e3.ProcessBlock(want.data() + 8 * lane);
  EXPECT_EQ(got, want);

  std::vector<std::uint8_t> back(24);
  p->DecryptBlock(got.data(), back.data());
  EXPECT_EQ(back, block);
}

// Two whole AES blocks and a partial one, computed from the chaining rule
// with the bare primitive: catches plain CBC feedback (F = C) and a
// partial block handled any other way.
TEST(Cipher, ChainingRuleWithPartialFinalBlock) {
  TKDXCipher cipher(TKDXCryptoAlgorithm::craRijndael_128, "secret");
  const auto& e = cipher.Primitive();
  auto plain = Pattern(16 * 2 + 5, 1);
  std::vector<std::uint8_t> want(plain.size());
  std::uint8_t f[16], x[16], k[16];
  std::memset(f, 0xFF, 16);
  for (std::size_t blk = 0; blk < 2; ++blk) {
    for (std::size_t i = 0; i < 16; ++i) x[i] = static_cast<std::uint8_t>(plain[blk * 16 + i] ^ f[i]);
    e.EncryptBlock(x, want.data() + blk * 16);
    for (std::size_t i = 0; i < 16; ++i) f[i] = static_cast<std::uint8_t>(f[i] ^ want[blk * 16 + i]);
  }
  e.EncryptBlock(f, k);
  for (std::size_t i = 0; i < 5; ++i) want[32 + i] = static_cast<std::uint8_t>(plain[32 + i] ^ k[i]);

  auto got = plain;
  cipher.Encrypt(got);
  EXPECT_EQ(got, want);
}

// The whole-buffer AES chains (one call per buffer, several blocks
// deciphered side by side) against the chaining rule over Crypto++'s own
// AES, for both key lengths and lengths around the 4-block stride.
TEST(Cipher, AesChainsMatchTheRuleOverCryptoPPAes) {
  for (const auto algorithm : {TKDXCryptoAlgorithm::craRijndael_128, TKDXCryptoAlgorithm::craRijndael_256}) {
    const std::vector<std::uint8_t> key = KDXPasswordDigest(algorithm, "chains");
    CryptoPP::AES::Encryption aes(key.data(), key.size());
    TKDXCipher cipher(algorithm, "chains");
    for (const std::size_t size : {15u, 16u, 63u, 64u, 65u, 80u, 127u, 4056u}) {
      SCOPED_TRACE(std::string(KDXCryptoAlgorithmName(algorithm)) + " size " + std::to_string(size));
      const auto plain = Pattern(size, 3);
      std::vector<std::uint8_t> want(size);
      std::uint8_t f[16], x[16];
      std::memset(f, 0xFF, 16);
      std::size_t at = 0;
      for (; at + 16 <= size; at += 16) {
        for (std::size_t i = 0; i < 16; ++i) x[i] = static_cast<std::uint8_t>(plain[at + i] ^ f[i]);
        aes.ProcessBlock(x, want.data() + at);
        for (std::size_t i = 0; i < 16; ++i) f[i] = static_cast<std::uint8_t>(f[i] ^ want[at + i]);
      }
      aes.ProcessBlock(f, x);
      for (std::size_t i = at; i < size; ++i) want[i] = static_cast<std::uint8_t>(plain[i] ^ x[i - at]);
      auto got = plain;
      cipher.Encrypt(got);
      EXPECT_EQ(got, want);
      cipher.Decrypt(got);
      EXPECT_EQ(got, plain);
    }
  }
}

// Every algorithm over the sizes the engine uses: page data areas of the
// default and other page sizes, the control block, and edge lengths around
// the block sizes.
TEST(Cipher, RoundTripsForEveryAlgorithmAndSize) {
  const std::size_t sizes[] = {0, 1, 7, 8, 9, 15, 16, 17, 23, 24, 25, 256, 984, 4056, 4057, 8152, 16344};
  for (auto algorithm : kAll) {
    TKDXCipher cipher(algorithm, "pa55word");
    for (std::size_t size : sizes) {
      SCOPED_TRACE(std::string(KDXCryptoAlgorithmName(algorithm)) + " size " + std::to_string(size));
      const auto plain = Pattern(size, static_cast<unsigned>(size));
      auto buf = plain;
      cipher.Encrypt(buf);
      if (size >= 8) {
        EXPECT_NE(buf, plain);
      }
      // A fresh cipher from the same password gives the same bytes.
      auto again = plain;
      KDXInternalEncryptBuffer(algorithm, again.data(), again.size(), "pa55word");
      EXPECT_EQ(again, buf);
      cipher.Decrypt(buf);
      EXPECT_EQ(buf, plain);
    }
  }
}

TEST(Cipher, DataAreaTailsAreStolenNotPadded) {
  // 4056 bytes: 253 AES blocks + 8 bytes, 507 DES blocks, 169 24-byte blocks.
  // Changing only the last byte changes only the last byte of the output
  // when it is in a partial block, and the last whole block otherwise.
  struct Case {
    TKDXCryptoAlgorithm algorithm;
    std::size_t firstChanged;
  };
  const Case cases[] = {{TKDXCryptoAlgorithm::craRijndael_128, 4055},
                        {TKDXCryptoAlgorithm::craTwofish_256, 4055},
                        {TKDXCryptoAlgorithm::craDES_Single, 4048},
                        {TKDXCryptoAlgorithm::craBlowfish, 4048},
                        // The third DES lane of a 24-byte block is never
                        // exchanged with the other two, so only it changes.
                        {TKDXCryptoAlgorithm::craDES_Triple, 4048}};
  for (const Case& c : cases) {
    SCOPED_TRACE(KDXCryptoAlgorithmName(c.algorithm));
    TKDXCipher cipher(c.algorithm, "x");
    auto a = Pattern(4056, 5);
    auto b = a;
    b[4055] ^= 0x01;
    cipher.Encrypt(a);
    cipher.Encrypt(b);
    std::size_t first = 4056;
    for (std::size_t i = 0; i < 4056; ++i)
      if (a[i] != b[i]) {
        first = i;
        break;
      }
    EXPECT_EQ(first, c.firstChanged);
  }
}

TEST(Cipher, EqualPlainGivesEqualCipherAndPasswordsDiffer) {
  for (auto algorithm : kAll) {
    SCOPED_TRACE(KDXCryptoAlgorithmName(algorithm));
    auto a = Pattern(4056, 1), b = Pattern(4056, 1), c = Pattern(4056, 1);
    KDXInternalEncryptBuffer(algorithm, a.data(), a.size(), "one");
    KDXInternalEncryptBuffer(algorithm, b.data(), b.size(), "one");
    KDXInternalEncryptBuffer(algorithm, c.data(), c.size(), "two");
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    // The wrong password does not give the plain data back.
    KDXInternalDecryptBuffer(algorithm, c.data(), c.size(), "one");
    EXPECT_NE(c, Pattern(4056, 1));
  }
}

TEST(Cipher, KeyingUsesTheTableHashAndLength) {
  // Algorithms that share a primitive but not a hash or key length must
  // differ; DES uses only the first 8 digest bytes (so does the first
  // triple-DES key), and triple DES with a zero third key is not single DES.
  auto run = [](TKDXCryptoAlgorithm a) {
    auto v = Pattern(48, 2);
    KDXInternalEncryptBuffer(a, v.data(), v.size(), "key");
    return v;
  };
  EXPECT_NE(run(TKDXCryptoAlgorithm::craRijndael_128), run(TKDXCryptoAlgorithm::craRijndael_256));
  EXPECT_NE(run(TKDXCryptoAlgorithm::craTwofish_128), run(TKDXCryptoAlgorithm::craTwofish_256));

  const auto digest = KDXPasswordDigest(TKDXCryptoAlgorithm::craDES_Single, "key");
  auto des = KDXMakeBlockPrimitive(TKDXCryptoAlgorithm::craDES_Single, std::span(digest.data(), 8));
  auto v = Pattern(8, 2);
  auto w = v;
  for (auto& byte : w) byte ^= 0xFF;
  std::vector<std::uint8_t> out(8);
  des->EncryptBlock(w.data(), out.data());
  KDXInternalEncryptBuffer(TKDXCryptoAlgorithm::craDES_Single, v.data(), v.size(), "key");
  EXPECT_EQ(v, out);

  std::vector<std::uint8_t> key24(24, 0);
  std::copy(digest.begin(), digest.end(), key24.begin());
  auto tdes = KDXMakeBlockPrimitive(TKDXCryptoAlgorithm::craDES_Triple, key24);
  // A zero block xor the all-0xFF initial chaining value is all 0xFF.
  std::vector<std::uint8_t> ones(24, 0xFF), want(24);
  tdes->EncryptBlock(ones.data(), want.data());
  auto got = std::vector<std::uint8_t>(24, 0);
  KDXInternalEncryptBuffer(TKDXCryptoAlgorithm::craDES_Triple, got.data(), got.size(), "key");
  EXPECT_EQ(got, want);
}

TEST(Cipher, NamesAndBytes) {
  for (std::size_t i = 0; i < KDXCryptoAlgorithmCount; ++i) {
    auto a = KDXCryptoAlgorithmFromByte(static_cast<std::uint8_t>(i));
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(KDXCryptoAlgorithmFromName(KDXCryptoAlgorithmName(*a)), a);
  }
  EXPECT_EQ(KDXCryptoAlgorithmFromName("Twofish_256"), TKDXCryptoAlgorithm::craTwofish_256);
  EXPECT_FALSE(KDXCryptoAlgorithmFromByte(8).has_value());
  EXPECT_FALSE(KDXCryptoAlgorithmFromByte(255).has_value());
  EXPECT_FALSE(KDXCryptoAlgorithmFromName("rijndael_128").has_value());
}

}  // namespace
}  // namespace kdx
