// The records of 1Password's client SDK that the connector exchanges with it, with the SDK's own
// member names (those of its JavaScript package's type declarations), so that SDK items read
// and write as the SDK's JSON. Only the members the connector and the item mapping use are
// typed; a field's `details` travel as raw JSON, untouched.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"
#include "base/time.h"

namespace vn::pw::onepassword::sdk {

// Item categories the mapping names ("ItemCategory"); 1Password has more, which read as
// "other".
inline constexpr std::string_view kCategoryLogin = "Login";
inline constexpr std::string_view kCategoryPassword = "Password";
inline constexpr std::string_view kCategorySecureNote = "SecureNote";
inline constexpr std::string_view kCategoryCreditCard = "CreditCard";
inline constexpr std::string_view kCategoryIdentity = "Identity";
inline constexpr std::string_view kCategorySshKey = "SshKey";
inline constexpr std::string_view kCategoryDocument = "Document";
inline constexpr std::string_view kCategoryUnsupported = "Unsupported";

// Field types ("ItemFieldType") the mapping names.
inline constexpr std::string_view kFieldText = "Text";
inline constexpr std::string_view kFieldConcealed = "Concealed";
inline constexpr std::string_view kFieldTotp = "Totp";
inline constexpr std::string_view kFieldEmail = "Email";
inline constexpr std::string_view kFieldSshKey = "SshKey";
inline constexpr std::string_view kFieldCreditCardNumber = "CreditCardNumber";
inline constexpr std::string_view kFieldUnsupported = "Unsupported";

// Website autofill ("AutofillBehavior").
inline constexpr std::string_view kAutofillAnywhere = "AnywhereOnWebsite";

// Item states of an overview ("ItemState").
inline constexpr std::string_view kStateActive = "active";
inline constexpr std::string_view kStateArchived = "archived";

// The per-item error type of a batch fetch for an item 1Password doesn't have.
inline constexpr std::string_view kErrorItemNotFound = "itemNotFound";

struct ItemField {
  std::string id;
  std::string title;
  std::optional<std::string> section_id;  // absent and empty both mean: no section
  std::string field_type;
  std::string value;
  json::Raw details;  // type-specific attributes, carried as they came

  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("id", &ItemField::id), json::Field("title", &ItemField::title),
                      json::Field("sectionId", &ItemField::section_id, json::kOmitEmpty),
                      json::Field("fieldType", &ItemField::field_type), json::Field("value", &ItemField::value),
                      json::Field("details", &ItemField::details, json::kOmitEmpty));
  friend bool operator==(const ItemField&, const ItemField&) = default;
};

struct ItemSection {
  std::string id;
  std::string title;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("id", &ItemSection::id), json::Field("title", &ItemSection::title));
  friend bool operator==(const ItemSection&, const ItemSection&) = default;
};

struct Website {
  std::string url;
  std::string label;
  std::string autofill_behavior;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("url", &Website::url), json::Field("label", &Website::label),
                      json::Field("autofillBehavior", &Website::autofill_behavior));
  friend bool operator==(const Website&, const Website&) = default;
};

struct FileAttributes {
  std::string name;
  std::string id;
  uint64_t size = 0;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("name", &FileAttributes::name), json::Field("id", &FileAttributes::id),
                      json::Field("size", &FileAttributes::size));
  friend bool operator==(const FileAttributes&, const FileAttributes&) = default;
};

struct ItemFile {
  FileAttributes attributes;
  std::string section_id;
  std::string field_id;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("attributes", &ItemFile::attributes), json::Field("sectionId", &ItemFile::section_id),
                      json::Field("fieldId", &ItemFile::field_id));
  friend bool operator==(const ItemFile&, const ItemFile&) = default;
};

// A full item, as fetched, created or replaced.
struct Item {
  std::string id;
  std::string title;
  std::string category;
  std::string vault_id;
  std::vector<ItemField> fields;
  std::vector<ItemSection> sections;
  std::string notes;
  std::vector<std::string> tags;
  std::vector<Website> websites;
  uint32_t version = 0;
  std::vector<ItemFile> files;
  std::optional<FileAttributes> document;  // set for items of category Document
  Time created_at;
  Time updated_at;

  static constexpr auto kJsonFields = std::make_tuple(
      json::Field("id", &Item::id), json::Field("title", &Item::title), json::Field("category", &Item::category),
      json::Field("vaultId", &Item::vault_id), json::Field("fields", &Item::fields, json::kEmptyNotNull),
      json::Field("sections", &Item::sections, json::kEmptyNotNull), json::Field("notes", &Item::notes),
      json::Field("tags", &Item::tags, json::kEmptyNotNull),
      json::Field("websites", &Item::websites, json::kEmptyNotNull), json::Field("version", &Item::version),
      json::Field("files", &Item::files, json::kEmptyNotNull),
      json::Field("document", &Item::document, json::kOmitEmpty), json::Field("createdAt", &Item::created_at),
      json::Field("updatedAt", &Item::updated_at));
  friend bool operator==(const Item&, const Item&) = default;
};

struct FileCreateParams {
  std::string name;
  std::vector<uint8_t> content;
  std::string section_id;
  std::string field_id;
  static constexpr auto kJsonFields = std::make_tuple(
      json::Field("name", &FileCreateParams::name), json::Field("content", &FileCreateParams::content),
      json::Field("sectionId", &FileCreateParams::section_id), json::Field("fieldId", &FileCreateParams::field_id));
  friend bool operator==(const FileCreateParams&, const FileCreateParams&) = default;
};

struct DocumentCreateParams {
  std::string name;
  std::vector<uint8_t> content;
  static constexpr auto kJsonFields = std::make_tuple(json::Field("name", &DocumentCreateParams::name),
                                                      json::Field("content", &DocumentCreateParams::content));
  friend bool operator==(const DocumentCreateParams&, const DocumentCreateParams&) = default;
};

// What a new item is made from. Items made here never carry files or a document.
struct ItemCreateParams {
  std::string category;
  std::string vault_id;
  std::string title;
  std::vector<ItemField> fields;
  std::vector<ItemSection> sections;
  std::optional<std::string> notes;  // given only when there are notes
  std::vector<std::string> tags;
  std::vector<Website> websites;
  std::vector<FileCreateParams> files;
  std::optional<DocumentCreateParams> document;

  static constexpr auto kJsonFields = std::make_tuple(
      json::Field("category", &ItemCreateParams::category), json::Field("vaultId", &ItemCreateParams::vault_id),
      json::Field("title", &ItemCreateParams::title), json::Field("fields", &ItemCreateParams::fields),
      json::Field("sections", &ItemCreateParams::sections), json::Field("notes", &ItemCreateParams::notes),
      json::Field("tags", &ItemCreateParams::tags), json::Field("websites", &ItemCreateParams::websites),
      json::Field("files", &ItemCreateParams::files, json::kOmitEmpty),
      json::Field("document", &ItemCreateParams::document, json::kOmitEmpty));
  friend bool operator==(const ItemCreateParams&, const ItemCreateParams&) = default;
};

// One line of a vault's item list.
struct ItemOverview {
  std::string id;
  std::string title;
  std::string category;
  std::string vault_id;
  std::vector<Website> websites;
  std::vector<std::string> tags;
  Time created_at;
  Time updated_at;
  std::string state;  // kStateActive or kStateArchived

  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("id", &ItemOverview::id), json::Field("title", &ItemOverview::title),
                      json::Field("category", &ItemOverview::category), json::Field("vaultId", &ItemOverview::vault_id),
                      json::Field("websites", &ItemOverview::websites, json::kEmptyNotNull),
                      json::Field("tags", &ItemOverview::tags, json::kEmptyNotNull),
                      json::Field("createdAt", &ItemOverview::created_at),
                      json::Field("updatedAt", &ItemOverview::updated_at), json::Field("state", &ItemOverview::state));
  friend bool operator==(const ItemOverview&, const ItemOverview&) = default;
};

// One line of the account's vault list.
struct VaultOverview {
  std::string id;
  std::string title;
  std::string description;
  std::string vault_type;
  uint32_t active_item_count = 0;
  uint32_t content_version = 0;  // grows with every change in the vault
  uint32_t attribute_version = 0;
  Time created_at;
  Time updated_at;

  static constexpr auto kJsonFields = std::make_tuple(
      json::Field("id", &VaultOverview::id), json::Field("title", &VaultOverview::title),
      json::Field("description", &VaultOverview::description), json::Field("vaultType", &VaultOverview::vault_type),
      json::Field("activeItemCount", &VaultOverview::active_item_count),
      json::Field("contentVersion", &VaultOverview::content_version),
      json::Field("attributeVersion", &VaultOverview::attribute_version),
      json::Field("createdAt", &VaultOverview::created_at), json::Field("updatedAt", &VaultOverview::updated_at));
  friend bool operator==(const VaultOverview&, const VaultOverview&) = default;
};

// The item list filter "by state" ({"type":"ByState","content":{...}}).
struct ItemListFilterByState {
  bool active = false;
  bool archived = false;
  static constexpr auto kJsonFields = std::make_tuple(json::Field("active", &ItemListFilterByState::active),
                                                      json::Field("archived", &ItemListFilterByState::archived));
  friend bool operator==(const ItemListFilterByState&, const ItemListFilterByState&) = default;
};
struct ItemListFilter {
  std::string type = "ByState";
  ItemListFilterByState content;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("type", &ItemListFilter::type), json::Field("content", &ItemListFilter::content));
  friend bool operator==(const ItemListFilter&, const ItemListFilter&) = default;
};
// The one filter the connector lists with: active items only.
inline ItemListFilter ActiveItemsOnly() { return ItemListFilter{"ByState", {true, false}}; }
// Whether an overview passes the filter.
inline bool Passes(const ItemListFilter& f, const ItemOverview& o) {
  return o.state == kStateArchived ? f.content.archived : f.content.active;
}

// The error of one entry of a batch fetch ("ItemsGetAllError").
struct ItemsGetAllError {
  std::string type;  // kErrorItemNotFound, "internal", ...
  std::string message;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("type", &ItemsGetAllError::type),
                      json::Field("message", &ItemsGetAllError::message, json::kOmitEmpty));
  friend bool operator==(const ItemsGetAllError&, const ItemsGetAllError&) = default;
};
// One entry of a batch fetch: the item or its error.
struct ItemResponse {
  std::optional<Item> content;
  std::optional<ItemsGetAllError> error;
  static constexpr auto kJsonFields = std::make_tuple(json::Field("content", &ItemResponse::content, json::kOmitEmpty),
                                                      json::Field("error", &ItemResponse::error, json::kOmitEmpty));
  friend bool operator==(const ItemResponse&, const ItemResponse&) = default;
};
// The answer to a batch fetch: one entry per id asked for.
struct ItemsGetAllResponse {
  std::vector<ItemResponse> individual_responses;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("individualResponses", &ItemsGetAllResponse::individual_responses));
  friend bool operator==(const ItemsGetAllResponse&, const ItemsGetAllResponse&) = default;
};

// The desktop-app sign-in of a client: the account as the 1Password app shows it (name, id or
// sign-in address).
struct DesktopAuth {
  std::string account_name;
  static constexpr auto kJsonFields = std::make_tuple(json::Field("accountName", &DesktopAuth::account_name));
  friend bool operator==(const DesktopAuth&, const DesktopAuth&) = default;
};

// What a client is made with: the integration's name and version and one way of signing in.
struct ClientConfiguration {
  std::string integration_name;
  std::string integration_version;
  std::string token;                   // a service account's token
  std::optional<DesktopAuth> desktop;  // or the desktop app's account
  friend bool operator==(const ClientConfiguration&, const ClientConfiguration&) = default;
};

}  // namespace vn::pw::onepassword::sdk
