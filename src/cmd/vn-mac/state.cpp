#include "cmd/vn-mac/state.h"

#include <algorithm>
#include <cerrno>
#include <tuple>
#include <type_traits>

#include "base/atomic_write.h"
#include "base/crypto/crypto.h"
#include "base/crypto/secret.h"

namespace vn::mac {

namespace {

Bytes AAD(std::string_view label, std::string_view account) {
  Bytes aad;
  aad.reserve(label.size() + 1 + account.size());
  aad.insert(aad.end(), label.begin(), label.end());
  aad.push_back(0);
  aad.insert(aad.end(), account.begin(), account.end());
  return aad;
}

// A member read as JSON null stands for "none", as an absent one does.
void NullIsNone(json::Raw& r) {
  if (r.text == "null") r.text.clear();
}

void Normalise(SecretState& s) {
  NullIsNone(s.Bookmarks);
  NullIsNone(s.Meta);
  NullIsNone(s.Pending);
}

constexpr size_t kMaxStateFile = size_t{1} << 30;
constexpr size_t kMaxBackup = size_t{1} << 30;
constexpr size_t kMaxSettledFile = size_t{1} << 20;
// The state file is written in pieces of this size.
constexpr size_t kWritePiece = size_t{1} << 18;

// The digest of a state file: its public members as encoded, and its sealed bytes' length,
// version and nonce and tag (fresh for every sealing; the tag stands for the ciphertext).
Digest FileDigestOf(const StateFile& f) {
  StateFile pub{f.Account, f.SafariPath, f.SafariOff, f.LastSync, f.LastResult, f.Settled, {}};
  std::string text = json::Encode(pub).value_or(std::string());
  const Bytes& s = f.Sealed;
  const uint64_t n = s.size();
  const ByteView head(s.data(), std::min<size_t>(s.size(), 13));
  const ByteView tail = s.size() >= kMinSealed ? ByteView(s.data() + s.size() - 16, 16) : ByteView();
  return crypto::Sha256({AsBytes(std::string_view("vantrel/mac/state-file/v1")), AsBytes(text),
                         ByteView(reinterpret_cast<const uint8_t*>(&n), sizeof n), head, tail});
}

}  // namespace

StateKey DeriveStateKey(const keys::PrivateKey& sign, std::string_view account) {
  Bytes info = AAD(kStateLabel, account);
  Bytes okm = crypto::HkdfSha256(ByteView(sign.data(), 32), ByteView(), info, 32);
  StateKey key;
  std::copy(okm.begin(), okm.end(), key.begin());
  crypto::Wipe(okm);
  return key;
}

Bytes SealBytes(const StateKey& key, std::string_view label, std::string_view account, ByteView plaintext,
                RandomSource& random) {
  Bytes out(1 + 12 + plaintext.size() + 16);
  out[0] = kSealVersion;
  random.Fill(std::span<uint8_t>(out.data() + 1, 12));
  std::copy(plaintext.begin(), plaintext.end(), out.begin() + 13);
  crypto::AesGcmSealInPlace(key, ByteView(out.data() + 1, 12), std::span<uint8_t>(out.data() + 13, out.size() - 13),
                            AAD(label, account));
  return out;
}

Result<Bytes> OpenBytes(const StateKey& key, std::string_view label, std::string_view account, ByteView sealed) {
  if (sealed.size() < kMinSealed || sealed[0] != kSealVersion) return Unexpected(ErrStateOpen);
  auto opened = crypto::AesGcmOpen(key, sealed.subspan(1, 12), sealed.subspan(13), AAD(label, account));
  if (!opened) return Unexpected(ErrStateOpen);
  return std::move(*opened);
}

Result<Bytes> Seal(const StateKey& key, std::string_view account, const SecretState& secret, RandomSource& random) {
  // Written into a string of about its final size (the collection state's text and the
  // mapping are most of it): growing it step by step would hold, and leave unwiped, the
  // smaller copies on the way.
  size_t size = secret.Bookmarks.text.size() + secret.Meta.text.size() + secret.Pending.text.size() + 4096;
  for (const auto& [from, to] : secret.Mapping) size += from.size() + to.size() + 6;
  for (const StateSeparator& sep : secret.Separators) size += sep.ID.size() + sep.ParentID.size() + 48;
  // The text goes after room for the version and the nonce and is sealed where it stands (as
  // SealBytes seals), so that no second copy of it is made, nor left to wipe.
  std::string buf;
  buf.reserve(13 + size + 16);
  buf.assign(13, '\0');
  Error encoded = json::EncodeTo(buf, secret);
  if (encoded) {
    crypto::Wipe(buf);
    return Unexpected(encoded);
  }
  buf.append(16, '\0');
  auto* sealed = reinterpret_cast<uint8_t*>(buf.data());
  sealed[0] = kSealVersion;
  random.Fill(std::span<uint8_t>(sealed + 1, 12));
  crypto::AesGcmSealInPlace(key, ByteView(sealed + 1, 12), std::span<uint8_t>(sealed + 13, buf.size() - 13),
                            AAD(kStateLabel, account));
  return Bytes(sealed, sealed + buf.size());
}

Result<SecretState> Unseal(const StateKey& key, std::string_view account, ByteView sealed) {
  VN_TRY(Bytes plain, OpenBytes(key, kStateLabel, account, sealed));
  auto secret = json::Decode<SecretState>(AsChars(plain));
  crypto::Wipe(plain);
  if (!secret) return Unexpected(Errorf("state: %w", secret.error()));
  Normalise(*secret);
  return std::move(*secret);
}

bool SameBesideMapping(const SecretState& a, const SecretState& b) {
  // Every member of the secret part is one of its stored fields.
  auto same = [&](const auto& field) {
    using Member = decltype(field.member);
    if constexpr (std::is_same_v<Member, decltype(&SecretState::Mapping)>) {
      if (field.member == &SecretState::Mapping) return true;
    }
    return a.*(field.member) == b.*(field.member);
  };
  return std::apply([&](const auto&... field) { return (same(field) && ...); }, SecretState::kJsonFields);
}

StateStore::StateStore(FileSystem& fs, std::string dir, const Logger& log, RandomSource& random)
    : fs_(fs), dir_(std::move(dir)), log_(log), random_(random) {}

StateStore::~StateStore() { DropSecrets(); }

std::string StateStore::StatePath() const { return dir_ + "/" + std::string(kStateFileName); }
std::string StateStore::SettledPath() const { return dir_ + "/" + std::string(kSettledFileName); }
std::string StateStore::BackupDir() const { return dir_ + "/" + std::string(kBackupDirName); }

Error StateStore::Load() {
  generation_++;
  st_ = State{};
  sealed_.clear();
  sealed_holds_.reset();
  sealed_by_key_ = false;
  ForgetOpening();
  file_present_ = false;
  file_digest_ = {};
  from_settled_.reset();
  settled_file_.reset();
  settled_checked_ = false;
  auto settled = fs_.ReadFile(SettledPath(), kMaxSettledFile);
  // One that can't be read is left for the next save of the state file to remove.
  settled_on_disk_ = settled || !IsNotExist(settled.error());
  auto data = fs_.ReadFile(StatePath(), kMaxStateFile);
  if (!data) {
    if (IsNotExist(data.error())) return Error();
    return data.error();
  }
  auto file = json::Decode<StateFile>(AsChars(*data));
  if (!file) {
    log_.Line("state.json unreadable; starting fresh");
    return Error();
  }
  NullIsNone(file->LastResult);
  file_present_ = true;
  file_digest_ = FileDigestOf(*file);
  st_.Account = std::move(file->Account);
  st_.SafariPath = std::move(file->SafariPath);
  st_.SafariOff = file->SafariOff;
  st_.LastSync = file->LastSync;
  st_.LastResult = std::move(file->LastResult);
  st_.Settled = std::move(file->Settled);
  sealed_ = std::move(file->Sealed);
  if (!settled) return Error();
  // The members a settled sync saved since the state file was written. Its tag needs the key:
  // until it is checked (CheckSettled), they are as trusted as the state file's public part,
  // and its mark is not used.
  auto side = json::Decode<SettledFile>(AsChars(*settled));
  if (!side || side->Version != kSettledFileVersion || side->Tag.size() != 32 ||
      !std::equal(side->StateDigest.begin(), side->StateDigest.end(), file_digest_.begin(), file_digest_.end()))
    return Error();
  from_settled_ = SyncMembers{st_.LastSync, st_.LastResult, st_.Settled};
  st_.LastSync = side->LastSync;
  st_.LastResult = side->LastResult;
  NullIsNone(st_.LastResult);
  st_.Settled = side->Settled;
  settled_file_ = std::move(*side);
  return Error();
}

void StateStore::CheckSettled(const StateKey& key) {
  if (!from_settled_ || settled_checked_) return;
  if (crypto::ConstantTimeEqual(SettledTag(key, *settled_file_), settled_file_->Tag)) {
    settled_checked_ = true;
    return;
  }
  log_.Line("settled.json doesn't match this state and device; ignored");
  generation_++;
  st_.LastSync = from_settled_->LastSync;
  st_.LastResult = std::move(from_settled_->LastResult);
  st_.Settled = std::move(from_settled_->Settled);
  from_settled_.reset();
  settled_file_.reset();
}

Bytes StateStore::SettledTag(const StateKey& key, const SettledFile& file) const {
  SettledFile body = file;
  body.Tag.clear();
  std::string text = json::Encode(body).value_or(std::string());
  std::array<uint8_t, 32> k = crypto::HmacSha256(key, AsBytes(std::string_view("vantrel/mac/settled-file/v1")));
  std::array<uint8_t, 32> tag = crypto::HmacSha256(k, AsBytes(text));
  crypto::SecureZero(k.data(), k.size());
  return Bytes(tag.begin(), tag.end());
}

Error StateStore::WriteSettled(const State& record) {
  SettledFile f{kSettledFileVersion, Bytes(file_digest_.begin(), file_digest_.end()),
                record.LastSync,     record.LastResult,
                record.Settled,      {}};
  f.Tag = SettledTag(*key_, f);
  VN_TRY(std::string text, json::Encode(f));
  VN_CHECK(Replace(SettledPath(), text));
  settled_on_disk_ = true;
  settled_file_ = std::move(f);
  return Error();
}

SecretState StateStore::Opened(const StateKey& key) const {
  if (sealed_.empty()) return SecretState{};
  auto secret = Unseal(key, st_.Account, sealed_);
  if (!secret) {
    log_.Line("sealed state can't be opened with this device; starting a fresh merge");
    sealed_holds_ = false;
    return SecretState{};
  }
  sealed_holds_ = !(*secret == SecretState{});
  ForgetOpening();
  opened_with_ = key;
  return std::move(*secret);
}

void StateStore::Open(const StateKey& key) {
  generation_++;
  st_.Secret = Opened(key);
  sealed_by_key_ = false;
}

State StateStore::CopyForNewBookmarks() const {
  State out = PublicCopy();
  // Every member of the secret part is one of its stored fields.
  auto copy = [&](const auto& field) {
    using Member = decltype(field.member);
    if constexpr (std::is_same_v<Member, json::Raw SecretState::*>) {
      if (field.member == &SecretState::Bookmarks) return;
    }
    if constexpr (std::is_same_v<Member, decltype(&SecretState::Mapping)>) {
      if (field.member == &SecretState::Mapping) return;
    }
    out.Secret.*(field.member) = st_.Secret.*(field.member);
  };
  std::apply([&](const auto&... field) { (copy(field), ...); }, SecretState::kJsonFields);
  return out;
}

Error StateStore::Save(const State& record) {
  VN_CHECK(SealAndWrite(record, false));
  Commit(record);
  return Error();
}

bool StateStore::HeldBytesServe(const State& record) const {
  return key_ && sealed_by_key_ && record.Account == st_.Account;
}

Error StateStore::SealAndWrite(const State& record, bool reuse) {
  // The held bytes open to this very secret part under this key and account.
  if (reuse) return Write(record, sealed_);
  VN_TRY(Bytes sealed, SealFor(record));
  VN_CHECK(Write(record, sealed));
  sealed_ = std::move(sealed);
  ForgetOpening();
  return Error();
}

void StateStore::Commit(State record) {
  st_ = std::move(record);
  sealed_by_key_ = key_.has_value();
  generation_++;
}

Error StateStore::SaveRecord(State record) {
  VN_CHECK(SealAndWrite(record, HeldBytesServe(record) && record.Secret == st_.Secret));
  // A sync builds its mapping afresh among its temporaries, and most syncs leave it as it was:
  // then the held one stays, and the new copy goes with the temporaries. Replacing it each time
  // scatters some 90,000 long-lived blocks of a large collection over the pages the sync used,
  // and the resident size creeps up from sync to sync.
  if (record.Secret.Mapping == st_.Secret.Mapping) std::swap(record.Secret.Mapping, st_.Secret.Mapping);
  Commit(std::move(record));
  return Error();
}

Error StateStore::SaveRecordKeepingMapping(State record) {
  // The current mapping moves into the record for the seal and the write, and back should
  // either fail.
  std::swap(record.Secret.Mapping, st_.Secret.Mapping);
  if (Error err = SealAndWrite(record, HeldBytesServe(record) && SameBesideMapping(record.Secret, st_.Secret))) {
    std::swap(record.Secret.Mapping, st_.Secret.Mapping);
    return err;
  }
  Commit(std::move(record));
  return Error();
}

Error StateStore::SavePublic(State record) {
  // The state file on disk holds the current record, sealed under the key held, and the record
  // to save differs from it only in what a sync changes: the settled file takes those.
  if (key_ && sealed_by_key_ && file_present_ && SettledChecked() && record.Account == st_.Account &&
      record.SafariPath == st_.SafariPath && record.SafariOff == st_.SafariOff) {
    VN_CHECK(WriteSettled(record));
    if (!from_settled_) from_settled_ = SyncMembers{st_.LastSync, st_.LastResult, st_.Settled};
    settled_checked_ = true;
    st_.LastSync = record.LastSync;
    st_.LastResult = std::move(record.LastResult);
    st_.Settled = std::move(record.Settled);
    generation_++;
    return Error();
  }
  if (!key_ || !sealed_by_key_ || record.Account != st_.Account) {
    record.Secret = st_.Secret;
    return SaveRecord(std::move(record));
  }
  // The secret part moves into the record for the write and back should it fail: not copied.
  std::swap(record.Secret, st_.Secret);
  if (Error err = Write(record, sealed_)) {
    std::swap(record.Secret, st_.Secret);
    return err;
  }
  st_ = std::move(record);
  generation_++;
  return Error();
}

State StateStore::PublicCopy() const {
  State out;
  out.Account = st_.Account;
  out.SafariPath = st_.SafariPath;
  out.SafariOff = st_.SafariOff;
  out.LastSync = st_.LastSync;
  out.LastResult = st_.LastResult;
  out.Settled = st_.Settled;
  return out;
}

Error StateStore::SaveReopened(State record) {
  if (!key_ || !opened_with_ || *opened_with_ != *key_ || record.Account != st_.Account) return Save(record);
  VN_CHECK(Write(record, sealed_));
  Commit(std::move(record));
  return Error();
}

void StateStore::ForgetOpening() const {
  if (opened_with_) crypto::Wipe(*opened_with_);
  opened_with_.reset();
}

Result<Bytes> StateStore::SealFor(const State& record) {
  if (!key_) return sealed_;
  if (record.Secret == SecretState{} && !sealed_.empty() && sealed_holds_ != false) return Unexpected(ErrEmptySecret);
  return Seal(*key_, record.Account, record.Secret, random_);
}

Error StateStore::Write(const State& record, Bytes& sealed) {
  // The sealed bytes are lent to the file's form for the encoding, not copied.
  StateFile file{record.Account,    record.SafariPath, record.SafariOff, record.LastSync,
                 record.LastResult, record.Settled,    std::move(sealed)};
  const Digest digest = FileDigestOf(file);
  // The file is written as it is encoded, a piece at a time: the Base64 of the sealed part, most
  // of it, is never held whole, and each piece is written while it is still in the cache.
  Error err = Replace(StatePath(), {}, [&file](WritableFile& f) {
    return json::EncodeInPieces(file, kWritePiece, [&f](std::string_view piece) { return f.Write(AsBytes(piece)); });
  });
  sealed = std::move(file.Sealed);
  VN_CHECK(err);
  if (key_) sealed_holds_ = !(record.Secret == SecretState{});
  file_present_ = true;
  file_digest_ = digest;
  from_settled_.reset();
  settled_file_.reset();
  settled_checked_ = false;
  // A settled file amends the state file it names, so it no longer counts; it goes.
  if (settled_on_disk_) {
    Error removed = fs_.Remove(SettledPath());
    if (!removed || IsNotExist(removed)) {
      settled_on_disk_ = false;
    } else {
      log_.Printf("state: removing the old settled.json: %v", removed);
    }
  }
  return Error();
}

Error StateStore::Replace(const std::string& path, std::string_view text, std::function<Error(WritableFile&)> write) {
  auto name = [&] {
    uint64_t n = 0;
    random_.Fill(std::span<uint8_t>(reinterpret_cast<uint8_t*>(&n), sizeof n));
    return dir_ + "/.state-" + std::to_string(n % 10000000000u) + ".json";
  };
  // The new file is in place once renamed; flushing the folder makes its name survive a power cut.
  return WriteFileAtomic(fs_, path, AsBytes(text),
                         AtomicWrite{.temporary_name = name,
                                     .attempts = 11,
                                     .chmod = true,
                                     .write = std::move(write),
                                     .sync_dir_failed = [&](const Error& e) {
                                       log_.Printf("state: flushing the state folder failed: %v", e);
                                     }});
}

void StateStore::SetKey(const StateKey& key) {
  if (key_ && *key_ == key) return;  // the bytes sealed under it still are
  generation_++;
  key_ = key;
  sealed_by_key_ = false;
}

void StateStore::ClearKey() {
  generation_++;
  if (key_) crypto::Wipe(*key_);
  key_.reset();
  sealed_by_key_ = false;
}

void StateStore::DropSecrets() {
  ClearKey();
  ForgetOpening();
  sealed_.clear();
  sealed_holds_.reset();
  sealed_by_key_ = false;
}

Result<std::string> StateStore::SealBackup(std::string_view bytes) {
  if (!key_) return Unexpected(ErrBackupLocked);
  Bytes sealed = SealBytes(*key_, kBackupLabel, st_.Account, AsBytes(bytes), random_);
  return std::string(AsChars(sealed));
}

void StateStore::SealOldBackups() {
  auto entries = fs_.ListDir(BackupDir());
  if (!entries) return;
  for (const auto& e : *entries) {
    const std::string& name = e.name;
    if (!name.starts_with("Bookmarks-") || !name.ends_with(".plist")) continue;
    std::string path = BackupDir() + "/" + name;
    auto data = fs_.ReadFile(path, kMaxBackup);
    if (!data) continue;
    auto sealed = SealBackup(AsChars(*data));
    crypto::Wipe(*data);
    Error err = sealed ? WriteFileAtomic(fs_, path + ".enc", AsBytes(*sealed), 0600) : sealed.error();
    if (err) {
      log_.Line("backups: sealing an old backup failed");
      continue;
    }
    // The unsealed copy holds the whole bookmarks list in the clear: say so if it stays.
    if (Error e = RemoveZeroed(fs_, path)) log_.Printf("backups: wiping an unsealed backup: %v", e);
  }
}

namespace {

bool AllOf(std::string_view s, bool (*pred)(char)) { return !s.empty() && std::all_of(s.begin(), s.end(), pred); }
bool Digit(char c) { return c >= '0' && c <= '9'; }
bool Hex(char c) { return Digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// ".state-<number>.json" and ".state-<number>.probe": Save's and CheckWritable's temporaries.
bool StateTemporary(std::string_view name) {
  if (!name.starts_with(".state-")) return false;
  name.remove_prefix(7);
  for (std::string_view ext : {".json", ".probe"})
    if (name.ends_with(ext)) return AllOf(name.substr(0, name.size() - ext.size()), Digit);
  return false;
}

// ".Bookmarks-<stamp>.plist.enc.tmp-<hex>": the temporary of a sealed backup's atomic write.
bool BackupTemporary(std::string_view name) {
  if (!name.starts_with(".Bookmarks-")) return false;
  size_t at = name.rfind(".plist.enc.tmp-");
  return at != std::string_view::npos && AllOf(name.substr(at + 15), Hex);
}

}  // namespace

void StateStore::RemoveStaleTemporaries() {
  for (const auto& [dir, stale] : {std::pair{dir_, &StateTemporary}, std::pair{BackupDir(), &BackupTemporary}}) {
    auto entries = fs_.ListDir(dir);
    if (!entries) continue;
    for (const DirEntry& e : *entries) {
      if (!stale(e.name)) continue;
      if (Error err = RemoveZeroed(fs_, dir + "/" + e.name); err && !IsNotExist(err))
        log_.Printf("state: removing %s left by an interrupted run: %v", e.name, err);
    }
  }
}

Error StateStore::CheckWritable() {
  uint64_t n = 0;
  random_.Fill(std::span<uint8_t>(reinterpret_cast<uint8_t*>(&n), sizeof n));
  std::string probe = dir_ + "/.state-" + std::to_string(n % 10000000000u) + ".probe";
  VN_TRY(auto f, fs_.OpenWrite(probe, WriteMode::CreateExclusive, 0600));
  Error err = f->Close();
  Error removed = fs_.Remove(probe);
  return err ? err : removed;
}

}  // namespace vn::mac
