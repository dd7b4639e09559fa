// The application's key: opening the store with it, carrying the configuration over, and sealing
// what the activity log still holds in readable form.
#include <vector>

#include "base/json/json.h"
#include "cmd/vn-passwords/app.h"
#include "cmd/vn-passwords/audit.h"
#include "cmd/vn-passwords/imports.h"
#include "cmd/vn-passwords/secrets.h"

namespace vn::pw::service {

Error App::UseKey(ByteView key) {
  auto keyed = store::Store::Open(st->Dir(), key, fs);
  if (!keyed) {
    key_err = keyed.error();
    log.Printf("state key unusable: %s", key_err.Message());
    return key_err;
  }
  st = std::shared_ptr<store::Store>(std::move(*keyed));
  key_err = Error();
  key_ready = true;
  // An imports state loaded before the key could not open imports.enc: the next use loads it
  // again with the key. One whose watcher runs was loaded with a key already.
  if (imports) {
    std::unique_lock lock(imports->mu);
    const bool idle = imports->watch == nullptr;
    lock.unlock();
    if (idle) imports.reset();
  }

  if (auto* file_secrets = dynamic_cast<FileSecrets*>(secrets.get())) VN_CHECK(file_secrets->Attach(st));

  // Before the key the configuration in memory is what a plain config.json held; after an
  // earlier key, what config.enc held under that key.
  const size_t in_memory = cfg.connectors.size() + cfg.rules.size();
  bool legacy = false;
  auto loaded = st->LoadConfig(&legacy);
  model::Config chosen;
  bool save = false;
  if (!loaded) {
    // A config.enc this key can't open gives way to what is in memory, sealed anew.
    if (!Is(loaded.error(), store::ErrBadSeal) || in_memory == 0) return loaded.error();
    chosen = cfg;
    save = true;
  } else if (loaded->connectors.empty() && loaded->rules.empty() && in_memory > 0) {
    chosen = cfg;
    save = true;
  } else {
    chosen = std::move(*loaded);
    save = legacy;  // writes config.enc and destroys config.json
  }
  if (save) VN_CHECK(st->SaveConfig(chosen));
  ReplaceConfig(std::move(chosen.connectors), std::move(chosen.rules), chosen.poll_seconds);

  if (Error err = st->RewriteAudit([this](std::string_view line) { return SealOldAudit(line); }))
    log.Line("sealing the old activity log failed");
  return Error();
}

std::pair<bool, std::string> App::KeyState() const {
  if (key_ready) return {true, {}};
  if (key_err) return {false, KeyHint(store::ErrNoKey).Message()};
  return {false, ErrNotOpened.Message()};
}

void App::SealAuditEntry(engine::AuditEntry& e) {
  if (!e.full_title.empty()) {
    if (auto sealed = st->SealText(e.full_title)) e.title_enc = std::move(*sealed);
    e.full_title.clear();
  }
  e.title.clear();
  if (!e.reason.empty() || !e.error.empty()) {
    std::vector<std::string> detail = {e.reason, e.error};
    if (auto text = json::Encode(detail)) {
      if (auto sealed = st->SealText(*text)) e.detail_enc = std::move(*sealed);
    }
    e.reason.clear();
    e.error.clear();
  }
}

std::string App::SealOldAudit(std::string_view line) {
  if (line.find(R"("title")") == std::string_view::npos && line.find(R"("reason")") == std::string_view::npos &&
      line.find(R"("error")") == std::string_view::npos)
    return std::string(line);
  auto rec = json::Decode<AuditRecord>(line);
  if (!rec) return std::string(line);
  // An old line has no full title to seal: its shortened title is dropped.
  SealAuditEntry(rec->entry);
  auto out = json::Encode(*rec);
  if (!out) return std::string(line);
  return std::move(*out);
}

}  // namespace vn::pw::service
