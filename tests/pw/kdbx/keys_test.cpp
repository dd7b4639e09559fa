/*
 * Checks the path from a user's credentials to the keys of a KDBX file, each stage on its own and
 * then whole against databases written by other programs. A key file is tried as XML by
 * XmlKeyFile, KeyFileKey falls back to the plain kinds, CompositeKey joins the result with the
 * password, and CheckKDF vets the header's derivation parameters before a derivation may use them.
 * Expected values are recomputed here from the hash and cipher primitives or taken from the
 * fixtures. The tests share no mutable state, so they can run in any order.
 */
#include "pw/kdbx/keys.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>

#include "base/crypto/crypto.h"
#include "pw/kdbx/helpers.h"
#include "pw/kdbx/payload.h"
#include "support/error_matchers.h"

namespace vn::pw::kdbx {
namespace {

using vn::testing::IsError;

// Copies the characters into owned bytes with no terminating zero, so a literal can serve directly
// as a password.
Bytes B(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Strips the sentinel's own text and the separator, leaving the part of the message that belongs
// to this failure. A message without that prefix comes back whole in angle brackets, so a
// comparison fails and still shows what was received.
std::string Detail(const Error& e, const Sentinel& s) {
  std::string m = e.Message(), prefix = std::string(s.text()) + ": ";
  return m.starts_with(prefix) ? m.substr(prefix.size()) : "<" + m + ">";
}

// Whether keys from these credentials open the file: the 4.x header HMAC under the header's
// block key, or the 3.x stream start bytes. Any other outcome than these two fails the test.
bool Opens(ByteView file, const Credentials& creds) {
  auto o = test::OpenKeys(file, creds);
  // The expectation doesn't end the function: a damaged or unsupported file still returns false,
  // but the test is already marked as failed. This keeps an EXPECT_FALSE on the result from
  // passing for the wrong reason.
  if (!o) {
    EXPECT_THAT(o.error(), IsError(ErrWrongCredentials)) << o.error().Message();
  }
  return o.has_value();
}

// Every database the peers wrote opens with its own password and key file, and the key
// derivation parameters are what keepassxc-cli reported.
TEST(Keys, EveryPeerDatabaseOpensWithItsCredentials) {
  std::vector<test::Fixture> fixtures = test::Fixtures();
  // Without a lower bound, an empty or shortened fixture list would let the loop below pass having
  // checked little or nothing.
  ASSERT_GE(fixtures.size(), 15u);
  for (const test::Fixture& f : fixtures) {
    SCOPED_TRACE(f.file);
    Bytes file = test::ReadKdbxData(f.file);
    auto h = ParseHeader(file);
    ASSERT_TRUE(h) << h.error().Message();
    auto p = CheckKDF(h->kdf);
    ASSERT_TRUE(p) << p.error().Message();
    std::string kdf;
    // Both AES-KDF ids give the same text, because the expected string tells only the rounds and
    // not which id the header used.
    if (p->uuid == kKdfAES || p->uuid == kKdfAESv4) {
      kdf = "AES (" + std::to_string(p->rounds) + " rounds)";
    } else {
      // Memory is held in bytes and the expected text is in units of 1024, so 4194304 bytes print
      // as 4096 KB. The fallback to Argon2id relies on CheckKDF having refused unknown ids
      // already.
      kdf = std::string(p->uuid == kKdfArgon2d ? "Argon2d" : "Argon2id") + " (" + std::to_string(p->iter) +
            " rounds, " + std::to_string(p->memory / 1024) + " KB)";
    }
    EXPECT_EQ(kdf, f.kdf);
    EXPECT_TRUE(Opens(file, test::CredentialsOf(f)));
  }
}

TEST(Keys, WrongCredentialsDoNotOpenThePeersDatabases) {
  // By their names one file is 3.1 and the other 4.1, so refusal is tested both through the stream
  // start bytes and through the header HMAC.
  for (const char* name : {"kdbx31-password-and-keyfile.kdbx", "kdbx41-argon2d-password-and-keyfile.kdbx"}) {
    SCOPED_TRACE(name);
    Bytes file = test::ReadKdbxData(name);
    auto h = ParseHeader(file);
    ASSERT_TRUE(h);
    Credentials right;
    right.password = B("correct horse battery");
    right.key_file = test::ReadKdbxData("keyfile-xml-v2-keepassxc.keyx");
    // Each variant starts as a full copy of the right credentials and then changes one part, so a
    // refusal can be put down to that part alone.
    Credentials wrongPassword = right, noKeyFile = right, otherKeyFile = right;
    wrongPassword.password = B("correct horse batterz");
    // Resetting removes the key file from the composite key altogether, which is a different input
    // from a key file that is present but wrong.
    noKeyFile.key_file.reset();
    otherKeyFile.key_file = test::ReadKdbxData("keyfile-raw-32-bytes.key");
    EXPECT_FALSE(Opens(file, wrongPassword));
    EXPECT_FALSE(Opens(file, noKeyFile));
    EXPECT_FALSE(Opens(file, otherKeyFile));
  }
}

// The four kinds of key file over the peers' files, and the XML files no peer accepts.
TEST(Keys, KeyFileKinds) {
  auto file = [](const char* n) { return test::ReadKdbxData(n); };
  auto sha = [](const Bytes& b) {
    auto h = crypto::Sha256(b);
    return Bytes(h.begin(), h.end());
  };
  // The data of KeePassXC's key file, read here without XML.
  std::string kx(reinterpret_cast<const char*>(file("keyfile-xml-v2-keepassxc.keyx").data()),
                 file("keyfile-xml-v2-keepassxc.keyx").size());
  // The search goes to the end of the opening tag rather than a fixed distance, because a version
  // 2 Data element may carry a Hash attribute.
  size_t from = kx.find('>', kx.find("<Data")) + 1;
  std::string hex;
  // Key data may be broken up by white space, so only the hexadecimal digits are kept for
  // decoding.
  for (char c : kx.substr(from, kx.find("</Data>") - from))
    if (std::isxdigit(static_cast<unsigned char>(c))) hex += c;
  // The bytes are temporaries that live until the end of this declaration, long enough for the
  // string to copy them. Splitting the pointer off into its own statement would leave it dangling.
  std::string v1(reinterpret_cast<const char*>(file("keyfile-xml-v1.key").data()), file("keyfile-xml-v1.key").size());
  from = v1.find("<Data>") + 6;

  // The flag says whether XmlKeyFile itself must yield a key; the bytes are what KeyFileKey must
  // return in either case.
  struct Case {
    const char* name;
    bool xml;
    Bytes key;
  };
  const Case cases[] = {
      {"keyfile-xml-v2-keepassxc.keyx", true, *HexDecode(hex)},
      {"keyfile-xml-v1.key", true, *Base64Decode(v1.substr(from, v1.find("</Data>") - from))},
      {"keyfile-raw-32-bytes.key", false, file("keyfile-raw-32-bytes.key")},
      {"keyfile-hex-64-digits.key", false, *HexDecode(AsChars(file("keyfile-hex-64-digits.key")))},
      {"keyfile-binary-1000-bytes.key", false, sha(file("keyfile-binary-1000-bytes.key"))},
      // Version 2.0 data that is not hexadecimal, and version 3.0: the whole file, byte-order
      // mark included.
      {"keyfile-xml-v2-not-hex-bom.keyx", false, sha(file("keyfile-xml-v2-not-hex-bom.keyx"))},
      {"keyfile-xml-v3.keyx", false, sha(file("keyfile-xml-v3.keyx"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Checks the expectation before the code under test: a wrongly cut Data element above would
    // show up here as a bad length.
    EXPECT_EQ(c.key.size(), 32u);
    // There are three outcomes: an error, success with no value for a file that isn't an accepted
    // XML key file, and success with a key. The plain files must give the second, since KeyFileKey
    // needs it to go on to the other kinds.
    auto x = XmlKeyFile(file(c.name));
    ASSERT_TRUE(x);
    EXPECT_EQ(x->has_value(), c.xml);
    auto k = KeyFileKey(file(c.name));
    ASSERT_TRUE(k);
    EXPECT_EQ(HexEncode(*k), HexEncode(c.key));
  }
  // Confirms that the fixture still begins with the first byte of the byte-order mark; if an
  // editor had stripped it, the hash case above would no longer cover the mark.
  EXPECT_TRUE(file("keyfile-xml-v2-not-hex-bom.keyx").size() > 3 && file("keyfile-xml-v2-not-hex-bom.keyx")[0] == 0xEF);

  // A recognised XML file with a bad checksum must be an error. Falling back to the hash of the
  // whole file would turn a damaged key file into a silently different key.
  auto wrong = KeyFileKey(file("keyfile-xml-v2-wrong-hash.keyx"));
  ASSERT_FALSE(wrong);
  EXPECT_THAT(wrong.error(), IsError(ErrWrongCredentials));
  EXPECT_EQ(Detail(wrong.error(), ErrWrongCredentials), "the key file's checksum doesn't match (damaged key file)");
  // The same failure has to pass through CompositeKey instead of being treated as an absent key
  // file.
  Credentials c;
  c.key_file = file("keyfile-xml-v2-wrong-hash.keyx");
  auto composite = CompositeKey(c);
  ASSERT_FALSE(composite);
  EXPECT_THAT(composite.error(), IsError(ErrWrongCredentials));
}

// The attribute text is pasted straight after the tag name, so it must bring its own leading space
// and quotes; an empty string leaves the attribute out.
std::string XmlV2(std::string_view data, std::string_view hashAttr) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<KeyFile><Meta><Version>2.0</Version></Meta><Key><Data" +
         std::string(hashAttr) + ">" + std::string(data) + "</Data></Key></KeyFile>";
}

TEST(Keys, XmlKeyFileRules) {
  // Eight bytes, not 32: XML key data is used at the length it decodes to.
  Bytes key = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
  auto digest = crypto::Sha256(key);
  std::string h4 = HexEncode(ByteView(digest).first(4)), h32 = HexEncode(digest);
  std::string wrong4 = h4;
  // Changes one digit to another valid one, so the case fails on the comparison and not on
  // decoding the attribute.
  wrong4[0] = wrong4[0] == '0' ? '1' : '0';
  struct Case {
    const char* name;
    std::string file;
    // Not being XML is no failure: such a file is still usable through its hash. Only the checksum
    // outcome is an error.
    enum { kKey, kNotXml, kChecksum } want;
  };
  // The spaced, mixed-case data in the first case must decode to the same eight bytes as the plain
  // digits. Bad data (a "g", or 15 digits) only makes the file not XML, whereas a bad Hash is an
  // error: "xyz" doesn't decode, and the digest with "00" added is 33 bytes, one more than there
  // is to compare.
  const Case cases[] = {
      {"empty Hash is not checked", XmlV2("0123 4567\n89AB cdef", " Hash=\"\""), Case::kKey},
      {"no Hash", XmlV2("0123456789abcdef", ""), Case::kKey},
      {"8 digits compare 4 bytes", XmlV2("0123456789abcdef", " Hash=\"" + h4 + "\""), Case::kKey},
      {"the whole digest", XmlV2("0123456789abcdef", " Hash=\"" + h32 + "\""), Case::kKey},
      {"wrong Hash", XmlV2("0123456789abcdef", " Hash=\"" + wrong4 + "\""), Case::kChecksum},
      {"Hash longer than the digest", XmlV2("0123456789abcdef", " Hash=\"" + h32 + "00\""), Case::kChecksum},
      {"Hash not hex", XmlV2("0123456789abcdef", " Hash=\"xyz\""), Case::kChecksum},
      {"BOM and white space around", "\xEF\xBB\xBF \n\t" + XmlV2("0123456789abcdef", "") + "\n\n", Case::kKey},
      {"version 2.x",
       [] {
         // The XML declaration says 1.0, so the first "2.0" found is the one in the Version
         // element. The lambda returns a copy of the string, not the reference that replace gives
         // back.
         std::string s = XmlV2("0123456789abcdef", "");
         return s.replace(s.find("2.0"), 3, "2.7");
       }(),
       Case::kKey},
      {"data not hex", XmlV2("0123456789abcdeg", ""), Case::kNotXml},
      {"odd digits", XmlV2("0123456789abcde", ""), Case::kNotXml},
      {"version 3.0",
       [] {
         std::string s = XmlV2("0123456789abcdef", "");
         return s.replace(s.find("2.0"), 3, "3.0");
       }(),
       Case::kNotXml},
      {"version of one character",
       [] {
         // Three characters become one here, giving a bare "2" that has no dot or minor part and
         // must not count as 2.x.
         std::string s = XmlV2("0123456789abcdef", "");
         return s.replace(s.find("2.0"), 3, "2");
       }(),
       Case::kNotXml},
      {"another root", "<Other><Meta><Version>2.0</Version></Meta><Key><Data>0123456789abcdef</Data></Key></Other>",
       Case::kNotXml},
      {"not well-formed", XmlV2("0123456789abcdef", "") + "<", Case::kNotXml},
      {"an entity declaration",
       "<!DOCTYPE KeyFile [<!ENTITY k \"0123456789abcdef\">]><KeyFile><Meta><Version>2.0</Version></Meta><Key>"
       "<Data>&k;</Data></Key></KeyFile>",
       Case::kNotXml},
      {"not starting with <", "x" + XmlV2("0123456789abcdef", ""), Case::kNotXml},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto x = XmlKeyFile(AsBytes(c.file));
    switch (c.want) {
      case Case::kKey:
        ASSERT_TRUE(x) << x.error().Message();
        ASSERT_TRUE(x->has_value());
        EXPECT_EQ(**x, key);
        break;
      case Case::kNotXml: {
        ASSERT_TRUE(x) << x.error().Message();
        EXPECT_FALSE(x->has_value());
        // The fallback hashes the file as it stands. This holds because none of these texts is 32
        // bytes or 64 hexadecimal digits long, sizes that KeyFileKey treats differently.
        auto k = KeyFileKey(AsBytes(c.file));
        ASSERT_TRUE(k);
        auto whole = crypto::Sha256(AsBytes(c.file));
        EXPECT_EQ(HexEncode(*k), HexEncode(whole));
        break;
      }
      case Case::kChecksum:
        ASSERT_FALSE(x);
        EXPECT_THAT(x.error(), IsError(ErrWrongCredentials));
        break;
    }
  }

  // Version 1.x: Base64, at whatever length it decodes to; the first Meta/Version and Key/Data
  // count.
  std::string v1 =
      "<KeyFile><Meta><Version>1.0</Version><Version>2.0</Version></Meta><Key><Data>AQID</Data>"
      "<Data>BAUG</Data></Key></KeyFile>";
  // AQID is 1, 2, 3 in Base64 and BAUG is 4, 5, 6, so taking the last Data would show in the
  // result. Taking the last Version would read AQID as hexadecimal and give no key.
  auto x = XmlKeyFile(AsBytes(v1));
  ASSERT_TRUE(x && x->has_value());
  EXPECT_EQ(**x, (Bytes{1, 2, 3}));
}

TEST(Keys, PlainKeyFilesBySize) {
  Bytes raw32(32);
  for (size_t i = 0; i < raw32.size(); i++) raw32[i] = static_cast<uint8_t>(i * 7);
  // The tag is 9 characters, and 9 + 23 = 32.
  std::string lt32 = "<KeyFile>" + std::string(23, 'x');  // 32 bytes that start like XML
  std::string hex64(64, 'a');
  std::string notHex64 = std::string(63, 'a') + "g";
  std::string hex63(63, 'a');
  auto sha = [](ByteView b) {
    auto h = crypto::Sha256(b);
    return HexEncode(h);
  };
  EXPECT_EQ(HexEncode(*KeyFileKey(raw32)), HexEncode(raw32));
  // Starting like XML isn't enough: the text isn't well formed, so the size rule applies and the
  // 32 bytes are the key unchanged.
  EXPECT_EQ(HexEncode(*KeyFileKey(AsBytes(lt32))), HexEncode(AsBytes(lt32)));
  // The 64 digits decode to 32 bytes of 0xaa, which encode back to the same text; a hash would
  // not.
  EXPECT_EQ(HexEncode(*KeyFileKey(AsBytes(hex64))), std::string(64, 'a'));
  // One character outside the hexadecimal digits, or one digit too few in the next check, sends
  // the file to the hash.
  EXPECT_EQ(HexEncode(*KeyFileKey(AsBytes(notHex64))), sha(AsBytes(notHex64)));
  EXPECT_EQ(HexEncode(*KeyFileKey(AsBytes(hex63))), sha(AsBytes(hex63)));
  // An empty key file isn't an error: its key is the hash of no bytes.
  EXPECT_EQ(HexEncode(*KeyFileKey(ByteView{})), sha(ByteView{}));
}

TEST(Keys, CompositeKeyOfPasswordAndKeyFile) {
  auto hex = [](const Credentials& c) { return HexEncode(*CompositeKey(c)); };
  auto sha = [](ByteView b) { return crypto::Sha256(b); };
  Credentials none, empty, pw, both;
  // A password that is set but empty is not the same as no password. It adds its own hash to the
  // composite key, while an absent one adds nothing.
  empty.password = Bytes{};
  pw.password = B("pw");
  both.password = B("pw");
  // At exactly 32 bytes the key file is its own key, so the expected value below can append these
  // bytes directly.
  both.key_file = Bytes(32, 0x42);
  EXPECT_EQ(hex(none), HexEncode(sha(ByteView{})));
  auto emptyHash = sha(ByteView{});
  // Two hashes: the inner one stands for the empty password, the outer one is taken over the
  // joined parts.
  EXPECT_EQ(hex(empty), HexEncode(sha(emptyHash)));
  EXPECT_NE(hex(none), hex(empty));
  auto pwHash = sha(AsBytes("pw"));
  EXPECT_EQ(hex(pw), HexEncode(sha(pwHash)));
  // The order matters: the password's hash comes first and the key file's key second, and the 64
  // bytes together are hashed once.
  Bytes cat(pwHash.begin(), pwHash.end());
  cat.insert(cat.end(), 32, 0x42);
  EXPECT_EQ(hex(both), HexEncode(sha(cat)));
}

// Gives the transform rounds field its form in a 3.x header, eight bytes with the lowest first.
Bytes LE64(uint64_t v) {
  Bytes b;
  AppendLE(b, v, 8);
  return b;
}

// Memory is in bytes, not KiB. The version must stay the last item set, because a case below drops
// it by removing the final item.
VDict Argon(const UUID& id, uint64_t memory, uint64_t iter, uint32_t threads, uint32_t version, size_t salt = 32) {
  VDict d;
  d.SetBytes("$UUID", id);
  d.SetU64("M", memory);
  d.SetU64("I", iter);
  d.SetU32("P", threads);
  d.SetBytes("S", Bytes(salt, 0x53));
  d.SetU32("V", version);
  return d;
}

// Passing no rounds leaves the item out, which is different from a count of 0. The id must stay
// first, because a case below removes it by position.
VDict Aes(const UUID& id, std::optional<uint64_t> rounds, size_t seed = 32) {
  VDict d;
  d.SetBytes("$UUID", id);
  if (rounds) d.SetU64("R", *rounds);
  d.SetBytes("S", Bytes(seed, 0x35));
  return d;
}

TEST(Keys, CheckKDFTable) {
  constexpr uint64_t GiB = uint64_t{1} << 30, MiB = uint64_t{1} << 20, KiB = 1024;
  struct Case {
    const char* name;
    VDict d;
    // Points at the sentinel the error must match, so one table can hold both passing and failing
    // cases.
    const Sentinel* identity;  // null: passes
    std::string detail;
  };
  VDict noUUID = Aes(kKdfAES, 1);
  noUUID.items.erase(noUUID.items.begin());
  VDict shortUUID = Aes(kKdfAES, 1);
  shortUUID.SetBytes("$UUID", Bytes(15, 1));
  VDict typedUUID = Aes(kKdfAES, 1);
  // The bytes are a valid id and only the item's type is different, so this shows that the lookup
  // checks the type too.
  typedUUID.Set(0x18, "$UUID", kKdfAES);
  VDict p64 = Argon(kKdfArgon2d, MiB, 1, 1, 0x13);
  // The value 1 would be a valid thread count; it is the 64-bit type that must be refused.
  p64.SetU64("P", 1);
  VDict sNotBytes = Aes(kKdfAESv4, 1);
  sNotBytes.Set(0x18, "S", Bytes(32, 1));
  VDict noV = Argon(kKdfArgon2id, MiB, 1, 1, 0x13);
  noV.items.pop_back();
  // Limits are tested on both sides, with the other values kept in range so that one rule decides.
  // Four lanes need 4 x 8192 = 32768 bytes, and 32764 is refused. 257 threads get 4 MiB, more than
  // the 2056 KiB they need, so the thread limit is what fails. Messages round memory down to whole
  // MiB: 64 KiB prints as 0, and 1 GiB plus 1 KiB as 1024.
  const Case cases[] = {
      {"no id", noUUID, &ErrDamaged, "missing key derivation id"},
      {"id of 15 bytes", shortUUID, &ErrDamaged, "missing key derivation id"},
      {"id as a string", typedUUID, &ErrDamaged, "missing key derivation id"},
      {"empty dictionary", VDict{}, &ErrDamaged, "missing key derivation id"},
      {"unknown id",
       [] {
         // A cipher's id has the right type and length but names no derivation, so it gets past
         // the missing-id check and is reported in hexadecimal as unknown.
         VDict d;
         d.SetBytes("$UUID", kCipherAES256);
         return d;
       }(),
       &ErrUnsupported, "unknown key derivation function 31c1f2e6bf714350be5805216afc5aff"},
      // AES-KDF
      {"AES 0 rounds", Aes(kKdfAES, 0), nullptr, ""},
      {"AES 2^31 rounds", Aes(kKdfAESv4, uint64_t{1} << 31), nullptr, ""},
      {"AES 2^31 + 1 rounds", Aes(kKdfAES, (uint64_t{1} << 31) + 1), &ErrUnsupported,
       "AES-KDF rounds 2147483649 over the limit"},
      {"AES no rounds", Aes(kKdfAES, std::nullopt), &ErrDamaged, "bad AES-KDF parameters"},
      {"AES seed of 31", Aes(kKdfAESv4, 1, 31), &ErrDamaged, "bad AES-KDF parameters"},
      {"AES seed of 33", Aes(kKdfAES, 1, 33), &ErrDamaged, "bad AES-KDF parameters"},
      {"AES seed not a byte array", sNotBytes, &ErrDamaged, "bad AES-KDF parameters"},
      // Argon2
      {"8 KiB per lane", Argon(kKdfArgon2id, 4 * 8 * KiB, 1, 4, 0x13), nullptr, ""},
      {"a byte less per lane", Argon(kKdfArgon2id, 4 * (8 * KiB - 1), 1, 4, 0x13), &ErrDamaged,
       "bad Argon2 parameters"},
      {"salt of 7", Argon(kKdfArgon2d, MiB, 1, 1, 0x13, 7), &ErrDamaged, "bad Argon2 parameters"},
      {"salt of 8", Argon(kKdfArgon2d, MiB, 1, 1, 0x13, 8), nullptr, ""},
      {"version 0x10", Argon(kKdfArgon2d, MiB, 1, 1, 0x10), nullptr, ""},
      {"version 0x12", Argon(kKdfArgon2d, MiB, 1, 1, 0x12), &ErrUnsupported, "Argon2 version 0x12"},
      {"version before the limits", Argon(kKdfArgon2d, 2 * GiB, 1, 1, 0x12), &ErrUnsupported, "Argon2 version 0x12"},
      {"no version", noV, &ErrDamaged, "bad Argon2 parameters"},
      {"P as a 64-bit item", p64, &ErrDamaged, "bad Argon2 parameters"},
      {"1 GiB", Argon(kKdfArgon2id, GiB, 1, 1, 0x13), nullptr, ""},
      {"1 GiB and 1 KiB", Argon(kKdfArgon2id, GiB + KiB, 1, 1, 0x13), &ErrUnsupported,
       "Argon2 parameters over the limit (memory 1024 MiB, 1 iterations, 1 threads)"},
      {"100,000 iterations", Argon(kKdfArgon2id, 64 * KiB, 100000, 1, 0x13), nullptr, ""},
      {"100,001 iterations", Argon(kKdfArgon2id, 64 * KiB, 100001, 1, 0x13), &ErrUnsupported,
       "Argon2 parameters over the limit (memory 0 MiB, 100001 iterations, 1 threads)"},
      {"256 threads", Argon(kKdfArgon2id, 2 * MiB, 1, 256, 0x13), nullptr, ""},
      {"257 threads", Argon(kKdfArgon2id, 4 * MiB, 1, 257, 0x13), &ErrUnsupported,
       "Argon2 parameters over the limit (memory 4 MiB, 1 iterations, 257 threads)"},
      {"0 iterations", Argon(kKdfArgon2id, MiB, 0, 1, 0x13), &ErrDamaged, "bad Argon2 parameters"},
      {"0 threads", Argon(kKdfArgon2id, MiB, 1, 0, 0x13), &ErrDamaged, "bad Argon2 parameters"},
      // The work bound: memory in KiB times passes at most 2^26.
      {"1 GiB x 64 passes", Argon(kKdfArgon2d, GiB, 64, 4, 0x13), nullptr, ""},
      {"64 MiB x 1,024 passes", Argon(kKdfArgon2id, 64 * MiB, 1024, 4, 0x13), nullptr, ""},
      {"1 GiB x 65 passes", Argon(kKdfArgon2d, GiB, 65, 4, 0x13), &ErrUnsupported,
       "Argon2 parameters over the limit (memory 1024 MiB, 65 iterations, 4 threads)"},
      // 253,241 KiB x 265 passes = 2^26 + 1
      {"one KiB-pass above", Argon(kKdfArgon2id, 253241 * KiB, 265, 4, 0x13), &ErrUnsupported,
       "Argon2 parameters over the limit (memory 247 MiB, 265 iterations, 4 threads)"},
      {"1 GiB x 100,000 passes", Argon(kKdfArgon2id, GiB, 100000, 256, 0x13), &ErrUnsupported,
       "Argon2 parameters over the limit (memory 1024 MiB, 100000 iterations, 256 threads)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = CheckKDF(c.d);
    if (c.identity == nullptr) {
      EXPECT_TRUE(p) << p.error().Message();
      continue;
    }
    ASSERT_FALSE(p);
    EXPECT_THAT(p.error(), IsError(*c.identity)) << p.error().Message();
    // The exact text matters as well as the sentinel, since several different refusals share one
    // sentinel.
    EXPECT_EQ(Detail(p.error(), *c.identity), c.detail);
  }
}

TEST(Keys, CheckKDFFillsTheParametersOfItsDerivation) {
  // Memory, passes, threads and version all differ, so two fields filled from each other's items
  // can't go unnoticed.
  VDict d = Argon(kKdfArgon2d, 3 * 1024 * 1024, 2, 3, 0x10);
  d.SetBytes("K", Bytes{1, 2});
  d.SetU32("A", 5);  // not a byte array: read as empty
  auto p = CheckKDF(d);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->uuid, kKdfArgon2d);
  EXPECT_EQ(p->memory, 3u * 1024 * 1024);
  EXPECT_EQ(p->iter, 2u);
  EXPECT_EQ(p->threads, 3u);
  EXPECT_EQ(p->version, 0x10u);
  EXPECT_EQ(p->seed, Bytes(32, 0x53));
  EXPECT_EQ(p->secret, (Bytes{1, 2}));
  EXPECT_TRUE(p->assoc.empty());

  // A 3.x header with an empty transform seed is refused here.
  auto h = ParseHeader(test::HeaderBuilder(3, 1)
                           .Field(kFieldCipher, kCipherAES256)
                           .Field(kFieldMasterSeed, Bytes(32, 1))
                           .Field(kFieldTransformSeed, Bytes{})
                           .Field(kFieldTransformRounds, LE64(10))
                           .Field(kFieldStreamStart, Bytes(32, 1))
                           .End()
                           .Build());
  // Parsing has to succeed first: the parser lets an empty seed through, and it is CheckKDF that
  // refuses it. The 10 rounds are valid, so the seed is the only cause.
  ASSERT_TRUE(h) << h.error().Message();
  auto bad = CheckKDF(h->kdf);
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error(), IsError(ErrDamaged));
  EXPECT_EQ(Detail(bad.error(), ErrDamaged), "bad AES-KDF parameters");
}

TEST(Keys, TheLimitsAreSettings) {
  KdfLimits tight;
  // The work is counted in KiB times passes: 1048576 bytes are 1024 KiB, and two passes make 2048,
  // over the 1024 allowed here though far below the default.
  tight.max_argon_work = 1024;
  auto p = CheckKDF(Argon(kKdfArgon2id, 1024 * 1024, 2, 1, 0x13), tight);
  ASSERT_FALSE(p);
  EXPECT_THAT(p.error(), IsError(ErrUnsupported));
  tight.max_aes_rounds = 5;
  // The limit is inclusive, so 6 rounds fail and 5 pass.
  EXPECT_FALSE(CheckKDF(Aes(kKdfAES, 6), tight));
  EXPECT_TRUE(CheckKDF(Aes(kKdfAES, 5), tight));
}

// AES-KDF against the same rounds run on both halves as one two-block ECB call.
TEST(Keys, AesKDF) {
  Bytes key(32), seed(32);
  for (size_t i = 0; i < 32; i++) {
    key[i] = static_cast<uint8_t>(i);
    seed[i] = static_cast<uint8_t>(0xa0 + i);
  }
  // Zero rounds leave the key unencrypted, so the result is just its SHA-256; 1 and 2 would expose
  // a count that is off by one.
  for (uint64_t rounds : {0ull, 1ull, 2ull, 6000ull}) {
    Bytes block = key;
    // The seed is the AES key and the composite key is the data, not the other way round. ECB
    // encrypts each 16-byte block independently, which is why one call over 32 bytes equals
    // running the two halves separately.
    crypto::AesEcbEncryptor enc(seed);
    for (uint64_t r = 0; r < rounds; r++) enc.EncryptInPlace(block);
    auto want = crypto::Sha256(block);
    EXPECT_EQ(HexEncode(AesKDF(key, seed, rounds)), HexEncode(want)) << rounds;
  }
}

TEST(Keys, MasterAndBlockKeys) {
  Bytes seed(32, 1), transformed(32, 2);
  MasterKeys k = DeriveMasterKeys(seed, transformed);
  Bytes cat = seed;
  cat.insert(cat.end(), transformed.begin(), transformed.end());
  // The cipher key is the SHA-256 of the master seed followed by the transformed key, in that
  // order.
  EXPECT_EQ(HexEncode(k.cipher), HexEncode(crypto::Sha256(cat)));
  // The HMAC key uses the same input with a single byte 1 added, under SHA-512. The buffer is
  // extended in place, so this has to come after the cipher key check.
  cat.push_back(1);
  EXPECT_EQ(HexEncode(k.hmac), HexEncode(crypto::Sha512(cat)));
  // The header's block index is the largest 64-bit value, eight bytes of 0xff, which keeps its key
  // apart from those of the numbered data blocks.
  Bytes idx = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  idx.insert(idx.end(), k.hmac.begin(), k.hmac.end());
  EXPECT_EQ(HexEncode(BlockKey(k.hmac, kHeaderBlockIndex)), HexEncode(crypto::Sha512(idx)));
  // The header index reads the same in either byte order, so index 1 is what shows that the lowest
  // byte goes first.
  idx = {1, 0, 0, 0, 0, 0, 0, 0};
  idx.insert(idx.end(), k.hmac.begin(), k.hmac.end());
  EXPECT_EQ(HexEncode(BlockKey(k.hmac, 1)), HexEncode(crypto::Sha512(idx)));
}

}  // namespace
}  // namespace vn::pw::kdbx
