// The vocabulary of the password engine: items and where they live, custom fields, rules with
// their endpoints and filter, connector account settings and the stored configuration, and the
// keys derived from an item that recognise the same item across password managers.
//
// Everything here is a plain value with pure functions: no locks, no input or output. Derived
// keys are computed on demand and never cached in the item; functions that need a sorted list
// sort a copy, never the item's own.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"
#include "base/time.h"

namespace vn::pw::model {

// Kinds of item. Connectors report every kind beyond the synced five as "other" (or a word of
// their own); such items are listed and counted but never written.
using ItemType = std::string;
inline constexpr std::string_view kTypeLogin = "login";
inline constexpr std::string_view kTypeNote = "note";
inline constexpr std::string_view kTypeCard = "card";
inline constexpr std::string_view kTypeIdentity = "identity";
inline constexpr std::string_view kTypeSSHKey = "sshkey";
inline constexpr std::string_view kTypeOther = "other";

// Whether items of type t are ever written by a rule.
bool IsSyncedType(std::string_view t);

// Where an item lives. ID is empty for an item not yet created.
struct ItemRef {
  std::string connector;  // id of the connector (a ConnectorConfig id)
  std::string container;  // vault, collection or group within that connector
  std::string id;         // the item's id in that container
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("connector", &ItemRef::connector), json::Field("container", &ItemRef::container),
                      json::Field("id", &ItemRef::id));
  friend bool operator==(const ItemRef&, const ItemRef&) = default;
};

// One custom field.
struct Field {
  std::string name;
  std::string value;
  bool concealed = false;  // shown masked in the manager
  std::string section;     // section the field is grouped under
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("name", &Field::name), json::Field("value", &Field::value),
                      json::Field("concealed", &Field::concealed, json::kOmitEmpty),
                      json::Field("section", &Field::section, json::kOmitEmpty));
  friend bool operator==(const Field&, const Field&) = default;
};

// One password-manager item, as every connector produces and consumes it.
struct Item {
  ItemRef ref;
  ItemType type;
  std::string title;
  std::string username;
  std::string password;
  std::vector<std::string> urls;  // in the connector's order
  std::string totp;               // a bare secret or an otpauth address, as stored
  std::string notes;
  std::vector<Field> fields;  // in the connector's order
  std::vector<std::string> tags;
  bool favorite = false;
  bool has_passkey = false;      // never edited or copied
  bool has_attachments = false;  // attachments are not synced
  bool unsupported = false;      // holds content its connector cannot write back
  bool repair = false;           // stored in an outdated or wrong format; a rewrite fixes it
  Time modified;                 // last change as the connector reports it
  std::string version;           // the connector's revision token

  static constexpr auto kJsonFields = std::make_tuple(
      json::Field("ref", &Item::ref), json::Field("type", &Item::type), json::Field("title", &Item::title),
      json::Field("username", &Item::username, json::kOmitEmpty),
      json::Field("password", &Item::password, json::kOmitEmpty), json::Field("urls", &Item::urls, json::kOmitEmpty),
      json::Field("totp", &Item::totp, json::kOmitEmpty), json::Field("notes", &Item::notes, json::kOmitEmpty),
      json::Field("fields", &Item::fields, json::kOmitEmpty), json::Field("tags", &Item::tags, json::kOmitEmpty),
      json::Field("favorite", &Item::favorite, json::kOmitEmpty),
      json::Field("hasPasskey", &Item::has_passkey, json::kOmitEmpty),
      json::Field("hasAttachments", &Item::has_attachments, json::kOmitEmpty),
      json::Field("unsupported", &Item::unsupported, json::kOmitEmpty),
      json::Field("repair", &Item::repair, json::kOmitEmpty), json::Field("modified", &Item::modified),
      json::Field("version", &Item::version, json::kOmitEmpty));
  friend bool operator==(const Item&, const Item&) = default;

  // Some custom field is foreign (see IsForeignField).
  bool HasForeignFields() const;
  // Content hash without foreign fields: the identity of the item's content.
  std::array<uint8_t, 32> Hash() const;
  // The same, for a caller that holds TOTPKey(totp) already.
  std::array<uint8_t, 32> HashWithTOTPKey(std::string_view totp_key) const;
  // Content hash with foreign fields, as links recorded by older runs hold it.
  std::array<uint8_t, 32> LegacyHash() const;
  // Key of the favourite mark and tags under the metadata flags (see MetaKey below).
  std::string MetaKey(uint8_t meta_flags) const;
  // Pairing key of a login, or empty.
  std::string MatchKey() const;
};

// A vault, collection, group or folder of one connector.
struct Container {
  std::string id;
  std::string name;
  std::string kind;  // a word of the connector's own choosing
  static constexpr auto kJsonFields = std::make_tuple(
      json::Field("id", &Container::id), json::Field("name", &Container::name), json::Field("kind", &Container::kind));
  friend bool operator==(const Container&, const Container&) = default;
};

// One end of a rule.
struct Endpoint {
  std::string connector;
  std::string container;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("connector", &Endpoint::connector), json::Field("container", &Endpoint::container));
  friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

// What a rule is limited to. Empty lists set no condition.
struct Filter {
  std::vector<ItemType> types;    // only items of these types
  std::vector<std::string> tags;  // only items with at least one of these tags
  static constexpr auto kJsonFields = std::make_tuple(json::Field("types", &Filter::types, json::kOmitEmpty),
                                                      json::Field("tags", &Filter::tags, json::kOmitEmpty));
  friend bool operator==(const Filter&, const Filter&) = default;
};

// "mirror" (two-way), "copy" (one-way) or "move" (copy, then remove the source item).
using Mode = std::string;
inline constexpr std::string_view kModeMirror = "mirror";
inline constexpr std::string_view kModeCopy = "copy";
inline constexpr std::string_view kModeMove = "move";

// "archive" or "trash"; empty lets the engine choose.
using DeleteAction = std::string;
inline constexpr std::string_view kDeleteArchive = "archive";
inline constexpr std::string_view kDeleteTrash = "trash";
bool ValidDeleteAction(std::string_view a);

struct Rule {
  std::string id;
  std::string name;
  Endpoint source;
  Endpoint target;
  Mode mode;
  std::optional<Filter> filter;  // absent: every item
  bool enabled = false;
  bool delete_propagation = false;  // removals of linked items are carried to the other side
  DeleteAction delete_action;
  static constexpr auto kJsonFields = std::make_tuple(
      json::Field("id", &Rule::id), json::Field("name", &Rule::name), json::Field("source", &Rule::source),
      json::Field("target", &Rule::target), json::Field("mode", &Rule::mode),
      json::Field("filter", &Rule::filter, json::kOmitEmpty), json::Field("enabled", &Rule::enabled),
      json::Field("deletePropagation", &Rule::delete_propagation, json::kOmitEmpty),
      json::Field("deleteAction", &Rule::delete_action, json::kOmitEmpty));
  friend bool operator==(const Rule&, const Rule&) = default;
};

// One password-manager account as the user configured it. Which fields a kind needs, and how
// it checks them, belongs to that kind's connector.
struct ConnectorConfig {
  std::string id;
  std::string kind;   // the registry's key
  std::string label;  // display name; the id stands in when empty
  std::string op_auth;
  std::string op_account;
  std::string bw_server;
  std::string connect_url;
  std::string keepass_file;
  std::string keepass_key_file;
  static constexpr auto kJsonFields = std::make_tuple(
      json::Field("id", &ConnectorConfig::id), json::Field("kind", &ConnectorConfig::kind),
      json::Field("label", &ConnectorConfig::label), json::Field("opAuth", &ConnectorConfig::op_auth, json::kOmitEmpty),
      json::Field("opAccount", &ConnectorConfig::op_account, json::kOmitEmpty),
      json::Field("bwServer", &ConnectorConfig::bw_server, json::kOmitEmpty),
      json::Field("connectURL", &ConnectorConfig::connect_url, json::kOmitEmpty),
      json::Field("keepassFile", &ConnectorConfig::keepass_file, json::kOmitEmpty),
      json::Field("keepassKeyFile", &ConnectorConfig::keepass_key_file, json::kOmitEmpty));
  friend bool operator==(const ConnectorConfig&, const ConnectorConfig&) = default;
};

// The stored configuration.
struct Config {
  std::vector<ConnectorConfig> connectors;
  std::vector<Rule> rules;
  int64_t poll_seconds = 0;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("connectors", &Config::connectors), json::Field("rules", &Config::rules),
                      json::Field("pollSeconds", &Config::poll_seconds, json::kOmitEmpty));
  friend bool operator==(const Config&, const Config&) = default;
};

// ---- derived keys ---------------------------------------------------------

// Metadata flags (the connector capability Meta): which item metadata a key covers.
inline constexpr uint8_t kMetaFavorite = 1;
inline constexpr uint8_t kMetaTags = 2;

// A custom field left behind by another copying tool: its name, trimmed and lower-cased,
// begins with "_1p_". Such fields take no part in content identity, are never copied to the
// other side, and stay on the side that has them.
bool IsForeignField(const Field& f);
bool IsForeignFieldName(std::string_view name);
// The fields that are not foreign, and only the foreign ones, each in their order.
std::vector<Field> SyncedFields(const std::vector<Field>& fields);
std::vector<Field> ForeignFields(const std::vector<Field>& fields);

// Tags trimmed, blank ones dropped, sorted by byte value, duplicates removed. Case is kept.
std::vector<std::string> NormTags(const std::vector<std::string>& tags);

// "m", the flags in decimal, ":". A key made under one flag setting never equals one made
// under another.
std::string MetaPrefix(uint8_t meta_flags);

// The normalised key of a one-time-password setting: "secret|algorithm|digits|period".
std::string TOTPKey(std::string_view totp);

}  // namespace vn::pw::model
