/*
 * Checks hashing, message authentication, key derivation, signatures, key agreement and ciphers
 * against published vectors, against fixture files of independently computed results, and against
 * each other. Vectors are kept as hex text: a test decodes its inputs with H, calls the function,
 * and compares the result with the expected hex. One-shot calls are also compared with piecewise
 * and streaming forms, which must agree wherever the input is cut. Refusal tests start from a good
 * key, message or ciphertext, change one thing, and expect the operation to fail. The tests share
 * constant data but no mutable state, so they can run in any order.
 */
#include "base/crypto/crypto.h"
#include "support/error_matchers.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace vn::crypto {
namespace {

using vn::testing::IsError;

// A bad literal is recorded as a failure and yields empty bytes, so the caller carries on. EXPECT
// is needed here because gtest's ASSERT macros only work in functions that return void.
Bytes H(std::string_view hex) {
  auto b = HexDecode(hex);
  EXPECT_TRUE(b.has_value()) << hex;
  return b.value_or(Bytes{});
}

// Copies the text into an owned buffer, without a terminator, so that a test can encrypt it in
// place.
Bytes B(std::string_view s) { return Bytes(s.begin(), s.end()); }

// N is deduced, so one helper serves 32-byte digests and keys as well as 64-byte digests and
// signatures.
template <size_t N>
std::string Hex(const std::array<uint8_t, N>& a) {
  return HexEncode(a);
}

// Shared by the AEAD table and the ChaCha20 test. At 114 bytes it fills one 64-byte ChaCha20 block
// and leaves 50 bytes of a second, so a partial last block is exercised.
const std::string kSunscreen =
    "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, "
    "sunscreen would be it.";

// The cast wraps modulo 256: Range(1, 300) counts 1 to 255, then 0, then 1 to 44.
Bytes Range(uint8_t first, size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; i++) b[i] = static_cast<uint8_t>(first + i);
  return b;
}

// Lines of a fixture file split into whitespace-separated fields.
std::vector<std::vector<std::string>> ReadFixture(const std::string& name) {
  // If the file cannot be opened, the result is a recorded failure and no rows. The callers'
  // ASSERT_GT on the row count then stops them before they pass without checking anything.
  std::ifstream f(std::string(VN_TESTDATA) + "/base/" + name);
  EXPECT_TRUE(f.good()) << name;
  std::vector<std::vector<std::string>> rows;
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream in(line);
    std::vector<std::string> fields;
    // Splitting on whitespace cannot yield an empty field, so the fixtures write one as "-": the
    // line "shake128 32 - 7f9c" gives four fields, the third of them empty.
    for (std::string w; in >> w;) fields.push_back(w == "-" ? "" : w);
    if (!fields.empty()) rows.push_back(fields);
  }
  return rows;
}

TEST(Crypto, HashVectors) {
  EXPECT_EQ(Hex(Sha256(AsBytes("abc"))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Hex(Sha512(AsBytes("abc"))),
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
            "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
  EXPECT_EQ(Hex(Sha3_256(AsBytes("abc"))), "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532");
  EXPECT_EQ(Hex(Sha3_256(ByteView{})), "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a");
  // SHAKE has no fixed digest size, so the caller passes the output length in bytes; 32 bytes
  // compare with 64 hex digits.
  EXPECT_EQ(HexEncode(Shake128(ByteView{}, 32)), "7f9c2ba4e88f827d616045507605853ed73b8093f6efbc88eb1a6eacfa66ef26");
  EXPECT_EQ(HexEncode(Shake256(ByteView{}, 64)),
            "46b9dd2b0ba88d13233b3feb743eeb243fcd52ea62b81b82b50c27646ed5762f"
            "d75dc4ddd8c0f200cb05019d67b592f6fc821c49479ab48640292eacb3b7c4be");
  // RFC 7693 appendix A.
  const char* blakeAbc =
      "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
      "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923";
  EXPECT_EQ(Hex(Blake2b512(AsBytes("abc"))), blakeAbc);
  // Asking for 64 bytes must select the same function as the fixed-size call above.
  EXPECT_EQ(HexEncode(Blake2b({AsBytes("abc")}, 64)), blakeAbc);
}

TEST(Crypto, PiecesHashAsOneInput) {
  // 300 bytes is more than one block for every hash used here; the largest block is SHAKE128's 168
  // bytes.
  Bytes whole = Range(1, 300);
  ByteView v(whole);
  // The pieces are 7, 200 and 93 bytes long. The first leaves a partly filled block, and the
  // second runs across the block boundaries at 64, 128, 136 and 168, so buffered input has to be
  // joined correctly.
  auto a = v.subspan(0, 7), b = v.subspan(7, 200), c = v.subspan(207);
  EXPECT_EQ(Sha256({a, b, c}), Sha256(v));
  EXPECT_EQ(Sha512({a, b, c}), Sha512(v));
  // An empty piece in the middle must add nothing and must not end the input.
  EXPECT_EQ(Sha3_256({a, ByteView{}, b, c}), Sha3_256(v));
  // 500 output bytes exceed the 168-byte rate of SHAKE128 and the 136-byte rate of SHAKE256, so
  // the sponge has to be permuted again between output blocks.
  EXPECT_EQ(Shake128({a, b, c}, 500), Shake128(v, 500));
  EXPECT_EQ(Shake256({a, b, c}, 500), Shake256(v, 500));
  auto blake = Blake2b512(v);
  // The fixed-size call returns an array and Blake2b returns Bytes, hence the conversion before
  // comparing.
  EXPECT_EQ(Blake2b({a, b, c}, 64), Bytes(blake.begin(), blake.end()));

  Sha256Hasher h;
  h.Update(a);
  h.Update(b);
  h.Update(c);
  EXPECT_EQ(h.Final(), Sha256(v));
  h.Update(AsBytes("abc"));  // starts over after Final
  EXPECT_EQ(h.Final(), Sha256(AsBytes("abc")));

  // BLAKE2b mixes the digest length into its starting state, so it must be known at construction.
  // A 48-byte digest is not the first 48 bytes of the 64-byte one.
  Blake2bHasher bh(48);
  // Single bytes take the hasher through every fill level of its block. BLAKE2b flags its last
  // block, so at bytes 128 and 256 a full block has to wait until it is known whether more input
  // follows.
  for (uint8_t x : whole) bh.Update(ByteView(&x, 1));
  EXPECT_EQ(bh.Final(), Blake2b({v}, 48));
}

// Long SHAKE outputs, BLAKE2b at every output size and SHA3-512, against Python's hashlib.
TEST(Crypto, HashesMatchIndependentOracle) {
  auto rows = ReadFixture("crypto_oracle.txt");
  // Guards against a truncated fixture, which would otherwise pass with few or no comparisons.
  ASSERT_GT(rows.size(), 100u);
  for (const auto& r : rows) {
    // The fields are algorithm, output length in bytes, input in hex and expected output in hex.
    ASSERT_EQ(r.size(), 4u);
    SCOPED_TRACE(r[0] + " out " + r[1] + " in " + std::to_string(r[2].size() / 2));
    size_t outlen = std::stoul(r[1]);
    Bytes in = H(r[2]);
    // An unknown algorithm name ends the test instead of being skipped, so a typing slip in the
    // fixture cannot hide a row. The SHA3-512 branch ignores outlen because its size is fixed.
    std::string got;
    if (r[0] == "shake128")
      got = HexEncode(Shake128(in, outlen));
    else if (r[0] == "shake256")
      got = HexEncode(Shake256(in, outlen));
    else if (r[0] == "blake2b")
      got = HexEncode(Blake2b({in}, outlen));
    else if (r[0] == "sha3_512")
      got = Hex(Sha3_512(in));
    else
      FAIL() << "unknown algorithm " << r[0];
    EXPECT_EQ(got, r[3]);
  }
}

// HMAC pads a key shorter than the hash's block with zero bytes. That is why the empty key and the
// key of one zero byte must give the same tag below.
TEST(Crypto, Hmac) {
  // RFC 4231 test cases 1 and 2.
  EXPECT_EQ(Hex(HmacSha256(Bytes(20, 0x0b), AsBytes("Hi There"))),
            "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
  EXPECT_EQ(Hex(HmacSha256(AsBytes("Jefe"), AsBytes("what do ya want for nothing?"))),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(Hex(HmacSha512(AsBytes("Jefe"), AsBytes("what do ya want for nothing?"))),
            "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea250554"
            "9758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737");
  // An empty key is a key of zero bytes, never "keep the previous key".
  EXPECT_EQ(HmacSha256(ByteView{}, AsBytes("x")), HmacSha256(Bytes(1, 0), AsBytes("x")));
  // Pieces are authenticated as one message.
  EXPECT_EQ(HmacSha256(AsBytes("Jefe"), {AsBytes("what do ya"), ByteView{}, AsBytes(" want for nothing?")}),
            HmacSha256(AsBytes("Jefe"), AsBytes("what do ya want for nothing?")));
}

// Runs extract and expand separately and then the one-step call, so a failure shows which stage is
// wrong.
TEST(Crypto, HkdfRfc5869) {
  struct Case {
    const char* name;
    // The order here is ikm, salt, info, as in HkdfSha256, but HkdfExtract takes the salt first.
    // The types are alike, so swapped arguments would compile.
    Bytes ikm, salt, info;
    size_t len;
    const char* prk;
    const char* okm;
  };
  // Neither output length is a multiple of the 32-byte hash: 42 bytes take two blocks and keep 10
  // bytes of the second, and 82 bytes take three and keep 18 of the third.
  const Case cases[] = {
      {"basic", Bytes(22, 0x0b), Range(0x00, 13), Range(0xf0, 10), 42,
       "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5",
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {"long inputs", Range(0x00, 80), Range(0x60, 80), Range(0xb0, 80), 82,
       "06a6b88c5853361a06104c9ceb35b45cef760014904671014a193f40c15fc244",
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c6"
       "5e590e09da3275600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      {"empty salt and info", Bytes(22, 0x0b), Bytes{}, Bytes{}, 42,
       "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04",
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto prk = HkdfExtract(c.salt, c.ikm);
    EXPECT_EQ(Hex(prk), c.prk);
    EXPECT_EQ(HexEncode(HkdfExpand(prk, c.info, c.len)), c.okm);
    EXPECT_EQ(HexEncode(HkdfSha256(c.ikm, c.salt, c.info, c.len)), c.okm);
  }
  auto prk = HkdfExtract(ByteView{}, AsBytes("k"));
  // HKDF numbers its blocks with a single byte starting at 1, so 255 blocks, or 8160 bytes, is the
  // longest output it can define.
  EXPECT_EQ(HkdfExpand(prk, ByteView{}, 255 * 32).size(), 255u * 32);
  EXPECT_TRUE(HkdfExpand(prk, ByteView{}, 0).empty());
  Bytes longer = HkdfExpand(prk, AsBytes("i"), 100);
  // A shorter output is a prefix of a longer one made with the same inputs. 33 bytes reach one
  // byte into the second block, which tests the cut just past a block boundary.
  EXPECT_EQ(HkdfExpand(prk, AsBytes("i"), 33), Bytes(longer.begin(), longer.begin() + 33));
}

TEST(Crypto, Ed25519Rfc8032) {
  struct Case {
    const char *seed, *pub, *msg, *sig;
  };
  const Case cases[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
       "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
       "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
      {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
       "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac"
       "18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pub);
    Ed25519PrivateKey priv = Ed25519FromSeed(H(c.seed));
    // The private key is stored as the 32-byte seed followed by the 32-byte public key.
    EXPECT_EQ(HexEncode(ByteView(priv).subspan(0, 32)), c.seed);
    EXPECT_EQ(HexEncode(ByteView(priv).subspan(32)), c.pub);
    EXPECT_EQ(Hex(Ed25519Public(priv)), c.pub);
    Bytes msg = H(c.msg);
    auto sig = Ed25519Sign(priv, msg);
    // Ed25519 derives its nonce from the key and message instead of drawing it at random, so the
    // signature can be compared byte for byte.
    EXPECT_EQ(Hex(sig), c.sig);
    EXPECT_TRUE(Ed25519Verify(H(c.pub), msg, sig));
  }
}

TEST(Crypto, Ed25519VerifyRefuses) {
  Ed25519PrivateKey priv = Ed25519Generate();
  auto pub = Ed25519Public(priv);
  Bytes msg = B("message");
  auto sig = Ed25519Sign(priv, msg);
  // The unmodified signature has to verify first; otherwise the refusals below would prove
  // nothing.
  ASSERT_TRUE(Ed25519Verify(pub, msg, sig));

  // Takes its argument by value and returns the changed copy, so sig and pub stay intact from one
  // check to the next. It is generic because it must return the same array type it was given.
  auto flip = [](auto v, size_t i) {
    v[i] ^= 1;
    return v;
  };
  ByteView s(sig), p(pub);
  EXPECT_FALSE(Ed25519Verify(pub, AsBytes("messagf"), sig)) << "other message";
  // A signature is R in bytes 0 to 31 followed by S in bytes 32 to 63, so index 0 alters R and
  // index 40 alters S.
  EXPECT_FALSE(Ed25519Verify(pub, msg, flip(sig, 0))) << "R changed";
  EXPECT_FALSE(Ed25519Verify(pub, msg, flip(sig, 40))) << "S changed";
  EXPECT_FALSE(Ed25519Verify(flip(pub, 3), msg, sig)) << "other key";
  EXPECT_FALSE(Ed25519Verify(p.first(31), msg, sig)) << "short key";
  EXPECT_FALSE(Ed25519Verify(ByteView{}, msg, sig)) << "no key";
  EXPECT_FALSE(Ed25519Verify(pub, msg, s.first(63))) << "short signature";
  Bytes longSig(sig.begin(), sig.end());
  longSig.push_back(0);
  EXPECT_FALSE(Ed25519Verify(pub, msg, longSig)) << "long signature";
  // S + L (the group order) is the same point arithmetic but not canonical.
  Bytes sPlusL(sig.begin(), sig.end());
  // The group order in little-endian form, lowest byte first, to match how S is stored.
  const Bytes order = H("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  unsigned carry = 0;
  for (int i = 0; i < 32; i++) {
    // Adds byte by byte with a carry: 0x20 + 0xed is 0x10d, so 0x0d is stored and 1 is carried. S
    // is below the order, which is under 2^253, so the sum fits in 32 bytes and the last carry is
    // zero.
    unsigned v = sPlusL[32 + i] + order[i] + carry;
    sPlusL[32 + i] = static_cast<uint8_t>(v);
    carry = v >> 8;
  }
  // Verification has to check that S is below the order. Without that check, one message would
  // have two accepted signatures from a single signing.
  EXPECT_FALSE(Ed25519Verify(pub, msg, sPlusL)) << "non-canonical S";
  // A public key that is not a curve point.
  Bytes notPoint(32, 0xff);
  EXPECT_FALSE(Ed25519Verify(notPoint, msg, sig));
}

TEST(Crypto, Ed25519MismatchedPublicHalfStillSignsForSeed) {
  Ed25519PrivateKey priv = Ed25519FromSeed(Bytes(32, 7));
  Ed25519PrivateKey bad = priv;
  // Byte 40 lies in the public half, so the seed is untouched. Ed25519 hashes the public key into
  // the signature, so the check below passes only if signing uses the public key that belongs to
  // the seed instead of the stored copy.
  bad[40] ^= 0xff;
  auto sig = Ed25519Sign(bad, AsBytes("m"));
  EXPECT_TRUE(Ed25519Verify(Ed25519Public(priv), AsBytes("m"), sig));
}

// The first vector also covers clamping. Its scalar starts with a5 and ends with c4, and X25519
// must turn these into a0 and 44 before multiplying, or the result differs.
TEST(Crypto, X25519Rfc7748) {
  // Section 5.2, first vector.
  auto k = X25519(H("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4"),
                  H("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c"));
  ASSERT_TRUE(k.has_value());
  EXPECT_EQ(Hex(*k), "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552");
  // Section 6.1.
  Bytes alice = H("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  Bytes bob = H("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  auto alicePub = X25519Public(alice);
  auto bobPub = X25519Public(bob);
  EXPECT_EQ(Hex(alicePub), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(Hex(bobPub), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  const char* shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
  // Each side combines its own private key with the other's public key, and both must arrive at
  // the same secret.
  EXPECT_EQ(Hex(X25519(alice, bobPub).value()), shared);
  EXPECT_EQ(Hex(X25519(bob, alicePub).value()), shared);
}

TEST(Crypto, X25519Refuses) {
  Bytes priv(32, 9);
  struct Case {
    const char* name;
    Bytes priv, peer;
  };
  // Clamping makes the scalar a multiple of 8, so a peer point of order 1 or 8 leads to the
  // all-zero secret whatever the private key is. The remaining rows break the rule that both
  // inputs are exactly 32 bytes.
  const Case cases[] = {
      {"zero peer", priv, Bytes(32, 0)},
      {"peer of order 1 (u = 1)", priv, H("0100000000000000000000000000000000000000000000000000000000000000")},
      {"peer of order 8", priv, H("e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800")},
      {"short peer", priv, Bytes(31, 5)},
      {"long peer", priv, Bytes(33, 5)},
      {"short private key", Bytes(31, 9), Bytes(32, 5)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = X25519(c.priv, c.peer);
    ASSERT_FALSE(r.has_value());
    // Small-order points and wrong lengths report the same error.
    EXPECT_THAT(r.error(), IsError(ErrX25519));
  }
}

// Holds the functions as pointers so that one set of checks runs over both ciphers. The sealed
// bytes are the ciphertext followed by a 16-byte tag.
struct AeadCase {
  const char* name;
  // The arguments are key, nonce, plaintext and associated data; open takes the sealed bytes in
  // third place.
  Bytes (*seal)(ByteView, ByteView, ByteView, ByteView);
  Result<Bytes> (*open)(ByteView, ByteView, ByteView, ByteView);
  Bytes key, nonce, pt, aad, sealed;
};

// Builds the table anew for each call, inside the running test, so a bad hex literal is reported
// there. The first row has no plaintext, so its sealed form is just the 16-byte tag; the last has
// 114 bytes and seals to 130.
std::vector<AeadCase> AeadCases() {
  return {
      // NIST GCM specification, test cases 13, 14 and 16.
      {"gcm 13", AesGcmSeal, AesGcmOpen, Bytes(32, 0), Bytes(12, 0), {}, {}, H("530f8afbc74536b9a963b4f1c4cb738b")},
      {"gcm 14",
       AesGcmSeal,
       AesGcmOpen,
       Bytes(32, 0),
       Bytes(12, 0),
       Bytes(16, 0),
       {},
       H("cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919")},
      {"gcm 16", AesGcmSeal, AesGcmOpen, H("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308"),
       H("cafebabefacedbaddecaf888"),
       H("d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e"
         "2449a6b525b16aedf5aa0de657ba637b39"),
       H("feedfacedeadbeeffeedfacedeadbeefabaddad2"),
       H("522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b"
         "1056828838c5f61e6393ba7a0abcc9f66276fc6ece0f4e1768cddf8853bb2d551b")},
      // RFC 8439 section 2.8.2.
      {"chacha20-poly1305", ChaCha20Poly1305Seal, ChaCha20Poly1305Open, Range(0x80, 32), H("070000004041424344454647"),
       B(kSunscreen), H("50515253c0c1c2c3c4c5c6c7"),
       H("d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb"
         "69da92728b1a71de0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad6"
         "75945585808b4831d7bc3ff4def08e4b7a9de576d26586cec64b6116"
         "1ae10b594f09e26a7e902ecbd0600691")},
  };
}

TEST(Crypto, AeadVectors) {
  for (const auto& c : AeadCases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HexEncode(c.seal(c.key, c.nonce, c.pt, c.aad)), HexEncode(c.sealed));
    auto opened = c.open(c.key, c.nonce, c.sealed, c.aad);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(*opened, c.pt);
  }
}

TEST(Crypto, AeadOpenRefusesAnyChange) {
  for (const auto& c : AeadCases()) {
    SCOPED_TRACE(c.name);
    // Collects labelled results first, so that one loop can apply the same two checks to each kind
    // of damage.
    std::vector<std::pair<std::string, Result<Bytes>>> tries;
    // The start, middle and end of the 130-byte ChaCha20-Poly1305 row are bytes 0, 65 and 129: two
    // in the ciphertext and one in the tag. In the tag-only row, all three fall in the tag.
    for (size_t i : {size_t(0), c.sealed.size() / 2, c.sealed.size() - 1}) {
      Bytes s = c.sealed;
      s[i] ^= 0x80;
      tries.emplace_back("flipped byte " + std::to_string(i), c.open(c.key, c.nonce, s, c.aad));
    }
    Bytes k = c.key;
    k[31] ^= 1;
    tries.emplace_back("other key", c.open(k, c.nonce, c.sealed, c.aad));
    Bytes n = c.nonce;
    n[0] ^= 1;
    tries.emplace_back("other nonce", c.open(c.key, n, c.sealed, c.aad));
    Bytes a = c.aad;
    // Both ciphers pad the associated data with zeros to a multiple of 16 bytes. An added zero
    // byte can therefore vanish into the padding, and the authenticated length is what reveals it.
    a.push_back(0);
    tries.emplace_back("other aad", c.open(c.key, c.nonce, c.sealed, a));
    ByteView sv(c.sealed);
    tries.emplace_back("truncated", c.open(c.key, c.nonce, sv.first(sv.size() - 1), c.aad));
    // One byte less than a tag. The shortest sealed value in the table is 16 bytes, so taking the
    // first 15 stays in range for each row.
    tries.emplace_back("shorter than a tag", c.open(c.key, c.nonce, sv.first(15), c.aad));
    tries.emplace_back("empty", c.open(c.key, c.nonce, ByteView{}, c.aad));
    // 16 bytes is a valid AES-128 key size, but these functions accept 256-bit keys only.
    tries.emplace_back("short key", c.open(ByteView(c.key).first(16), c.nonce, c.sealed, c.aad));
    tries.emplace_back("long nonce", c.open(c.key, Bytes(16, 0), c.sealed, c.aad));
    for (auto& [what, r] : tries) {
      SCOPED_TRACE(what);
      ASSERT_FALSE(r.has_value());
      // Wrong lengths and failed authentication give the same error, so a caller cannot tell them
      // apart by it.
      EXPECT_THAT(r.error(), IsError(ErrDecrypt));
    }
  }
}

TEST(Crypto, AesCbc) {
  // SP 800-38A F.2.5, first block; PKCS#7 then adds a whole block of padding.
  Bytes key = H("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
  Bytes iv = Range(0, 16);
  Bytes pt = H("6bc1bee22e409f96e93d7e117393172a");
  Bytes ct = AesCbcEncrypt(key, iv, pt);
  ASSERT_EQ(ct.size(), 32u);
  EXPECT_EQ(HexEncode(ByteView(ct).first(16)), "f58c4c04d6e5f1ba779eabfb5f7bfbd6");
  EXPECT_EQ(AesCbcDecrypt(key, iv, ct).value(), pt);

  // The sizes lie on either side of a block boundary. Padding adds at least one byte, so 0, 1 and
  // 15 bytes become 16, 17 become 32, and 100 become 112.
  for (size_t n : {0, 1, 15, 17, 100}) {
    Bytes p = Range(3, n);
    Bytes c = AesCbcEncrypt(key, iv, p);
    EXPECT_EQ(c.size(), (n / 16 + 1) * 16);
    EXPECT_EQ(AesCbcDecrypt(key, iv, c).value(), p);
  }

  // A wrong key almost always leaves malformed padding.
  Bytes other = key;
  other[0] ^= 1;
  // The key, IV and ciphertext are fixed, so the outcome is the same on each run.
  auto r = AesCbcDecrypt(other, iv, ct);
  ASSERT_FALSE(r.has_value());
  // The error has to match both ErrBadPadding and the general ErrDecrypt, so callers can test for
  // either one.
  EXPECT_THAT(r.error(), IsError(ErrBadPadding));
  EXPECT_THAT(r.error(), IsError(ErrDecrypt));
  // Padded ciphertext is a non-zero multiple of 16 bytes, so 0, 15 and 33 are refused.
  for (auto bad : {Bytes{}, Bytes(15, 0), Bytes(33, 0)}) {
    auto e = AesCbcDecrypt(key, iv, bad);
    ASSERT_FALSE(e.has_value());
    EXPECT_THAT(e.error(), IsError(ErrDecrypt));
  }
  EXPECT_FALSE(AesCbcDecrypt(ByteView(key).first(16), iv, ct).has_value());
  EXPECT_FALSE(AesCbcDecrypt(key, Bytes(12, 0), ct).has_value());

  // Without the padding check: any whole-block prefix decrypts to the plaintext's prefix, and
  // the padding block comes out as it is.
  Bytes two = AesCbcEncrypt(key, iv, Range(7, 32));
  // A CBC block needs just its own ciphertext and the block before it, so the first 16 bytes
  // decrypt without the rest.
  EXPECT_EQ(AesCbcDecryptNoPadding(key, iv, ByteView(two).first(16)), Range(7, 16));
  Bytes all = AesCbcDecryptNoPadding(key, iv, two);
  ASSERT_EQ(all.size(), 48u);
  EXPECT_EQ(Bytes(all.begin(), all.begin() + 32), Range(7, 32));
  // A full block of PKCS#7 padding is sixteen bytes of value 16, left in place here.
  EXPECT_EQ(Bytes(all.begin() + 32, all.end()), Bytes(16, 16));
  // Empty input gives empty output here, while AesCbcDecrypt refuses it.
  EXPECT_TRUE(AesCbcDecryptNoPadding(key, iv, ByteView{}).empty());
}

TEST(Crypto, AesEcb) {
  // SP 800-38A F.1.5, first two blocks.
  AesEcbEncryptor ecb(H("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4"));
  Bytes data = H("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
  // ECB adds no padding and encrypts each block by itself, so the 32 bytes are overwritten and
  // keep their length.
  ecb.EncryptInPlace(data);
  EXPECT_EQ(HexEncode(data), "f3eed1bdb5d2a03c064b5a7e3db181f8591ccb10d410ed26dc5ba74a31362870");
}

TEST(Crypto, ChaCha20) {
  // RFC 8439 section 2.4.2.
  Bytes key = Range(0, 32);
  Bytes nonce = H("000000000000004a00000000");
  const char* want =
      "6e2e359a2568f98041ba0728dd0d6981e97e7aec1d4360c20a27afccfd9fae0bf91b65c5524733ab8f593d"
      "abcd62b3571639d624e65152ab8f530c359f0861d807ca0dbf500d6a6156a38e088a22b65e52bc514d16cc"
      "f806818ce91ab77937365af90bbf74a35be6b40b8eedf2785e42874d";
  // The last argument is the starting block counter. The vector begins at 1, so the keystream
  // block for counter 0 is not used.
  EXPECT_EQ(HexEncode(ChaCha20(key, nonce, AsBytes(kSunscreen), 1)), want);
  // The stream continues across calls of any size.
  Bytes data = B(kSunscreen);
  ChaCha20Stream s(key, nonce, 1);
  std::span<uint8_t> d(data);
  // The cuts give 1, 70 and 43 bytes. The second call passes the 64-byte block boundary and stops
  // at byte 71, so unused keystream has to be kept between calls.
  s.Xor(d.subspan(0, 1));
  s.Xor(d.subspan(1, 70));
  s.Xor(d.subspan(71));
  EXPECT_EQ(HexEncode(data), want);
}

TEST(Crypto, Salsa20MatchesLibsodium) {
  auto rows = ReadFixture("salsa20_oracle.txt");
  ASSERT_GT(rows.size(), 10u);
  for (const auto& r : rows) {
    // Core rows hold an input block and its output; the other rows hold a label, key, nonce,
    // length and keystream.
    if (r[0] == "core") {
      std::array<uint8_t, 64> in;
      Bytes b = H(r[1]);
      // The copy below writes into a fixed 64-byte array, so the size has to be settled first.
      ASSERT_EQ(b.size(), 64u);
      std::copy(b.begin(), b.end(), in.begin());
      EXPECT_EQ(Hex(Salsa20Core(in)), r[2]);
      continue;
    }
    ASSERT_EQ(r.size(), 5u);
    SCOPED_TRACE(r[1] + " " + r[2] + " " + r[3]);
    // XOR into zeros leaves the bare keystream, which is what the fixture lists.
    Bytes data(std::stoul(r[3]), 0);
    Salsa20Stream whole(H(r[1]), H(r[2]));
    whole.Xor(data);
    EXPECT_EQ(HexEncode(data), r[4]);
    // In odd pieces the stream is the same.
    Bytes pieces(data.size(), 0);
    Salsa20Stream s(H(r[1]), H(r[2]));
    std::span<uint8_t> p(pieces);
    for (size_t i = 0; i < p.size();) {
      // Piece sizes vary with the position, 1, 2, 4, 8, 16, 32, then 27, and are capped by what
      // remains. Each is at least 1, so the loop ends.
      size_t n = std::min<size_t>(p.size() - i, 1 + i % 37);
      s.Xor(p.subspan(i, n));
      i += n;
    }
    EXPECT_EQ(pieces, data);
  }
}

TEST(Crypto, RandomAndMemoryHelpers) {
  Bytes a(64), b(64);
  RandomBytes(a);
  RandomBytes(b);
  // Both buffers start as zeros, so this fails if neither is filled. Two random 64-byte values
  // agree with a probability of 2^-512.
  EXPECT_NE(a, b);
  RandomBytes(std::span<uint8_t>{});

  SecureZero(a.data(), a.size());
  EXPECT_EQ(a, Bytes(64, 0));
  // A null pointer is accepted when the length is zero.
  SecureZero(nullptr, 0);

  EXPECT_TRUE(ConstantTimeEqual(AsBytes("abc"), AsBytes("abc")));
  EXPECT_TRUE(ConstantTimeEqual(ByteView{}, ByteView{}));
  EXPECT_FALSE(ConstantTimeEqual(AsBytes("abc"), AsBytes("abd")));
  // Inputs of different lengths compare as unequal, even when one is a prefix of the other.
  EXPECT_FALSE(ConstantTimeEqual(AsBytes("abc"), AsBytes("ab")));
}

}  // namespace
}  // namespace vn::crypto
