/*
 * Binds the mapping templates of onepassword/mapping.h to Connect's item records and holds the
 * JSON decoding around them. An item comes in through DecodeItem, is turned into a model item by
 * ToModel, and goes back out through NewItem or ApplyUpdate and then EncodeItem. The operations at
 * the end are plain functions that instantiate the templates with ConnectTwin, so callers need not
 * name the twin.
 */
#include "pw/connector/onepassword-connect/mapping.h"

#include <algorithm>

#include "pw/model/text.h"

namespace vn::pw::opconnect {

bool KnownFieldType(std::string_view type) {
  return std::find(std::begin(kKnownFieldTypes), std::end(kKnownFieldTypes), type) != std::end(kKnownFieldTypes);
}

Result<Item> DecodeItem(std::string_view json) {
  VN_TRY(Item item, json::Decode<Item>(json));
  // The record has no "totp" member of its own, so a received one lands in extra and EncodeItem
  // would write it back.
  for (Field& f : item.fields) {
    std::erase_if(f.extra.members, [](const json::Value::Member& m) { return m.key == "totp"; });
  }
  return item;
}

Result<std::string> EncodeItem(const Item& item) { return json::Encode(item); }

bool MisstoredOTP(const Field& f) {
  if (f.type != kFieldConcealed) return false;
  if (f.id.starts_with("TOTP_")) return false;
  return onepassword::HasPrefixFold(model::TrimSpace(f.value), "otpauth://");
}

void ConnectTwin::ReadItem(const Item& i, model::Item& m) {
  m.version = std::to_string(i.version);
  m.modified = i.updated_at;
  m.favorite = i.favorite;
  // A DOCUMENT item counts as having attachments even when its files list is empty.
  m.has_attachments = !i.files.empty() || i.category == kCategoryDocument;
}

// Touches three members only; id, vault, category, version and the kept extra members stay as they
// are in out.
void ConnectTwin::WriteItem(Item& out, const model::Item& m) {
  out.title = m.title;
  out.tags = m.tags;
  out.favorite = m.favorite;
}

ConnectTwin::NewItem ConnectTwin::StartNew(std::string_view vault, std::string_view category, const model::Item& m) {
  Item i;
  i.vault.id = std::string(vault);
  i.category = std::string(category);
  i.title = m.title;
  i.tags = m.tags;
  i.favorite = m.favorite;
  return i;
}

std::vector<Role> Classify(const Item& item) { return onepassword::mapping::Classify<ConnectTwin>(item); }

bool IsPasskeyField(const Field& f) { return ConnectTwin::IsPasskeyField(f); }

ReadOnly ReadOnlyFlags(const Item& item) { return onepassword::mapping::ReadOnlyFlags<ConnectTwin>(item); }

model::Item ToModel(std::string_view connector, const Item& item) {
  return onepassword::mapping::ToModel<ConnectTwin>(connector, item);
}

Result<Item> NewItem(std::string_view vault, const model::Item& m, RandomSource& rng) {
  return onepassword::mapping::NewItem<ConnectTwin>(vault, m, rng);
}

Item ApplyUpdate(const Item& cur, const model::Item& m, RandomSource& rng) {
  return onepassword::mapping::ApplyUpdate<ConnectTwin>(cur, m, rng);
}

std::string_view TypeOfCategory(std::string_view category) {
  return onepassword::mapping::TypeOf<ConnectTwin>(category);
}

}  // namespace vn::pw::opconnect
