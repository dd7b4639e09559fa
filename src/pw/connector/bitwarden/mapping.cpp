/*
 * Translates between the JSON objects `bw` prints and the engine's model::Item. On the way in,
 * ListData or DecodeCipher parses an answer, ReadCipher copies the members it knows into a flat
 * Cipher, and ToItem turns that into an item. On the way out, ApplyItem writes an item into a JSON
 * object, such as a blank one from NewCipherMap. Both directions must agree on the conventions
 * they share: "Section: name" field names, the tags field and the address form of one-time
 * passwords. No state is kept between calls.
 */
#include "pw/connector/bitwarden/mapping.h"

#include <cmath>
#include <map>

#include "pw/connector/bitwarden/runner.h"
#include "pw/model/bitwarden.h"
#include "pw/model/text.h"
#include "pw/model/url.h"

namespace vn::pw::bitwarden {

namespace {

using TableRow = model::BitwardenSubField;

std::string Text(const json::Value* v) { return v && v->is_string() ? v->AsString() : std::string(); }

// A number read by value (1, 1.0 and 1e0 alike); anything else, or a fraction, reads as `none`.
int Int(const json::Value* v, int none) {
  // A NaN fails the floor test and an infinity the 1e9 limit, so the cast below sees only whole
  // numbers that fit an int: 3.0 gives 3, 3.5 gives `none`.
  if (!v || !v->is_number()) return none;
  auto d = v->AsDouble();
  if (!d || std::floor(*d) != *d || std::fabs(*d) > 1e9) return none;
  return static_cast<int>(*d);
}

// With want - 1 as the fallback, an absent, fractional or non-numeric value can't compare equal,
// whatever want is.
bool NumberIs(const json::Value* v, int want) { return v && Int(v, want - 1) == want; }

// Sets the member that a lenient lookup finds, or adds it.
void SetMember(json::Value& obj, std::string_view key, json::Value v) {
  // An existing "Name" is overwritten in place instead of being joined by a second member "name".
  if (json::Value* m = obj.Find(key))
    *m = std::move(v);
  else
    obj.Set(key, std::move(v));
}

// Empty text is written as null, the value NewCipherMap gives to notes that aren't set.
json::Value TextOrNull(const std::string& s) { return s.empty() ? json::Value() : json::Value(s); }

std::string_view AsciiTrimmed(std::string_view s) { return model::TrimSpace(s); }

}  // namespace

bool Cipher::HasLinkedField() const {
  for (const CipherField& f : fields)
    if (f.type == kFieldLinked) return true;
  return false;
}

bool Cipher::InContainer(std::string_view container) const {
  // The organisation alone decides "personal", so an organisation's item without collections is in
  // no container at all.
  if (container == "personal") return organization_id.empty();
  for (const std::string& c : collection_ids)
    if (c == container) return true;
  return false;
}

Cipher ReadCipher(const json::Value& v) {
  Cipher c;
  // The empty id of this result is what makes DecodeCipher refuse it.
  if (!v.is_object()) return c;
  c.id = Text(v.Find("id"));
  c.organization_id = Text(v.Find("organizationId"));
  if (const json::Value* ids = v.Find("collectionIds")) {
    for (const json::Value& id : ids->items())
      if (id.is_string()) c.collection_ids.push_back(id.AsString());
  }
  // A missing item type reads as 0, a missing field type below as -1: 0 is no item type here, but
  // it is the text field type.
  c.type = Int(v.Find("type"), 0);
  c.name = Text(v.Find("name"));
  c.notes = Text(v.Find("notes"));
  if (const json::Value* f = v.Find("favorite")) c.favorite = f->AsBool();
  if (const json::Value* login = v.Find("login"); login && login->is_object()) {
    c.has_login = true;
    c.username = Text(login->Find("username"));
    c.password = Text(login->Find("password"));
    c.totp = Text(login->Find("totp"));
    if (const json::Value* uris = login->Find("uris")) {
      for (const json::Value& u : uris->items()) {
        std::string uri = Text(u.Find("uri"));
        if (!uri.empty()) c.uris.push_back(std::move(uri));
      }
    }
    // Passkeys are counted, not copied; ToItem needs just the fact that there are some.
    if (const json::Value* fido = login->Find("fido2Credentials")) c.passkeys = fido->items().size();
  }
  if (const json::Value* fields = v.Find("fields")) {
    for (const json::Value& f : fields->items()) {
      if (!f.is_object()) continue;
      c.fields.push_back(CipherField{Text(f.Find("name")), Text(f.Find("value")), Int(f.Find("type"), -1)});
    }
  }
  if (const json::Value* a = v.Find("attachments")) c.attachments = a->items().size();
  for (auto [key, into] :
       {std::pair{"card", &c.card}, std::pair{"identity", &c.identity}, std::pair{"sshKey", &c.ssh_key}}) {
    if (const json::Value* o = v.Find(key); o && o->is_object()) *into = *o;
  }
  c.revision_date = Text(v.Find("revisionDate"));
  c.deleted_date = Text(v.Find("deletedDate"));
  c.archived_date = Text(v.Find("archivedDate"));
  return c;
}

Result<json::Value> ListData(std::string_view answer) {
  VN_TRY(json::Value v, json::Parse(answer));
  if (v.is_object()) {
    // The array lives inside v, so it is moved out to a value of its own before v is overwritten.
    // An object without "data" stays an object and fails the array test below.
    if (json::Value* data = v.Find("data"); data && !data->is_null()) {
      json::Value inner = std::move(*data);
      v = std::move(inner);
    }
  }
  if (!v.is_array()) return Unexpected(json::ErrType);
  return v;
}

Result<Cipher> DecodeCipher(std::string_view answer, std::string_view op) {
  // JSON that parses but has no id is a failure too. The error names the operation and leaves out
  // the answer, which may hold vault data.
  if (auto v = json::Parse(answer)) {
    Cipher c = ReadCipher(*v);
    if (!c.id.empty()) return c;
  }
  return Unexpected(Errorf("bitwarden %s: unexpected output", op));
}

std::pair<std::string, std::string> SplitFieldName(std::string_view name) {
  size_t at = name.find(": ");
  // The split is at the first separator: "Work: Mail: PIN" gives "Work" and "Mail: PIN", which
  // ApplyItem joins back to the same text. A name that starts with the separator is kept whole,
  // without a section.
  if (at == std::string_view::npos || at == 0) return {std::string(), std::string(name)};
  return {std::string(name.substr(0, at)), std::string(name.substr(at + 2))};
}

std::string ToOTPAuth(std::string_view totp, std::string_view name) {
  std::string_view t = model::TrimSpace(totp);
  // Empty text stays empty, so an item without a one-time password gets no address; anything with
  // a scheme is taken as an address already.
  if (t.empty() || t.find("://") != std::string_view::npos) return std::string(t);
  std::string secret;
  // Spaces, dashes, letter case and trailing padding don't count: "jbsw y3dp==" becomes
  // "JBSWY3DP". ApplyItem relies on this being the same on each call when it compares addresses.
  for (char ch : t)
    if (ch != ' ' && ch != '-') secret += ch;
  secret = model::ToUpper(secret);
  while (!secret.empty() && secret.back() == '=') secret.pop_back();
  return "otpauth://totp/" + model::EscapePathSegment(name.empty() ? std::string_view("Bitwarden") : name) +
         "?secret=" + model::EscapeQueryComponent(secret);
}

std::string FormatTags(const std::vector<std::string>& tags) {
  std::vector<std::string> norm = model::NormTags(tags);
  // With several tags, a comma inside one of them switches the separator to a newline. Tags "a,b"
  // and "c" are then joined by a newline, and ParseTags splits there and leaves the comma alone.
  bool comma = false;
  for (const auto& t : norm) comma = comma || t.find(',') != std::string::npos;
  std::string out;
  for (const auto& t : norm) {
    if (!out.empty()) out += comma ? "\n" : ", ";
    out += t;
  }
  return out;
}

std::vector<std::string> ParseTags(std::string_view text) {
  const char sep = text.find('\n') != std::string_view::npos ? '\n' : ',';
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t at = text.find(sep, start);
    // After the last separator `at` is npos and the rest of the text is taken, so the final part
    // isn't lost; empty text gives one empty part, which goes to NormTags.
    parts.emplace_back(text.substr(start, at == std::string_view::npos ? at : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return model::NormTags(parts);
}

model::Item ToItem(const Cipher& c, std::string_view connector_id, std::string_view container) {
  model::Item it;
  it.ref = model::ItemRef{std::string(connector_id), std::string(container), c.id};
  it.title = c.name;
  it.notes = c.notes;
  it.favorite = c.favorite;
  it.has_attachments = c.attachments > 0;
  it.has_passkey = c.HasPasskey();
  // The revision date serves as the version exactly as sent, even if it can't be parsed; only
  // `modified` depends on parsing.
  it.version = c.revision_date;
  if (auto t = ParseRFC3339(c.revision_date)) it.modified = *t;
  // Card, identity and SSH key items set these together. For the other types rows stays 0, so the
  // loop over the table never touches the null pointers.
  const TableRow* table = nullptr;
  size_t rows = 0;
  const json::Value* members = nullptr;
  std::string_view section;
  switch (c.type) {
    case kTypeLogin:
      it.type = model::kTypeLogin;
      break;
    case kTypeNote:
      it.type = model::kTypeNote;
      break;
    case kTypeCard:
      it.type = model::kTypeCard;
      table = model::kBitwardenCardFields, rows = std::size(model::kBitwardenCardFields), members = &c.card,
      section = "Card";
      break;
    case kTypeIdentity:
      it.type = model::kTypeIdentity;
      table = model::kBitwardenIdentityFields, rows = std::size(model::kBitwardenIdentityFields), members = &c.identity,
      section = "Identity";
      break;
    case kTypeSSHKey:
      it.type = model::kTypeSSHKey;
      table = model::kBitwardenSSHKeyFields, rows = std::size(model::kBitwardenSSHKeyFields), members = &c.ssh_key,
      section = "SSH key";
      break;
    default:
      it.type = model::kTypeOther;
      break;
  }
  // The flagged types can be read here, but ApplyItem has no step that writes "card", "identity"
  // or "sshKey" members.
  it.unsupported = c.type != kTypeLogin && c.type != kTypeNote;
  for (size_t i = 0; i < rows; i++) {
    std::string value = Text(members->Find(table[i].member));
    if (!value.empty())
      it.fields.push_back(model::Field{std::string(table[i].name), value, table[i].concealed, std::string(section)});
  }
  if (c.has_login) {
    it.username = c.username;
    it.password = c.password;
    it.totp = ToOTPAuth(c.totp, c.name);
    it.urls = c.uris;
  }
  for (const CipherField& f : c.fields) {
    // Once tags have been read, a further field of this name is kept as an ordinary field, and so
    // is a hidden one.
    if (f.type == kFieldText && f.name == kTagsField && it.tags.empty()) {
      it.tags = ParseTags(f.value);
      continue;
    }
    // model::Field can't express a link to another field, so the field is left out and the item is
    // marked instead.
    if (f.type == kFieldLinked) {
      it.unsupported = true;
      continue;
    }
    auto [sec, name] = SplitFieldName(f.name);
    model::Field out{name, f.value, f.type == kFieldHidden, sec};
    // Any value but "true", in whatever letter case, becomes "false", an empty one included.
    // ApplyItem keeps a field boolean for exactly these two words.
    if (f.type == kFieldBoolean) out.value = EqualFoldASCII(AsciiTrimmed(f.value), "true") ? "true" : "false";
    it.fields.push_back(std::move(out));
  }
  return it;
}

json::Value NewCipherMap(int type, std::string_view organization_id, std::string_view collection_id) {
  json::Value o = json::Value::Object();
  // Without an organisation the item belongs to the personal vault, and collection_id is ignored.
  if (organization_id.empty()) {
    o.Set("organizationId", nullptr);
    o.Set("collectionIds", nullptr);
  } else {
    o.Set("organizationId", organization_id);
    o.Set("collectionIds", json::Value::Array({json::Value(collection_id)}));
  }
  o.Set("folderId", nullptr);
  o.Set("type", type);
  o.Set("name", "");
  o.Set("notes", nullptr);
  o.Set("favorite", false);
  o.Set("fields", json::Value::Array());
  // This is null even for a login; ApplyItem puts the object in when it finds the login type, so
  // the map has to pass through it to be complete.
  o.Set("login", nullptr);
  if (type == kTypeNote) {
    json::Value note = json::Value::Object();
    note.Set("type", 0);
    o.Set("secureNote", std::move(note));
  } else {
    o.Set("secureNote", nullptr);
  }
  o.Set("card", nullptr);
  o.Set("identity", nullptr);
  o.Set("reprompt", 0);
  return o;
}

void ApplyItem(json::Value& object, const model::Item& item) {
  // Taken before the name is overwritten: the address ToItem built from a stored secret is
  // labelled with the old name.
  const std::string old_name = Text(object.Find("name"));
  SetMember(object, "name", item.title);
  SetMember(object, "notes", TextOrNull(item.notes));
  SetMember(object, "favorite", item.favorite);

  // For other types the item's username, password, one-time password and addresses are not
  // written.
  if (NumberIs(object.Find("type"), kTypeLogin)) {
    json::Value login = json::Value::Object();
    // The work is done on a copy of the stored login, so members not set below, such as
    // "fido2Credentials", are carried over.
    if (const json::Value* l = object.Find("login"); l && l->is_object()) login = *l;
    SetMember(login, "username", TextOrNull(item.username));
    SetMember(login, "password", TextOrNull(item.password));
    if (item.totp.empty()) {
      SetMember(login, "totp", json::Value());
    } else {
      // A secret stored in Bitwarden's own form stays when the item's address says the same.
      const std::string stored = Text(login.Find("totp"));
      // ToItem turned a stored "abcd efgh" into an address with the secret ABCDEFGH, so comparing
      // the plain texts would report a change every time. Both names are tried because the address
      // may carry the old label or the new one after a rename.
      if (ToOTPAuth(stored, old_name) != item.totp && ToOTPAuth(stored, item.title) != item.totp)
        SetMember(login, "totp", item.totp);
    }
    // These pointers lead into login's present list, which must stay untouched until the new one
    // is built. A URL that is still there keeps its whole stored entry, "match" included; a new
    // one gets a null match. If a URI is stored twice, the later entry is used.
    std::map<std::string, const json::Value*> by_uri;
    if (const json::Value* uris = login.Find("uris")) {
      for (const json::Value& u : uris->items()) {
        if (const json::Value* s = u.Find("uri"); u.is_object() && s && s->is_string()) by_uri[s->AsString()] = &u;
      }
    }
    json::Value uris = json::Value::Array();
    for (const std::string& url : item.urls) {
      if (auto it = by_uri.find(url); it != by_uri.end()) {
        uris.Push(*it->second);
      } else {
        json::Value u = json::Value::Object();
        u.Set("match", nullptr);
        u.Set("uri", url);
        uris.Push(std::move(u));
      }
    }
    SetMember(login, "uris", std::move(uris));
    SetMember(object, "login", std::move(login));
  }

  // Collected before the list is replaced, because model::Field knows only whether a value is
  // concealed, not that it was boolean.
  std::map<std::string, int> stored_types;
  if (const json::Value* fields = object.Find("fields")) {
    for (const json::Value& f : fields->items()) {
      if (const json::Value* n = f.Find("name"); f.is_object() && n && n->is_string())
        stored_types[n->AsString()] = Int(f.Find("type"), -1);
    }
  }
  json::Value fields = json::Value::Array();
  auto add = [&fields](const std::string& name, const std::string& value, int type) {
    json::Value f = json::Value::Object();
    f.Set("linkedId", nullptr);
    f.Set("name", name);
    f.Set("value", TextOrNull(value));
    f.Set("type", type);
    fields.Push(std::move(f));
  };
  for (const model::Field& f : item.fields) {
    const std::string full = f.section.empty() ? f.name : f.section + ": " + f.name;
    int type = kFieldText;
    // Concealed wins over the stored type. A stored boolean remains one while its value is "true"
    // or "false"; changed to "maybe", it is written as text.
    if (f.concealed) {
      type = kFieldHidden;
    } else if (auto it = stored_types.find(full);
               it != stored_types.end() && it->second == kFieldBoolean && (f.value == "true" || f.value == "false")) {
      type = kFieldBoolean;
    }
    add(full, f.value, type);
  }
  // Written as a text field because ToItem looks for tags in text fields only. Without tags no
  // field is added, and since the list is rebuilt, an old tags field disappears.
  if (std::string tags = FormatTags(item.tags); !tags.empty()) add(std::string(kTagsField), tags, kFieldText);
  SetMember(object, "fields", std::move(fields));
}

}  // namespace vn::pw::bitwarden
