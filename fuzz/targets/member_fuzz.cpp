// The membership log as the server serves it, replayed. The first input byte picks:
//   0  the rest is the server's log reply (JSON), replayed as it is;
//   1  the same, but each entry is first chained to the one before and signed again with the
//      key of its signer, where the signer is one of this target's fixed keys, so that the
//      log's rules are reached rather than its signature check;
//   2  the rest is a script of operations made through the entry makers (create, add device,
//      remove device, rotate); the log they make goes through JSON and must replay to the
//      same state.
// A replay either fails with the log's own errors, naming the entry, or gives a state whose
// sequence and head are those of the last entry.
#include <cstdio>
#include <map>

#include "api/api.h"
#include "base/json/json.h"
#include "base/random.h"
#include "fuzz.h"
#include "keys/keys.h"
#include "member/device.h"
#include "member/log.h"

namespace {

using namespace vn::member;

struct Keys {
  vn::keys::RecoverySecret secret;
  Signer root;
  Signer root2;  // a second root key, for new-root entries
  std::vector<DeviceKeys> devices;
  std::map<std::string, vn::keys::PrivateKey> by_id;  // signer identifier or account -> key
};

const Keys& Fixed() {
  static const Keys k = [] {
    Keys k;
    vn::DeterministicRandom random(std::string_view("member fuzz"));
    random.Fill(k.secret.bytes);
    k.root = RootSigner(k.secret.MasterKey());
    vn::keys::RecoverySecret other;
    random.Fill(other.bytes);
    k.root2 = RootSigner(other.MasterKey());
    for (int i = 0; i < 3; i++) k.devices.push_back(*NewDeviceKeys(random));
    for (const Signer* s : {&k.root, &k.root2}) k.by_id[vn::keys::AccountID(vn::keys::PublicHalf(s->Key))] = s->Key;
    for (const DeviceKeys& d : k.devices) k.by_id[d.Signer().ID] = d.Sign;
    return k;
  }();
  return k;
}

bool LogError(const vn::Error& e) {
  return vn::Is(e, ErrNotExtend) || vn::Is(e, ErrBadSignature) || vn::Is(e, ErrNotAllowed) ||
         vn::Is(e, ErrRotationPending) || vn::Is(e, ErrRootLocked) || vn::Is(e, ErrInvalidEntry);
}

bool JsonError(const vn::Error& e) {
  using namespace vn::json;
  return vn::Is(e, ErrSyntax) || vn::Is(e, ErrType) || vn::Is(e, ErrBase64) || vn::Is(e, ErrMissing) ||
         vn::Is(e, ErrTooLarge);
}

void CheckReplay(const std::vector<Entry>& entries) {
  auto st = Replay(entries);
  if (vn::fuzz::Verbose())
    std::fprintf(stderr, "replay of %zu entries: %s\n", entries.size(), st ? "ok" : st.error().Message().c_str());
  if (!st) {
    VN_FUZZ_EXPECT(LogError(st.error()), st.error().Message());
    return;
  }
  VN_FUZZ_EXPECT(st->Seq == entries.size() && st->Head == entries.back().Hash(), "state does not end at the log");
  VN_FUZZ_EXPECT(st->AccountID == entries.front().AccountID, "state of another account");
  for (const auto& [id, d] : st->Members) VN_FUZZ_EXPECT(d.ID() == id, "member under another identifier");
}

void Served(std::string_view json, bool resign) {
  auto r = vn::json::Decode<vn::api::LogResponse>(json);
  if (!r) {
    VN_FUZZ_EXPECT(JsonError(r.error()), r.error().Message());
    return;
  }
  std::vector<Entry>& entries = r->Entries;
  if (resign) {
    const Keys& k = Fixed();
    State st;
    for (size_t i = 0; i < entries.size(); i++) {
      Entry& e = entries[i];
      e.Seq = i + 1;
      e.Prev = i == 0 ? Hash32{} : entries[i - 1].Hash();
      if (i > 0) e.AccountID = entries[0].AccountID;
      std::string signer_id = e.Signer;
      if (e.Op == kOpCreate && e.RootPub.size() == 32)
        signer_id = vn::keys::AccountID(e.RootPub);
      else if (e.Signer == kRootSigner && st.RootPub.size() == 32)
        signer_id = vn::keys::AccountID(st.RootPub);
      if (auto it = k.by_id.find(signer_id); it != k.by_id.end()) e.Sign(it->second);
      // Follow along, so that later root entries find the root key in force.
      if (st.Apply(e)) break;
    }
  }
  if (entries.empty()) {
    auto st = Replay(entries);
    VN_FUZZ_EXPECT(!st && vn::Is(st.error(), ErrNotExtend), "an empty log replayed");
    return;
  }
  CheckReplay(entries);
}

std::vector<std::string> Collections(uint8_t bits) {
  static const char* const kNames[] = {"bookmarks", "meta", "passwords", "notes"};
  std::vector<std::string> out;
  for (int i = 0; i < 4; i++)
    if (bits & (1 << i)) out.emplace_back(kNames[i]);
  if (out.empty()) out.emplace_back("bookmarks");
  return out;
}

void Script(vn::fuzz::Input in) {
  const Keys& k = Fixed();
  vn::DeterministicRandom random(std::string_view("member fuzz script"));
  int64_t now = 1'760'000'000;
  auto made = NewAccount(Collections(in.Byte()), now, k.secret, random);
  VN_FUZZ_EXPECT(made.has_value(), made.error().Message());
  EpochKeys keys = made->second;
  std::vector<Entry> log{made->first};
  State st;
  VN_FUZZ_EXPECT(st.Apply(made->first).ok(), "genesis refused");

  for (int step = 0; step < 8 && !in.empty(); step++) {
    uint8_t op = in.Byte();
    uint8_t arg = in.Byte();
    // The signer: the root, or one of the fixed devices.
    Signer signer = k.root;
    if (op & 0x80) signer = k.devices[(op >> 5) % 3].Signer();
    const DeviceKeys& dev = k.devices[arg % 3];
    vn::Result<Entry> e = vn::Unexpected(vn::Error(ErrNotAllowed));
    switch (op % 3) {
      case 0: {
        Device d = dev.Public(st.AccountID, Collections(static_cast<uint8_t>(arg >> 2)));
        e = st.AddDevice(signer, d, keys, ++now, random);
        break;
      }
      case 1:
        e = st.RemoveDevice(signer, dev.Signer().ID, ++now);
        break;
      default: {
        std::vector<std::string> add;
        if (arg & 1) add = Collections(static_cast<uint8_t>(arg >> 1));
        auto r = st.Rotate(signer, add, ++now, random);
        if (r) {
          e = r->first;
          if (st.Check(*e).ok()) keys = r->second;
        } else {
          e = vn::Unexpected(r.error());
        }
      }
    }
    if (!e) {
      if (vn::fuzz::Verbose()) std::fprintf(stderr, "step %d: %s\n", step, e.error().Message().c_str());
      continue;
    }
    if (vn::Error err = st.Apply(*e)) {
      if (vn::fuzz::Verbose()) std::fprintf(stderr, "step %d: %s\n", step, err.Message().c_str());
      VN_FUZZ_EXPECT(LogError(err), err.Message());
      continue;
    }
    log.push_back(*e);
  }

  vn::api::LogResponse resp;
  resp.Entries = log;
  auto text = vn::json::Encode(resp);
  VN_FUZZ_EXPECT(text.has_value(), text.error().Message());
  if (vn::fuzz::Verbose()) std::fprintf(stdout, "%s\n", text->c_str());
  auto back = vn::json::Decode<vn::api::LogResponse>(*text);
  VN_FUZZ_EXPECT(back.has_value() && back->Entries == log, "log changed by its JSON form");
  auto replayed = Replay(back->Entries);
  VN_FUZZ_EXPECT(replayed.has_value(), replayed.error().Message());
  VN_FUZZ_EXPECT(replayed->Seq == st.Seq && replayed->Head == st.Head && replayed->Epoch == st.Epoch &&
                     replayed->Collections == st.Collections && replayed->Members == st.Members &&
                     replayed->Wraps() == st.Wraps(),
                 "replay differs from the state that made the log");
}

}  // namespace

VN_FUZZ_TARGET(data) {
  vn::fuzz::Input in(data);
  switch (in.Byte()) {
    case 0:
      return Served(in.Rest(), false);
    case 1:
      return Served(in.Rest(), true);
    case 2:
      return Script(in);
    default:
      return;
  }
}
