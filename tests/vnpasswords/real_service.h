// The real vantrel-passwords over its pipes against the test account server, for the tests of
// the own vault's limits and of odd input: a program over a home of the test's, opened with a
// device of the account, the vault.enc an older build could have left, and what every case
// checks afterwards (a restarted program opens and syncs, and the other device's copy holds
// exactly what this one does).
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/crypto/crypto.h"
#include "base/json/json.h"
#include "cmd/vn-passwords/vault.h"
#include "pw/store/store.h"
#include "vault/vault.h"
#include "vnpasswords/harness.h"
#include "vnpasswords/server_account.h"

namespace vn::pw::service::testing {

// The passwords key every program of these tests is opened with.
inline constexpr uint8_t kKeyFill = 7;

inline std::string Quoted(std::string_view s) { return json::Encode(std::string(s)).value_or("<bad>"); }

// The real program (or its build over the fault-injecting file system) over a home in t, so
// that its data folder is PasswordsProc::DataDir(t), pointed at the account server.
class RealService {
 public:
  RealService(const TempDir& t, const ServerAccount& acct, std::vector<std::string> env = {},
              std::string binary = PasswordsBinary())
      : p_(std::move(binary), {"--api", acct.server->BaseURL(), "rpc"}, WithHome(t, std::move(env))) {}

  // The answer line of one request.
  std::string Call(std::string_view method, std::string_view params = {}) {
    return p_.Call(Request(std::to_string(++id_), method, params));
  }
  // The result of a request that must succeed.
  json::Value Result(std::string_view method, std::string_view params = {}) {
    std::string answer = Call(method, params);
    EXPECT_EQ(ErrorOf(answer), "ok") << method << ": " << answer;
    return At(ParseOrNull(answer), "result");
  }
  std::string Open(const std::string& device) { return ErrorOf(Call("open", OpenParams(KeyOf(kKeyFill), device))); }
  vn::testing::ServiceProc& proc() { return p_; }

 private:
  static std::vector<std::string> WithHome(const TempDir& t, std::vector<std::string> env) {
    env.push_back("HOME=" + (t / "home"));
    env.push_back("XDG_CONFIG_HOME=" + (t / "config"));
    return env;
  }
  vn::testing::ServiceProc p_;
  int id_ = 0;
};

inline std::unique_ptr<store::Store> StoreOf(const TempDir& t) {
  const std::string dir = PasswordsProc::DataDir(t);
  std::filesystem::create_directories(dir);
  ::chmod(dir.c_str(), 0700);
  Bytes key(32, kKeyFill);
  auto st = store::Store::Open(dir, ByteView(key));
  EXPECT_TRUE(st) << st.error().Message();
  return st ? std::move(*st) : nullptr;
}

// Writes vault.enc as a build that never synced would have left it, holding `local`.
inline void SeedVault(const TempDir& t, const vault::Doc& local) {
  VaultFileData data;
  data.local = local;
  auto text = json::Encode(data);
  ASSERT_TRUE(text) << text.error().Message();
  ASSERT_FALSE(StoreOf(t)->SaveSealed(kVaultFile, AsBytes(*text)));
}

// The working copy in vault.enc (limits not checked: it may be past them).
inline vault::Doc ReadVault(const TempDir& t) {
  vault::Doc d;
  auto bytes = StoreOf(t)->LoadSealed(kVaultFile);
  EXPECT_TRUE(bytes) << bytes.error().Message();
  if (!bytes) return d;
  auto v = json::Parse(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  EXPECT_TRUE(v);
  if (!v) return d;
  const json::Value* local = v->Find("local", true);
  EXPECT_NE(local, nullptr);
  if (local == nullptr) return d;
  EXPECT_FALSE(d.UnmarshalPastLimits(json::Encode(*local).value_or("")));
  return d;
}

// A document of n notes with the ids "n0", "n1", ...; those given in `trashed` (index to trash
// time, Unix milliseconds) are in the trash.
inline vault::Doc Notes(size_t n, const std::map<size_t, int64_t>& trashed = {}) {
  vault::Doc d = vault::New();
  for (size_t i = 0; i < n; i++) {
    vault::Entry e;
    e.Type = "note";
    e.Modified = 1;
    if (auto it = trashed.find(i); it != trashed.end()) e.Modified = e.Trashed = it->second;
    d.Items.emplace_hint(d.Items.end(), "n" + std::to_string(i), std::move(e));
  }
  return d;
}

// Fingerprints of the service's sealed files that bad input must leave as they were, by name
// ("absent" for a missing file).
inline std::map<std::string, std::string> SealedFiles(const TempDir& t,
                                                      std::vector<std::string> names = {"vault.enc", "config.enc",
                                                                                        "secrets.enc"}) {
  std::map<std::string, std::string> out;
  for (const std::string& name : names) {
    const std::string path = PasswordsProc::DataDir(t) + "/" + name;
    out[name] = std::filesystem::exists(path) ? HexEncode(crypto::Sha256(AsBytes(ReadText(path)))) : "absent";
  }
  return out;
}

// How many live entries of the document have each title.
inline std::map<std::string, int> Titles(const vault::Doc& d) {
  std::map<std::string, int> out;
  for (const auto& [id, e] : d.Items)
    if (e.Live() && !e.Title.empty()) out[e.Title]++;
  return out;
}

// What every case ends with: the program started again over the same folder opens and syncs
// with the server, and the account's other device, synced after it, holds the same entries.
// Answers the vault as both hold it.
inline vault::Doc RestartsAndSyncs(const TempDir& t, const ServerAccount& acct, const TempDir& other) {
  {
    RealService again(t, acct);
    EXPECT_EQ(again.Open(acct.a), "ok");
    std::string synced = again.Call("syncVault");
    EXPECT_EQ(ErrorOf(synced), "ok") << synced;
    EXPECT_EQ(again.proc().Finish(), 0);
  }
  RealService b(other, acct);
  EXPECT_EQ(b.Open(acct.b), "ok");
  std::string synced = b.Call("syncVault");
  EXPECT_EQ(ErrorOf(synced), "ok") << synced;
  EXPECT_EQ(b.proc().Finish(), 0);
  vault::Doc mine = ReadVault(t), theirs = ReadVault(other);
  EXPECT_TRUE(vault::Unchanged(mine, theirs))
      << mine.Items.size() << " entries here, " << theirs.Items.size() << " on the other device";
  return mine;
}

}  // namespace vn::pw::service::testing
