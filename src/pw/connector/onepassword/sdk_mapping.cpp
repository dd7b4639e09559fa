/*
 * Binds the shared mapping templates to SDK records: each free function forwards to its template
 * in mapping.h with SDKTwin as the argument, so callers see plain functions. The SDKTwin methods
 * defined here copy item-level data only; fields, sections and websites go through the accessors
 * in the header.
 */
#include "pw/connector/onepassword/sdk_mapping.h"

namespace vn::pw::onepassword {

void SDKTwin::ReadItem(const Item& i, model::Item& m) {
  m.version = std::to_string(i.version);
  m.modified = i.updated_at;
  m.notes = i.notes;
  // A document counts too: an item with an empty files list is still flagged when its document is
  // set.
  m.has_attachments = !i.files.empty() || i.document.has_value();
}

void SDKTwin::WriteItem(Item& out, const model::Item& m) {
  out.title = m.title;
  // Assigned even when empty, so clearing the notes in the model clears them in the item.
  out.notes = m.notes;
  out.tags = m.tags;
}

SDKTwin::NewItem SDKTwin::StartNew(std::string_view vault, std::string_view category, const model::Item& m) {
  NewItem p;
  p.category = std::string(category);
  p.vault_id = std::string(vault);
  p.title = m.title;
  p.tags = m.tags;
  if (!m.notes.empty()) p.notes = m.notes;
  return p;
}

std::vector<Role> Classify(const sdk::Item& item) { return mapping::Classify<SDKTwin>(item); }

bool IsPasskeyField(const sdk::ItemField& f) { return SDKTwin::IsPasskeyField(f); }

ReadOnly ReadOnlyFlags(const sdk::Item& item) { return mapping::ReadOnlyFlags<SDKTwin>(item); }

model::Item ToModel(std::string_view connector, const sdk::Item& item) {
  return mapping::ToModel<SDKTwin>(connector, item);
}

Result<sdk::ItemCreateParams> CreateParams(std::string_view vault, const model::Item& m, RandomSource& rng) {
  return mapping::NewItem<SDKTwin>(vault, m, rng);
}

sdk::Item ApplyUpdate(const sdk::Item& cur, const model::Item& m, RandomSource& rng) {
  return mapping::ApplyUpdate<SDKTwin>(cur, m, rng);
}

std::string_view TypeOfCategory(std::string_view category) { return mapping::TypeOf<SDKTwin>(category); }

}  // namespace vn::pw::onepassword
