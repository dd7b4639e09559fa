// The configuration and the secrets: the application's key (opening the store with it, carrying
// the configuration over, sealing what the activity log still holds in readable form), the rules
// and their checks, and the two ways every change of the configuration goes.
#include "cmd/vn-passwords/settings.h"

#include <set>
#include <vector>

#include "base/json/json.h"
#include "cmd/vn-passwords/app.h"
#include "cmd/vn-passwords/audit.h"
#include "cmd/vn-passwords/imports.h"
#include "cmd/vn-passwords/secrets.h"

namespace vn::pw::service {

namespace {

constexpr int64_t kMinPoll = 60;
constexpr int64_t kMaxPoll = 86400;

}  // namespace

Error Settings::UseKey(ByteView key) {
  auto keyed = store::Store::Open(store_->Dir(), key, app_.fs);
  if (!keyed) {
    key_err_ = keyed.error();
    app_.log.Printf("state key unusable: %s", key_err_.Message());
    return key_err_;
  }
  store_ = std::shared_ptr<store::Store>(std::move(*keyed));
  key_err_ = Error();
  key_ready_ = true;
  // An imports state loaded before the key could not open imports.enc: the next use loads it
  // again with the key. One whose watcher runs was loaded with a key already.
  app_.imports.Forget(/*only_idle=*/true);

  if (auto* file_secrets = dynamic_cast<FileSecrets*>(secrets_.get())) VN_CHECK(file_secrets->Attach(store_));

  // Before the key the configuration in memory is what a plain config.json held; after an
  // earlier key, what config.enc held under that key.
  const size_t in_memory = config_.connectors.size() + config_.rules.size();
  bool legacy = false;
  auto loaded = store_->LoadConfig(&legacy);
  model::Config chosen;
  bool save = false;
  if (!loaded) {
    // A config.enc this key can't open gives way to what is in memory, sealed anew.
    if (!Is(loaded.error(), store::ErrBadSeal) || in_memory == 0) return loaded.error();
    chosen = config_;
    save = true;
  } else if (loaded->connectors.empty() && loaded->rules.empty() && in_memory > 0) {
    chosen = config_;
    save = true;
  } else {
    chosen = std::move(*loaded);
    save = legacy;  // writes config.enc and destroys config.json
  }
  if (save) VN_CHECK(store_->SaveConfig(chosen));
  ReplaceConfig(std::move(chosen.connectors), std::move(chosen.rules), chosen.poll_seconds);

  if (Error err = store_->RewriteAudit([this](std::string_view line) { return SealOldAudit(line); }))
    app_.log.Line("sealing the old activity log failed");
  return Error();
}

std::pair<bool, std::string> Settings::KeyState() const {
  if (key_ready_) return {true, {}};
  if (key_err_) return {false, KeyHint(store::ErrNoKey).Message()};
  return {false, ErrNotOpened.Message()};
}

void Settings::SealAuditEntry(engine::AuditEntry& e) {
  if (!e.full_title.empty()) {
    if (auto sealed = store_->SealText(e.full_title)) e.title_enc = std::move(*sealed);
    e.full_title.clear();
  }
  e.title.clear();
  if (!e.reason.empty() || !e.error.empty()) {
    std::vector<std::string> detail = {e.reason, e.error};
    if (auto text = json::Encode(detail)) {
      if (auto sealed = store_->SealText(*text)) e.detail_enc = std::move(*sealed);
    }
    e.reason.clear();
    e.error.clear();
  }
}

std::string Settings::SealOldAudit(std::string_view line) {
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

Error Settings::KeyHint(Error err) const {
  if (!Is(err, store::ErrNoKey) || !key_err_) return err;
  return Errorf("%w: %s", err, key_err_.Message());
}

void Settings::Close() {
  if (auto keyless = store::Store::Open(store_->Dir(), std::nullopt, app_.fs))
    store_ = std::shared_ptr<store::Store>(std::move(*keyless));
  config_ = model::Config{};
  if (app_.demo) {
    secrets_ = std::make_shared<model::MemSecrets>();
  } else {
    secrets_ = std::make_shared<FileSecrets>();
  }
  key_ready_ = false;
  key_err_ = Error();
}

// ---- the configuration

Result<model::Rule> Settings::Rule(std::string_view id) const {
  for (const auto& r : config_.rules)
    if (r.id == id) return r;
  return Unexpected(Errorf("no rule %q", id));
}

std::pair<std::vector<model::Rule>, Error> Settings::Rules(std::string_view id) const {
  if (!id.empty()) {
    auto r = Rule(id);
    if (!r) return {{}, r.error()};
    return {{*r}, Error()};
  }
  std::vector<model::Rule> out;
  for (const auto& r : config_.rules)
    if (r.enabled) out.push_back(r);
  return {std::move(out), Error()};
}

Error Settings::ValidateRules(const std::vector<model::Rule>& rules) const {
  std::set<std::string, std::less<>> seen;
  for (const auto& r : rules) {
    if (r.id.empty()) return Errorf("rule without an id");
    if (!seen.insert(r.id).second) return Errorf("duplicate rule id %q", r.id);
    if (r.mode != model::kModeMirror && r.mode != model::kModeCopy && r.mode != model::kModeMove)
      return Errorf("rule %q: unknown mode %q", r.id, r.mode);
    if (r.source == r.target) return Errorf("rule %q: source and target are the same", r.id);
    if (r.source.container.empty() || r.target.container.empty()) return Errorf("rule %q: missing container", r.id);
    if (!r.delete_action.empty() && !model::ValidDeleteAction(r.delete_action))
      return Errorf("rule %q: unknown delete action %q (archive or trash)", r.id, r.delete_action);
    for (const auto* end : {&r.source, &r.target}) {
      if (auto c = app_.connectors.ConfigOf(end->connector); !c) return Errorf("rule %q: %w", r.id, c.error());
    }
  }
  return Error();
}

Error Settings::SetRules(std::vector<model::Rule> rules) {
  VN_CHECK(ValidateRules(rules));
  return WriteConfig(config_.connectors, std::move(rules), config_.poll_seconds);
}

Error Settings::WriteConfig(std::vector<model::ConnectorConfig> connectors, std::vector<model::Rule> rules,
                            int64_t poll_seconds) {
  model::Config next{std::move(connectors), std::move(rules), poll_seconds};
  VN_CHECK(store_->SaveConfig(next));
  ReplaceConfig(std::move(next.connectors), std::move(next.rules), next.poll_seconds);
  return Error();
}

void Settings::ReplaceConfig(std::vector<model::ConnectorConfig> connectors, std::vector<model::Rule> rules,
                             int64_t poll_seconds) {
  std::vector<std::string> drop;
  for (const std::string& id : app_.connectors.BuiltIDs()) {
    if (id == kOwnVaultID) continue;
    auto current = app_.connectors.ConfigOf(id);
    const model::ConnectorConfig* next = nullptr;
    for (const auto& c : connectors)
      if (c.id == id) {
        next = &c;
        break;
      }
    // Any of the nine fields changing means another account: its object goes.
    if (!current || next == nullptr || !(*current == *next)) drop.push_back(id);
  }
  for (const auto& id : drop) app_.connectors.Drop(id);
  config_.connectors = std::move(connectors);
  config_.rules = std::move(rules);
  config_.poll_seconds = poll_seconds;
}

Error Settings::SetPollSeconds(int64_t seconds) {
  if (seconds < kMinPoll || seconds > kMaxPoll)
    return Errorf("poll interval must be %d-%d seconds", kMinPoll, kMaxPoll);
  return WriteConfig(config_.connectors, config_.rules, seconds);
}

}  // namespace vn::pw::service
