// Records the account server serves, read from its JSON: the first input byte picks the record
// type, the rest is the JSON. Each record that reads writes back to JSON that reads to the same
// record, and the checks that run on it refuse it with their own errors.
//
// A record type is one line in kRecords.
#include <array>
#include <concepts>
#include <string>

#include "api/api.h"
#include "auth/head.h"
#include "base/bytes.h"
#include "fuzz.h"
#include "member/device.h"

namespace {

bool JsonError(const vn::Error& e) {
  using namespace vn::json;
  return vn::Is(e, ErrSyntax) || vn::Is(e, ErrType) || vn::Is(e, ErrBase64) || vn::Is(e, ErrMissing) ||
         vn::Is(e, ErrTooLarge) || vn::Is(e, vn::ErrBadTime);
}

// Reads T, checks the JSON round trip, and hands the record to `then`.
template <class T, class F>
void Record(std::string_view json, F then);

// Reads T and checks the JSON round trip.
template <class T>
void Plain(std::string_view json) {
  Record<T>(json, [](const T&) {});
}

template <class T, class F>
void Record(std::string_view json, F then) {
  auto r = vn::json::Decode<T>(json);
  if (!r) {
    VN_FUZZ_EXPECT(JsonError(r.error()), r.error().Message());
    return;
  }
  auto text = vn::json::Encode(*r);
  VN_FUZZ_EXPECT(text.has_value(), text.error().Message());
  auto back = vn::json::Decode<T>(*text);
  VN_FUZZ_EXPECT(back.has_value(), *text);
  if constexpr (std::equality_comparable<T>) {
    VN_FUZZ_EXPECT(*back == *r, *text);
  } else {
    // Records without ==: the written form is a fixed point.
    auto text2 = vn::json::Encode(*back);
    VN_FUZZ_EXPECT(text2.has_value() && *text2 == *text, *text);
  }
  then(*r);
}

// The signer of the heads in tests/data/auth/head.json.
const vn::auth::Device& HeadSigner() {
  static const vn::auth::Device dev = [] {
    std::array<uint8_t, 32> seed;
    for (size_t i = 0; i < seed.size(); i++) seed[i] = static_cast<uint8_t>(0x40 + i);
    vn::keys::PrivateKey key = vn::crypto::Ed25519FromSeed(seed);
    vn::auth::Device d;
    d.AccountID = "abcdefghijklmnopqrstuvwxyz234567";
    d.ID = vn::auth::DeviceID(key);
    auto pub = vn::keys::PublicHalf(key);
    d.SignPub.assign(pub.begin(), pub.end());
    d.Collections = {"bookmarks", "passwords"};
    return d;
  }();
  return dev;
}

bool AuthError(const vn::Error& e) {
  using namespace vn::auth;
  return vn::Is(e, ErrAccountMismatch) || vn::Is(e, ErrBadSignature) || vn::Is(e, ErrNotAllowed) ||
         vn::Is(e, ErrBadChain);
}

void Head(std::string_view json) {
  Record<vn::auth::Head>(json, [](const vn::auth::Head& h) {
    vn::Error e = vn::auth::VerifyHead(HeadSigner(), h, nullptr);
    VN_FUZZ_EXPECT(e.ok() || AuthError(e), e.Message());
    e = vn::auth::VerifyHead(HeadSigner(), h, &h);
    VN_FUZZ_EXPECT(e.ok() || AuthError(e), e.Message());
  });
}

void Statement(std::string_view json) {
  Record<vn::auth::SnapshotStatement>(json, [](const vn::auth::SnapshotStatement& st) {
    vn::Error e = vn::auth::VerifySnapshot(HeadSigner(), st);
    VN_FUZZ_EXPECT(e.ok() || AuthError(e), e.Message());
  });
}

void MemberDevice(std::string_view json) {
  Record<vn::member::Device>(json, [](const vn::member::Device& d) { (void)d.ID(); });
}

void DeviceKeys(std::string_view json) {
  vn::member::DeviceKeys keys;
  vn::Error e = keys.UnmarshalJSON(json);
  if (e) {
    VN_FUZZ_EXPECT(vn::Is(e, vn::member::ErrInvalidEntry) || JsonError(e) ||
                       vn::Is(e, vn::xwing::ErrInvalidPrivateKey) || vn::Is(e, vn::xwing::ErrInvalidKeyMaterial),
                   e.Message());
    return;
  }
  auto text = keys.MarshalJSON();
  VN_FUZZ_EXPECT(text.has_value(), text.error().Message());
  vn::member::DeviceKeys back;
  VN_FUZZ_EXPECT(back.UnmarshalJSON(*text).ok(), *text);
  VN_FUZZ_EXPECT(back.Sign == keys.Sign, *text);
}

using Reader = void (*)(std::string_view);
constexpr Reader kRecords[] = {
    Head,
    Statement,
    MemberDevice,
    DeviceKeys,
    Plain<vn::api::LogResponse>,
    Plain<vn::api::PullResponse>,
    Plain<vn::api::ErrorRecord>,
    Plain<vn::api::CreateAccount>,
    Plain<vn::api::AppendLog>,
    Plain<vn::api::PullRequest>,
    Plain<vn::api::CommitRequest>,
    Plain<vn::api::SnapshotRequest>,
};

}  // namespace

VN_FUZZ_TARGET(data) {
  vn::fuzz::Input in(data);
  uint8_t sel = in.Byte();
  // Selectors past the table do nothing, so that adding a record keeps old inputs' meaning.
  if (sel < std::size(kRecords)) kRecords[sel](in.Rest());
}
