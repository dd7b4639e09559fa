// The item JSON of a 1Password Connect server. Every record but Ref keeps the members it does not
// name (extra) and writes them back after its own, so an item read and written back loses
// nothing the server sent; a kept member never replaces one of the record's own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json/json.h"
#include "base/time.h"

namespace vn::pw::opconnect {

// Categories and field types the mapping names.
inline constexpr std::string_view kCategoryLogin = "LOGIN";
inline constexpr std::string_view kCategoryPassword = "PASSWORD";
inline constexpr std::string_view kCategorySecureNote = "SECURE_NOTE";
inline constexpr std::string_view kCategoryCreditCard = "CREDIT_CARD";
inline constexpr std::string_view kCategoryIdentity = "IDENTITY";
inline constexpr std::string_view kCategorySSHKey = "SSH_KEY";
inline constexpr std::string_view kCategoryDocument = "DOCUMENT";

inline constexpr std::string_view kFieldString = "STRING";
inline constexpr std::string_view kFieldConcealed = "CONCEALED";
inline constexpr std::string_view kFieldOTP = "OTP";
inline constexpr std::string_view kFieldCreditCardNumber = "CREDIT_CARD_NUMBER";

inline constexpr std::string_view kPurposeUsername = "USERNAME";
inline constexpr std::string_view kPurposePassword = "PASSWORD";
inline constexpr std::string_view kPurposeNotes = "NOTES";

// The field types the mapping can carry; a field of any other type (an empty one included) is
// skipped and marks its item unsupported.
inline constexpr std::string_view kKnownFieldTypes[] = {
    "STRING",           "EMAIL", "CONCEALED", "URL", "OTP", "DATE", "MONTH_YEAR", "MENU", "PHONE", "CREDIT_CARD_NUMBER",
    "CREDIT_CARD_TYPE", "GENDER"};
bool KnownFieldType(std::string_view type);

struct Ref {
  std::string id;
  static constexpr auto kJsonFields = std::make_tuple(json::Field("id", &Ref::id));
  friend bool operator==(const Ref&, const Ref&) = default;
};

struct Field {
  std::string id;
  std::optional<Ref> section;  // absent: no section
  std::string type;
  std::string purpose;
  std::string label;
  std::string value;
  json::Extra extra;
  static constexpr auto kJsonFields = std::make_tuple(
      json::Field("id", &Field::id, json::kOmitEmpty), json::Field("section", &Field::section, json::kOmitEmpty),
      json::Field("type", &Field::type, json::kOmitEmpty), json::Field("purpose", &Field::purpose, json::kOmitEmpty),
      json::Field("label", &Field::label, json::kOmitEmpty), json::Field("value", &Field::value, json::kOmitEmpty),
      json::Unknown(&Field::extra));
  friend bool operator==(const Field&, const Field&) = default;
};

struct Section {
  std::string id;
  std::string label;
  json::Extra extra;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("id", &Section::id, json::kOmitEmpty),
                      json::Field("label", &Section::label, json::kOmitEmpty), json::Unknown(&Section::extra));
  friend bool operator==(const Section&, const Section&) = default;
};

struct ItemURL {
  std::string href;
  std::string label;
  bool primary = false;
  json::Extra extra;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("href", &ItemURL::href), json::Field("label", &ItemURL::label, json::kOmitEmpty),
                      json::Field("primary", &ItemURL::primary, json::kOmitEmpty), json::Unknown(&ItemURL::extra));
  friend bool operator==(const ItemURL&, const ItemURL&) = default;
};

struct Item {
  std::string id;
  std::string title;
  Ref vault;
  std::string category;
  std::vector<ItemURL> urls;
  std::vector<std::string> tags;
  bool favorite = false;
  int64_t version = 0;
  std::string state;
  Time updated_at;
  std::vector<Section> sections;
  std::vector<Field> fields;
  std::vector<json::Raw> files;  // attachments, kept exactly as received
  json::Extra extra;
  static constexpr auto kJsonFields = std::make_tuple(
      json::Field("id", &Item::id, json::kOmitEmpty), json::Field("title", &Item::title),
      json::Field("vault", &Item::vault), json::Field("category", &Item::category, json::kOmitEmpty),
      json::Field("urls", &Item::urls, json::kOmitEmpty), json::Field("tags", &Item::tags, json::kOmitEmpty),
      json::Field("favorite", &Item::favorite), json::Field("version", &Item::version, json::kOmitEmpty),
      json::Field("state", &Item::state, json::kOmitEmpty),
      json::Field("updatedAt", &Item::updated_at, json::kOmitEmpty),
      json::Field("sections", &Item::sections, json::kOmitEmpty),
      json::Field("fields", &Item::fields, json::kOmitEmpty), json::Field("files", &Item::files, json::kOmitEmpty),
      json::Unknown(&Item::extra));
  friend bool operator==(const Item&, const Item&) = default;
};

// An item from a server's JSON. A "totp" member a server puts on a field (the current code) is
// not kept: it is never sent back.
Result<Item> DecodeItem(std::string_view json);
// The item's JSON, its kept members after its own.
Result<std::string> EncodeItem(const Item& item);

}  // namespace vn::pw::opconnect
