// Between `bw`'s JSON items ("ciphers") and the engine's items, both ways. Pure functions.
//
// Reading is lenient: member names match in any letter case, numbers may come as floating
// point, and a member of an unexpected type reads as absent. Writing edits `bw`'s own JSON
// object in place (applyItem), so every member the engine's model does not carry stays exactly
// as `bw` sent it, at the top level and inside "login".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"
#include "pw/model/item.h"

namespace vn::pw::bitwarden {

// `bw` item types.
inline constexpr int kTypeLogin = 1;
inline constexpr int kTypeNote = 2;
inline constexpr int kTypeCard = 3;
inline constexpr int kTypeIdentity = 4;
inline constexpr int kTypeSSHKey = 5;
// Custom field types.
inline constexpr int kFieldText = 0;
inline constexpr int kFieldHidden = 1;
inline constexpr int kFieldBoolean = 2;
inline constexpr int kFieldLinked = 3;

// The custom field that holds an item's tags (Bitwarden has none of its own).
inline constexpr std::string_view kTagsField = "1Password tags";

struct CipherField {
  std::string name, value;
  int type = kFieldText;
};

// What the connector reads of one `bw` item.
struct Cipher {
  std::string id;
  std::string organization_id;
  std::vector<std::string> collection_ids;
  int type = 0;
  std::string name, notes;
  bool favorite = false;
  bool has_login = false;
  std::string username, password, totp;
  std::vector<std::string> uris;  // present and non-empty ones, in order
  size_t passkeys = 0;            // login.fido2Credentials entries
  std::vector<CipherField> fields;
  size_t attachments = 0;
  json::Value card, identity, ssh_key;  // objects, or null
  std::string revision_date, deleted_date, archived_date;

  bool Deleted() const { return !deleted_date.empty(); }
  bool Archived() const { return !archived_date.empty(); }
  bool HasPasskey() const { return passkeys > 0; }
  bool HasLinkedField() const;
  // "personal": no organisation; otherwise the container is one of the collections.
  bool InContainer(std::string_view container) const;
};

// The array of a `bw list` answer ({"object":"list","data":[...]}; a bare array is read too).
Result<json::Value> ListData(std::string_view answer);
// One item answer; "bitwarden <op>: unexpected output" when it isn't one with an id.
Result<Cipher> DecodeCipher(std::string_view answer, std::string_view op);

// Reads one item object leniently; anything but an object reads as an empty cipher.
Cipher ReadCipher(const json::Value& v);

model::Item ToItem(const Cipher& c, std::string_view connector_id, std::string_view container);

// Section and name of a custom field's name ("Section: name").
std::pair<std::string, std::string> SplitFieldName(std::string_view name);
// A one-time password as an otpauth address: one given already passes through (trimmed); a bare
// secret is normalised and put in an address labelled with the item's name.
std::string ToOTPAuth(std::string_view totp, std::string_view name);
std::string FormatTags(const std::vector<std::string>& tags);
std::vector<std::string> ParseTags(std::string_view text);

// The JSON object of a new `bw` item of the given type, in the organisation's collection when
// an organisation is given.
json::Value NewCipherMap(int type, std::string_view organization_id, std::string_view collection_id);
// Writes the item's content into a `bw` item object, keeping every member it doesn't own.
void ApplyItem(json::Value& object, const model::Item& item);

}  // namespace vn::pw::bitwarden
