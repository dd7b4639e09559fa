// Shared pieces of the KDBX tests: the peer-made fixtures of tests/data/kdbx and a builder of
// raw headers.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "pw/kdbx/header.h"
#include "pw/kdbx/keys.h"
#include "pw/kdbx/le.h"
#include "support/fixture.h"

namespace vn::pw::kdbx::test {

inline Bytes ReadKdbxData(const std::string& name) {
  std::string s = testing::ReadDataFile("kdbx/" + name);
  return Bytes(s.begin(), s.end());
}

// One database of fixtures.json: how it opens and what keepassxc-cli db-info said of it.
struct Fixture {
  std::string file;
  std::optional<std::string> password;
  std::optional<std::string> keyfile;
  std::string cipher;  // "AES 256-bit", "ChaCha20 256-bit", "Twofish 256-bit"
  std::string kdf;     // "AES (6000 rounds)", "Argon2id (1 rounds, 4096 KB)"
};

inline std::vector<Fixture> Fixtures() {
  rapidjson::Document d = testing::ReadDataJSON("kdbx/fixtures.json");
  std::vector<Fixture> out;
  for (const rapidjson::Value& v : d.GetArray()) {
    Fixture f;
    f.file = v["file"].GetString();
    if (v["password"].IsString()) f.password = v["password"].GetString();
    if (v["keyfile"].IsString()) f.keyfile = v["keyfile"].GetString();
    f.cipher = v["cipher"].GetString();
    f.kdf = v["kdf"].GetString();
    out.push_back(std::move(f));
  }
  return out;
}

inline Credentials CredentialsOf(const Fixture& f) {
  Credentials c;
  if (f.password) c.password = Bytes(f.password->begin(), f.password->end());
  if (f.keyfile) c.key_file = ReadKdbxData(*f.keyfile);
  return c;
}

// Raw header bytes, field by field.
class HeaderBuilder {
 public:
  HeaderBuilder(uint16_t major, uint16_t minor, uint32_t sig2 = kSignature2) : v4_(major >= 4) {
    AppendLE(b_, kSignature1, 4);
    AppendLE(b_, sig2, 4);
    AppendLE(b_, minor, 2);
    AppendLE(b_, major, 2);
  }
  HeaderBuilder& Field(uint8_t id, ByteView data) { return FieldLen(id, data.size(), data); }
  // A field whose length says `len` whatever data follows.
  HeaderBuilder& FieldLen(uint8_t id, size_t len, ByteView data) {
    b_.push_back(id);
    AppendLE(b_, len, v4_ ? 4 : 2);
    b_.insert(b_.end(), data.begin(), data.end());
    return *this;
  }
  HeaderBuilder& Raw(ByteView data) {
    b_.insert(b_.end(), data.begin(), data.end());
    return *this;
  }
  HeaderBuilder& End() { return Field(kFieldEnd, Bytes{0x0D, 0x0A, 0x0D, 0x0A}); }
  // A valid header's fields up to (not including) the end field: cipher, compression, master
  // seed, IV, then for 4.x an Argon2id dictionary and for 3.x the transform and stream fields.
  HeaderBuilder& Valid() {
    Field(kFieldCipher, kCipherAES256);
    Field(kFieldCompression, Bytes{1, 0, 0, 0});
    Field(kFieldMasterSeed, Bytes(32, 0x4d));
    if (v4_) {
      Field(kFieldIV, Bytes(16, 0x11));
      VDict d;
      d.SetBytes("$UUID", kKdfArgon2id);
      d.SetU64("M", 1 << 20);
      d.SetU64("I", 2);
      d.SetU32("P", 2);
      d.SetBytes("S", Bytes(32, 0x53));
      d.SetU32("V", 0x13);
      Field(kFieldKdf, d.Marshal());
    } else {
      Field(kFieldTransformSeed, Bytes(32, 0x35));
      Bytes rounds;
      AppendLE(rounds, 6000, 8);
      Field(kFieldTransformRounds, rounds);
      Field(kFieldIV, Bytes(16, 0x11));
      Field(kFieldStreamKey, Bytes(32, 0x88));
      Field(kFieldStreamStart, Bytes(32, 0x99));
      Field(kFieldStreamID, Bytes{2, 0, 0, 0});
    }
    return *this;
  }
  Bytes Build() const { return b_; }

 private:
  bool v4_;
  Bytes b_;
};

}  // namespace vn::pw::kdbx::test
