#include "cmd/vn-passwords/imports.h"

#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "base/crypto/secret.h"
#include "base/json/json.h"
#include "base/random.h"
#include "cmd/vn-passwords/app.h"
#include "cmd/vn-passwords/vault.h"
#include "pw/connector/vantrel/vantrel.h"
#include "pw/importer/dedupe.h"
#include "pw/importer/importer.h"
#include "pw/inbox/cloud.h"
#include "pw/inbox/destroy.h"
#include "pw/inbox/read.h"
#include "pw/inbox/watcher.h"
#include "rpc/message.h"
#include "vault/vault.h"

namespace vn::pw::service {

namespace {

// What imports.enc holds.
struct ImportsFile {
  std::string folder;
  std::vector<ImportEvent> recent;
  static constexpr auto kJsonFields = std::make_tuple(json::Field("folder", &ImportsFile::folder),
                                                      json::Field("recent", &ImportsFile::recent, json::kEmptyNotNull));
};

bool Decode(ByteView bytes, ImportsState& s) {
  auto f = json::Decode<ImportsFile>(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!f) return false;
  s.folder = std::move(f->folder);
  s.recent = std::move(f->recent);
  if (s.recent.size() > kMaxRecentImports) s.recent.resize(kMaxRecentImports);
  return true;
}

Error InvalidParams(std::string_view message) {
  return MakeError<rpc::RpcError>(rpc::kInvalidParams, std::string(message));
}

std::string BaseNameOf(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The parsed items that are new to the vault, added in one Update as entries of "imported".
Result<inbox::Ingested> Ingest(const std::shared_ptr<VaultState>& v, const Clock& clock,
                               const importer::ParsedExport& parsed) {
  if (!v) return Unexpected(ErrNotOpened);
  inbox::Ingested counts;
  VN_CHECK(v->Update([&](vault::Doc& doc) -> Error {
    std::vector<model::Item> existing;
    existing.reserve(doc.Items.size());
    for (const auto& [id, e] : doc.Items)
      if (e.Live()) existing.push_back(vantrel::ItemOf(id, e));
    importer::DedupeResult d = importer::Dedupe(existing, parsed.items);
    const int64_t now = clock.Now().UnixMilli();
    // The entries first, each checked against the limit of one entry; then the limit of
    // entries for all of them together. Nothing is added unless everything that fits does.
    std::vector<vault::Entry> entries;
    entries.reserve(d.added.size());
    for (const model::Item& item : d.added) {
      vault::Entry e = vantrel::EntryOf(item);
      e.Folder.clear();
      e.Source = "import:" + parsed.format;
      e.Created = e.Modified = now;
      if (!vault::EntryFits(e)) {
        counts.too_large++;
        continue;
      }
      entries.push_back(std::move(e));
    }
    if (!entries.empty() && !vault::WithinLimits(doc.Items.size() + entries.size(), doc.Folders.size()))
      return ErrImportPastLimit;
    BufferedRandom ids;  // one system call per 512 bytes of ids rather than one per id
    for (vault::Entry& e : entries) doc.Items.emplace(vault::NewID(ids), std::move(e));
    counts.added = static_cast<int64_t>(entries.size());
    counts.dups = d.duplicates;
    counts.near = d.near;
    return Error();
  }));
  return counts;
}

std::string EventError(const inbox::Event& e) {
  if (e.action == inbox::kIgnoredEncrypted) return "This export has a password. Export again without one.";
  if (e.action == inbox::kIgnoredTooLarge) return "This export is too large to import.";
  if (Is(e.err, inbox::ErrNothingImportable)) {
    if (e.skipped == 1) return "Vantrel found 1 entry in this export but can't import it; nothing was imported.";
    return Sprintf("Vantrel found %d entries in this export but can't import any of them; nothing was imported.",
                   e.skipped);
  }
  if (e.err) return e.err.Message();
  if (const int64_t n = e.ingested.too_large; n > 0)
    return n == 1 ? "1 item was too large for Vantrel Passwords (over 256 KiB) and was skipped."
                  : Sprintf("%d items were too large for Vantrel Passwords (over 256 KiB each) and were skipped.", n);
  return std::string();
}

}  // namespace

void ImportsState::Watch::Stop() {
  std::lock_guard lock(mu);
  stopped = true;
  if (cancel) cancel();
}

bool ImportsState::Watch::Started(CancelFunc c) {
  std::lock_guard lock(mu);
  if (stopped) return false;
  cancel = std::move(c);
  return true;
}

Error ImportsState::Save() {
  VN_TRY(std::string text, json::Encode(ImportsFile{folder, recent}));
  Error err = st->SaveSealed(kImportsFile, AsBytes(text));
  crypto::Wipe(text);
  return err;
}

std::shared_ptr<ImportsState> Imports::Now() {
  if (state_) return state_;
  auto s = std::make_shared<ImportsState>(app_.settings.store());
  auto sealed = s->st->LoadSealed(kImportsFile);
  if (sealed) {
    (void)Decode(*sealed, *s);  // a damaged log starts empty; the next save replaces it
    crypto::Wipe(*sealed);
  } else {
    const std::string plain_path = s->st->Path(kImportsJSON);
    auto plain = app_.fs.ReadFile(plain_path, 1 << 20);
    if (plain && Decode(*plain, *s)) {
      std::lock_guard lock(s->mu);
      if (!s->Save())
        IgnoreError(inbox::Destroy(plain_path, std::nullopt, app_.fs), "sealed already; the plain copy goes next time");
    }
    if (plain) crypto::Wipe(*plain);
  }
  state_ = s;
  return s;
}

ImportEvent Imports::RecordImport(const std::shared_ptr<ImportsState>& s, const std::shared_ptr<VaultState>& v,
                                  inbox::Event e) {
  ImportEvent ev;
  ev.time = app_.clock.Now();
  ev.file = std::move(e.file);
  ev.source = std::move(e.source);
  ev.items = e.items;
  ev.added = e.ingested.added;
  ev.duplicates = e.ingested.dups;
  ev.near = e.ingested.near;
  ev.skipped = e.skipped + e.ingested.too_large;
  ev.error = EventError(e);
  if (e.attachments == 1) {
    ev.notice = "1 attachment was not imported";
  } else if (e.attachments > 1) {
    ev.notice = Sprintf("%d attachments were not imported", e.attachments);
  }
  Error saved;
  {
    std::lock_guard lock(s->mu);
    s->recent.insert(s->recent.begin(), ev);
    if (s->recent.size() > kMaxRecentImports) s->recent.resize(kMaxRecentImports);
    saved = s->Save();
  }
  if (saved) app_.log.Printf("imports: saving the log: %s", saved.Message());
  if (ev.added > 0 && v) {
    app_.Go([v](const Context& ctx) {
      VaultSync r = v->Sync(ctx);
      IgnoreError(r.err, "shown in the vault's summary");
    });
  }
  return ev;
}

void Imports::Start() {
  std::shared_ptr<ImportsState> s = Now();
  std::lock_guard lock(s->mu);
  if (s->watch) {
    s->watch->Stop();
    s->watch.reset();
  }
  if (s->folder.empty() || !app_.vault.Enabled()) return;
  // An export saved in a cloud-synced folder would be uploaded before it could be destroyed.
  if (inbox::CloudSynced(s->folder)) return;
  auto w = std::make_shared<inbox::Watcher>();
  w->dir = s->folder;
  w->fs = &app_.fs;
  std::shared_ptr<VaultState> v = app_.vault.state();
  const Clock& clk = app_.clock;
  w->ingest = [v, &clk](const Context&, std::string_view, const importer::ParsedExport& parsed) {
    return Ingest(v, clk, parsed);
  };
  w->report = [this, s, v](inbox::Event e) { RecordImport(s, v, std::move(e)); };
  auto watch = std::make_shared<ImportsState::Watch>();
  s->watch = watch;
  app_.Go([w, watch](const Context& ctx) {
    ContextWithCancel run = WithCancel(ctx);
    if (watch->Started(run.cancel)) w->Run(run, inbox::kPollInterval);
    run.cancel();
  });
}

ImportsInfo Imports::Summary() {
  std::shared_ptr<ImportsState> s = Now();
  std::lock_guard lock(s->mu);
  ImportsInfo info;
  info.folder = s->folder;
  info.on = !s->folder.empty() && s->watch != nullptr;
  info.recent = s->recent;
  if (!s->folder.empty()) {
    if (auto cloud = inbox::CloudSynced(s->folder)) info.cloud = *cloud;
    if (!app_.vault.Enabled()) {
      info.problem = "Turn on passwords to import exports.";
    } else if (!DirExists(s->folder)) {
      info.problem = "The import folder can't be read. Choose it again.";
    }
  }
  return info;
}

bool Imports::DirExists(const std::string& path) const {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Result<ImportEvent> Imports::ImportFile(const std::string& path, bool remove) {
  // The system would read the path only up to a NUL: another file than the one named.
  if (path.find('\0') != std::string::npos) return Unexpected(InvalidParams("That file can't be read."));
  std::shared_ptr<ImportsState> s = Now();
  auto read = inbox::ReadRegularFile(path, inbox::kMaxSize);
  if (!read) return Unexpected(InvalidParams("That file can't be read."));
  if (read->too_large) return Unexpected(InvalidParams("That file is too large to be a password export."));
  inbox::Event e;
  e.file = BaseNameOf(path);
  auto parsed = importer::Parse(e.file, AsBytes(read->bytes));
  crypto::Wipe(read->bytes);
  if (!parsed) {
    if (Is(parsed.error(), importer::ErrNotRecognised))
      return Unexpected(InvalidParams("That isn't a password export Vantrel can read."));
    if (Is(parsed.error(), importer::ErrPasswordProtected)) {
      e.action = inbox::kIgnoredEncrypted;
    } else {
      e.action = inbox::kFailed;
      e.err = parsed.error();
    }
  } else {
    e.format = parsed->format;
    e.source = parsed->source;
    e.items = static_cast<int64_t>(parsed->items.size());
    e.skipped = parsed->skipped;
    e.attachments = parsed->attachments;
    Error none = inbox::NothingImportable(*parsed);
    auto ingested =
        none ? vn::Result<inbox::Ingested>(Unexpected(none)) : Ingest(app_.vault.state(), app_.clock, *parsed);
    if (!ingested) {  // nothing importable: the file stays, whatever `remove` says
      e.action = inbox::kFailed;
      e.err = ingested.error();
    } else if (inbox::NothingAddedForSize(*ingested)) {  // so does one whose every new item was too large
      e.action = inbox::kFailed;
      e.ingested = *ingested;
    } else {
      e.action = inbox::kImported;
      e.ingested = *ingested;
      if (remove) {
        Error gone = inbox::Destroy(path, read->identity, app_.fs);
        if (gone && !IsNotExist(gone)) e.err = Errorf("imported, but the file couldn't be deleted; delete it yourself");
      }
    }
  }
  return RecordImport(s, app_.vault.state(), std::move(e));
}

Result<ImportsInfo> Imports::SetFolder(const std::string& path) {
  if (!path.empty()) {
    if (path.find('\0') != std::string::npos || path.front() != '/' || !DirExists(path))
      return Unexpected(InvalidParams("Choose a folder on this computer."));
    if (auto cloud = inbox::CloudSynced(path))
      return Unexpected(InvalidParams(*cloud +
                                      " syncs that folder, so an export saved there would be uploaded before Vantrel "
                                      "deletes it. Choose a folder that isn't synced, such as Downloads."));
  }
  std::shared_ptr<ImportsState> s = Now();
  {
    std::lock_guard lock(s->mu);
    std::string before = std::exchange(s->folder, path);
    if (Error err = s->Save()) {
      s->folder = std::move(before);
      return Unexpected(err);
    }
  }
  Start();
  return Summary();
}

void Imports::Stop() {
  if (!state_) return;
  std::lock_guard lock(state_->mu);
  if (state_->watch) {
    state_->watch->Stop();
    state_->watch.reset();
  }
}

void Imports::Forget(bool only_idle) {
  if (state_ && only_idle) {
    std::unique_lock lock(state_->mu);
    const bool idle = state_->watch == nullptr;
    lock.unlock();
    if (!idle) return;
  }
  state_.reset();
}

}  // namespace vn::pw::service
