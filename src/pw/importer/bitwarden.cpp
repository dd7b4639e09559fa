// Bitwarden's exports: the CSV export, the unencrypted JSON export, and the custom fields that
// the two share.
#include <map>

#include "pw/importer/item.h"
#include "pw/importer/json_export.h"
#include "pw/importer/parsers.h"
#include "pw/model/bitwarden.h"
#include "pw/model/text.h"

namespace vn::pw::importer {

using model::Item;

// Drops a CR only where an LF follows it, so a lone CR is kept: "a\r\nb\rc" becomes "a\nb\rc".
// ParseBitwardenCSV can then cut its fields cell at '\n' without the CR of a CR LF pair ending up
// in a value.
std::string NormalizeCRLF(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

// Splits at the first ": " into section and field name: "Card: PIN: old" gives "Card" and "PIN:
// old". Without a separator, or with one at the very start, the section is empty and the whole
// name is kept, so ": x" stays ": x".
std::pair<std::string, std::string> SplitFieldName(std::string_view name) {
  size_t at = name.find(": ");
  if (at == std::string_view::npos || at == 0) return {std::string(), std::string(name)};
  return {std::string(name.substr(0, at)), std::string(name.substr(at + 2))};
}

// Both exports end here, so their sections and tags come out alike. The tags name is matched
// exactly, letter case included, and its value goes to the item's tags without leaving a field
// behind; any other name becomes one field.
void AddBitwardenField(Item& item, std::string_view name, std::string_view value, bool concealed) {
  // 1Password's tags, as Bitwarden's importer of 1Password files keeps them.
  if (name == "1Password tags") {
    for (std::string& tag : SplitTags(value)) item.tags.push_back(std::move(tag));
    return;
  }
  auto [section, field] = SplitFieldName(name);
  item.fields.push_back(
      {.name = std::move(field), .value = std::string(value), .concealed = concealed, .section = std::move(section)});
}

// A column the header lacks has position -1 and reads as an empty cell, so a missing column leaves
// its member empty rather than failing the import.
void ParseBitwardenCSV(Table& t, ParsedExport& res) {
  const int type = t.Column({"type"}), name = t.Column({"name"}), notes = t.Column({"notes"}),
            fav = t.Column({"favorite"}), uri = t.Column({"login_uri"}), user = t.Column({"login_username"}),
            pass = t.Column({"login_password"}), totp = t.Column({"login_totp"}), folder = t.Column({"folder"}),
            fields = t.Column({"fields"});
  while (t.Next()) {
    std::string kind = model::ToLower(model::TrimSpace(t.Cell(type)));
    // An empty type counts as a login, which also covers a file with no type column at all.
    const bool login = kind.empty() || kind == "login";
    if (!login && kind != "note") {
      res.skipped++;  // cards and identities are not in Bitwarden's CSV exports
      continue;
    }
    // Begun only after the type check, so a skipped row leaves no item behind.
    Item& it = res.Start();
    it.title = t.Cell(name);
    it.notes = t.Cell(notes);
    it.favorite = Truthy(t.Cell(fav));
    if (login) {
      it.type = model::kTypeLogin;
      it.urls = SplitURLs(t.Cell(uri));
      it.username = t.Cell(user);
      it.password = t.Cell(pass);
      it.totp = t.Cell(totp);
    } else {
      it.type = model::kTypeNote;
    }
    if (std::string tag = FolderTag(t.Cell(folder), "/"); !tag.empty()) it.tags.push_back(std::move(tag));
    // One field per line: "name: value", split at the last ": ".
    std::string lines = NormalizeCRLF(t.Cell(fields));
    // rest and line are views into lines, which therefore has to outlive the loop.
    std::string_view rest = lines;
    while (!rest.empty()) {
      size_t nl = rest.find('\n');
      std::string_view line = rest.substr(0, nl);
      // With no '\n' left, nl is npos: the line above took all that remained, and rest becomes
      // empty to end the loop.
      rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
      if (Blank(line)) continue;
      // The last separator ends the name, because the name may hold one of its own for the
      // section: "Card: PIN: 12" gives the name "Card: PIN" and the value "12", and SplitFieldName
      // then makes that section "Card", field "PIN".
      size_t at = line.rfind(": ");
      if (at == std::string_view::npos) {
        // Text without a separator is kept as the value of an unnamed field rather than dropped.
        AddBitwardenField(it, "", line, false);
      } else {
        AddBitwardenField(it, line.substr(0, at), line.substr(at + 2), false);
      }
    }
    res.Keep();
  }
}

// ---- Bitwarden's JSON export --------------------------------------------------------

namespace {

// A member that may hold an object of any members (null: none); any other JSON type makes the
// document malformed.
struct AnyObject {
  json::Value value;
  Error FromJson(const json::Value& v) {
    // Raised while the document is being decoded, so a card that is a string or an array fails the
    // whole export, not just its item.
    if (!v.is_object()) return Errorf("%w: not an object", json::ErrType);
    value = v;
    return {};
  }
};

struct BWFolder {
  std::string id;
  std::string name;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("id", &BWFolder::id), json::Field("name", &BWFolder::name));
};

struct BWURI {
  std::string uri;
  static constexpr auto kJsonFields = std::make_tuple(json::Field("uri", &BWURI::uri));
};

struct BWLogin {
  std::string username;
  std::string password;
  std::string totp;
  std::vector<BWURI> uris;
  std::vector<json::Value> fido2_credentials;  // only how many there are matters
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("username", &BWLogin::username), json::Field("password", &BWLogin::password),
                      json::Field("totp", &BWLogin::totp), json::Field("uris", &BWLogin::uris),
                      json::Field("fido2Credentials", &BWLogin::fido2_credentials));
};

struct BWField {
  std::string name;
  std::string value;
  int64_t type = 0;  // 0 text, 1 hidden, 2 boolean, 3 linked
  static constexpr auto kJsonFields = std::make_tuple(
      json::Field("name", &BWField::name), json::Field("value", &BWField::value), json::Field("type", &BWField::type));
};

struct BWItem {
  int64_t type = 0;  // 1 login, 2 secure note, 3 card, 4 identity, 5 SSH key
  std::string name;
  std::string notes;
  bool favorite = false;
  std::string folder_id;
  std::string revision_date;
  std::string deleted_date;
  std::string archived_date;
  // Optional, so a type 1 record without this member is told apart from one with empty members; it
  // still becomes a login, just with nothing filled in.
  std::optional<BWLogin> login;
  std::vector<BWField> fields;
  // Kept as undecoded objects; BWToItem reads only the one that matches the record's type, through
  // SubFields.
  AnyObject card, identity, ssh_key;
  static constexpr auto kJsonFields = std::make_tuple(
      json::Field("type", &BWItem::type), json::Field("name", &BWItem::name), json::Field("notes", &BWItem::notes),
      json::Field("favorite", &BWItem::favorite), json::Field("folderId", &BWItem::folder_id),
      json::Field("revisionDate", &BWItem::revision_date), json::Field("deletedDate", &BWItem::deleted_date),
      json::Field("archivedDate", &BWItem::archived_date), json::Field("login", &BWItem::login),
      json::Field("fields", &BWItem::fields), json::Field("card", &BWItem::card),
      json::Field("identity", &BWItem::identity), json::Field("sshKey", &BWItem::ssh_key));
};

struct BWExport {
  bool encrypted = false;
  bool password_protected = false;
  std::string enc_key_validation;
  json::Raw data;  // present at all (even null): the export is sealed with a password
  std::vector<BWFolder> folders;
  std::vector<BWItem> items;
  static constexpr auto kJsonFields = std::make_tuple(
      json::Field("encrypted", &BWExport::encrypted), json::Field("passwordProtected", &BWExport::password_protected),
      json::Field("encKeyValidation_DO_NOT_EDIT", &BWExport::enc_key_validation), json::Field("data", &BWExport::data),
      json::Field("folders", &BWExport::folders), json::Field("items", &BWExport::items));
};

using SubField = model::BitwardenSubField;
using model::kBitwardenCardFields;
using model::kBitwardenIdentityFields;
using model::kBitwardenSSHKeyFields;

// The fields of a card, identity or SSH key: the table's members, in table order, that hold
// non-empty text. The object's members are looked up by their exact names.
template <size_t N>
void SubFields(Item& it, const json::Value& obj, const SubField (&table)[N], std::string_view section) {
  for (const SubField& row : table) {
    const json::Value* v = obj.Find(row.member, /*case_sensitive=*/true);
    // Numbers, booleans and nulls are passed over along with empty strings, so no blank field is
    // added for a member that was left unfilled.
    if (v == nullptr || !v->is_string() || v->AsString().empty()) continue;
    it.fields.push_back({.name = std::string(row.name),
                         .value = v->AsString(),
                         .concealed = row.concealed,
                         .section = std::string(section)});
  }
}

// Turns one record into at most one item, counting it in res.skipped otherwise. Strings are moved
// out of rec, so the caller must not use the record afterwards. folders maps folder ids to names
// and must be complete before the first call.
void BWToItem(BWItem& rec, const std::map<std::string, std::string, std::less<>>& folders, ParsedExport& res) {
  if (!rec.deleted_date.empty() || !rec.archived_date.empty()) {
    res.skipped++;  // in the trash, or archived
    return;
  }
  std::string_view type;
  // Settled before res.Start, so an unknown type returns without an item to take back.
  switch (rec.type) {
    case 1:
      type = model::kTypeLogin;
      break;
    case 2:
      type = model::kTypeNote;
      break;
    case 3:
      type = model::kTypeCard;
      break;
    case 4:
      type = model::kTypeIdentity;
      break;
    case 5:
      type = model::kTypeSSHKey;
      break;
    default:
      res.skipped++;
      return;
  }
  Item& it = res.Start();
  it.type = std::string(type);
  it.title = std::move(rec.name);
  it.notes = std::move(rec.notes);
  it.favorite = rec.favorite;
  // A date that does not parse leaves modified as Start gave it; the record is still imported.
  if (auto t = ParseRFC3339(rec.revision_date)) it.modified = Time{t->unix_nanos, 0};
  switch (rec.type) {
    case 1:
      if (rec.login) {
        it.username = std::move(rec.login->username);
        it.password = std::move(rec.login->password);
        it.totp = std::move(rec.login->totp);
        // The passkey test below reads the password and TOTP from the item, not from rec.login,
        // whose strings have been moved out by then.
        for (BWURI& u : rec.login->uris) it.urls.push_back(std::move(u.uri));
        // A login that holds nothing but a passkey, which is not imported.
        if (!rec.login->fido2_credentials.empty() && it.password.empty() && it.totp.empty()) {
          // Takes back the item begun by Start. The reference it dangles from here on, so the
          // function has to return without touching it or calling Keep.
          res.items.pop_back();
          res.skipped++;
          return;
        }
      }
      break;
    case 3:
      SubFields(it, rec.card.value, kBitwardenCardFields, "Card");
      break;
    case 4:
      SubFields(it, rec.identity.value, kBitwardenIdentityFields, "Identity");
      break;
    case 5:
      SubFields(it, rec.ssh_key.value, kBitwardenSSHKeyFields, "SSH key");
      break;
    default:
      break;
  }
  // A folder id that is not in the map adds no tag, and the item is imported all the same.
  if (auto folder = folders.find(rec.folder_id); folder != folders.end()) {
    if (std::string tag = FolderTag(folder->second, "/"); !tag.empty()) it.tags.push_back(std::move(tag));
  }
  for (const BWField& f : rec.fields) {
    switch (f.type) {
      case 2:
        // Whatever is not "true" after trimming, in any letter case, becomes "false": " TRUE "
        // gives "true", while "1" and an empty value give "false".
        AddBitwardenField(it, f.name, EqualFoldASCII(model::TrimSpace(f.value), "true") ? "true" : "false", false);
        break;
      case 3:
        break;  // linked to another member of the item: nothing of its own
      // Takes text, hidden and any unknown type number. Only type 1 is concealed, so a field of
      // type 7 would be kept as plain text.
      default:
        AddBitwardenField(it, f.name, f.value, f.type == 1);
        break;
    }
  }
  res.Keep();
}

}  // namespace

// Works in stages, each with its own error: text that is not JSON is not recognised, JSON that
// does not decode is malformed, and a sealed export is reported as password protected. Items are
// converted only once all three have passed.
vn::Result<ParsedExport> ParseBitwardenJSON(std::string_view data) {
  if (!DetectJSON(data)) return Unexpected(ErrNotRecognised);
  auto doc = DecodeExport<BWExport>(data, kBitwardenJSON, ErrMalformedJSON);
  if (!doc) return Unexpected(doc.error());
  // Any one of the four marks is enough. The check comes before the items are looked at, so a
  // sealed export is refused instead of giving an empty or unreadable import.
  if (doc->encrypted || doc->password_protected || !doc->enc_key_validation.empty() || !doc->data.empty()) {
    return Unexpected(Errorf("%s: %w", kBitwardenJSON, ErrPasswordProtected));
  }
  std::map<std::string, std::string, std::less<>> folders;
  // When two folders share an id, the later name wins.
  for (BWFolder& f : doc->folders) folders.insert_or_assign(std::move(f.id), std::move(f.name));
  ParsedExport res = NewParsedExport(kBitwardenJSON);
  // An upper bound: each record yields one item or none.
  res.items.reserve(doc->items.size());
  for (BWItem& rec : doc->items) BWToItem(rec, folders, res);
  return res;
}

}  // namespace vn::pw::importer
