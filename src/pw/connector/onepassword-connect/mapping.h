// The item mapping (onepassword/mapping.h) for a Connect server's item JSON: the Connect twin's
// literals and record access, and the operations the Connect connector calls.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/random.h"
#include "pw/connector/onepassword-connect/records.h"
#include "pw/connector/onepassword/mapping.h"
#include "pw/model/item.h"

namespace vn::pw::opconnect {

using onepassword::ReadOnly;
using onepassword::Role;

// A concealed field whose value is an "otpauth://" address and whose id does not begin with
// "TOTP_": a one-time password stored in the wrong form.
bool MisstoredOTP(const Field& f);

// The compile-time description of Connect's records that the shared mapping templates take as
// their type argument. It has only types, constants and static functions, and no state. The
// templates reach items, fields, sections and websites through these names, so renaming or
// dropping one breaks their instantiation in mapping.cpp. Predicates recognise fields a server
// sent, templates build the fields for new ones, and the two must agree: a field built here has to
// be recognised when it is read back.
struct ConnectTwin {
  using Item = opconnect::Item;
  using Field = opconnect::Field;
  using Section = opconnect::Section;
  using Website = ItemURL;
  using NewItem = opconnect::Item;

  static constexpr std::string_view kName = "1password-connect";
  // Two categories share the login type, and the flag is true on exactly one row of each model
  // type: LOGIN has it, PASSWORD does not. DOCUMENT has no row.
  static constexpr onepassword::CategoryRow kCategories[] = {
      {model::kTypeLogin, kCategoryLogin, true},       {model::kTypeLogin, kCategoryPassword, false},
      {model::kTypeNote, kCategorySecureNote, true},   {model::kTypeCard, kCategoryCreditCard, true},
      {model::kTypeIdentity, kCategoryIdentity, true}, {model::kTypeSSHKey, kCategorySSHKey, true},
  };
  static constexpr std::string_view kLogin = kCategoryLogin;
  static constexpr std::string_view kPassword = kCategoryPassword;
  static constexpr std::string_view kText = kFieldString;
  static constexpr std::string_view kConcealed = kFieldConcealed;
  static constexpr std::string_view kOTP = kFieldOTP;
  // Wider than kConcealed: one-time passwords and card numbers are secret too, although their type
  // is not CONCEALED.
  static constexpr std::string_view kConcealedTypes[] = {kFieldOTP, kFieldConcealed, kFieldCreditCardNumber};
  static constexpr bool kNotesField = true;
  // Must stay the same prefix that MisstoredOTP tests and that the id in OTPTemplate begins with.
  static constexpr std::string_view kOTPIDPrefix = "TOTP_";

  // The accessors for lists come in pairs: the const one for reading, the other for changing the
  // item in place. Both return references into the item, so they last no longer than it does.
  static const std::vector<Field>& Fields(const Item& i) { return i.fields; }
  static std::vector<Field>& Fields(Item& i) { return i.fields; }
  static const std::vector<Section>& Sections(const Item& i) { return i.sections; }
  static std::vector<Section>& Sections(Item& i) { return i.sections; }
  static const std::vector<ItemURL>& Websites(const Item& i) { return i.urls; }
  static std::vector<ItemURL>& Websites(Item& i) { return i.urls; }
  // The text accessors return views of the record's own strings; assigning to that member or
  // destroying the record leaves the view dangling.
  static std::string_view Category(const Item& i) { return i.category; }
  static std::string_view ID(const Item& i) { return i.id; }
  static std::string_view VaultID(const Item& i) { return i.vault.id; }
  static std::string_view Title(const Item& i) { return i.title; }
  static const std::vector<std::string>& Tags(const Item& i) { return i.tags; }
  // No Connect item is refused as a whole; what cannot be carried is found field by field in
  // IsUnsupportedField.
  static bool ItemUnsupported(const Item&) { return false; }

  static std::string_view FieldID(const Field& f) { return f.id; }
  static std::string_view FieldName(const Field& f) { return f.label; }
  // An absent section and a section with an empty id both read as "".
  static std::string_view FieldSection(const Field& f) { return f.section ? std::string_view(f.section->id) : ""; }
  static std::string_view FieldType(const Field& f) { return f.type; }
  static std::string_view FieldValue(const Field& f) { return f.value; }
  static void SetValue(Field& f, std::string v) { f.value = std::move(v); }
  // Changes the type alone. A field turned into a one-time password also needs SetID with a
  // "TOTP_" id, since a server returns it concealed otherwise and MisstoredOTP then matches it
  // again.
  static void SetType(Field& f, std::string_view t) { f.type = std::string(t); }
  static void SetID(Field& f, std::string id) { f.id = std::move(id); }
  static Field MakeField(std::string id, std::string_view name, std::string section, std::string_view type,
                         std::string value) {
    Field f;
    f.id = std::move(id);
    f.label = std::string(name);
    // An empty section id leaves the member absent, so the encoded field has no "section" at all
    // rather than one with an empty id.
    if (!section.empty()) f.section = Ref{std::move(section)};
    f.type = std::string(type);
    f.value = std::move(value);
    return f;
  }

  // A passkey field says so in its id, label or type.
  static bool IsPasskeyField(const Field& f) {
    // Looks at three members because any one of them may carry the word; the value is not
    // examined.
    return onepassword::ContainsFold(f.id, "passkey") || onepassword::ContainsFold(f.label, "passkey") ||
           onepassword::ContainsFold(f.type, "passkey");
  }
  static bool IsUnsupportedField(const Field& f) { return !KnownFieldType(f.type); }
  // Either sign is enough: a field with id "username" and no purpose matches, and so does one with
  // another id and purpose USERNAME.
  static bool IsUsernameField(const Field& f) { return f.purpose == kPurposeUsername || f.id == "username"; }
  static bool IsPasswordField(const Field& f) { return f.purpose == kPurposePassword || f.id == "password"; }
  // Goes by purpose alone, unlike the two above, so an id of "notesPlain" without the purpose is
  // not taken for the notes.
  static bool IsNotesField(const Field& f) { return f.purpose == kPurposeNotes; }
  static bool IsMisstoredOTP(const Field& f) { return MisstoredOTP(f); }

  // The three templates with a purpose set it after MakeField, which has no parameter for it. They
  // pass an empty section, so these fields belong to none.
  static Field UsernameTemplate(std::string v) {
    Field f = MakeField("username", "username", "", kText, std::move(v));
    f.purpose = std::string(kPurposeUsername);
    return f;
  }
  static Field PasswordTemplate(std::string v) {
    Field f = MakeField("password", "password", "", kConcealed, std::move(v));
    f.purpose = std::string(kPurposePassword);
    return f;
  }
  // The purpose is essential here, as IsNotesField has no id to fall back on.
  static Field NotesTemplate(std::string v) {
    Field f = MakeField("notesPlain", "notesPlain", "", kText, std::move(v));
    f.purpose = std::string(kPurposeNotes);
    return f;
  }
  // Sets no purpose; the field is told by its OTP type and its "TOTP_" id. The id is fixed, so two
  // fields built here for one item would share it.
  static Field OTPTemplate(std::string section, std::string v) {
    return MakeField("TOTP_onetimepassword", "one-time password", std::move(section), kOTP, std::move(v));
  }

  static std::string_view SectionID(const Section& s) { return s.id; }
  static std::string_view SectionName(const Section& s) { return s.label; }
  // A section with the id "add more" is matched by an empty section name, whatever its own label
  // says.
  static bool MatchesEmptyName(const Section& s) { return s.id == "add more"; }
  static Section MakeSection(std::string id, std::string_view name) {
    Section s;
    s.id = std::move(id);
    s.label = std::string(name);
    return s;
  }

  static std::string_view URL(const ItemURL& u) { return u.href; }
  static ItemURL NewWebsite(std::string url, bool primary) {
    ItemURL u;
    u.href = std::move(url);
    u.label = "website";
    u.primary = primary;
    return u;
  }

  static void ReadItem(const Item& i, model::Item& m);
  static void WriteItem(Item& out, const model::Item& m);
  static NewItem StartNew(std::string_view vault, std::string_view category, const model::Item& m);
};

// The operations of the mapping on Connect items (see onepassword/mapping.h). Ids of new fields
// and sections come from rng.
std::vector<Role> Classify(const Item& item);
bool IsPasskeyField(const Field& f);
ReadOnly ReadOnlyFlags(const Item& item);
model::Item ToModel(std::string_view connector, const Item& item);
Result<Item> NewItem(std::string_view vault, const model::Item& m, RandomSource& rng = SystemRandom());
// Leaves cur untouched and returns the updated item as a new value.
Item ApplyUpdate(const Item& cur, const model::Item& m, RandomSource& rng = SystemRandom());
// The model type of a Connect category.
std::string_view TypeOfCategory(std::string_view category);

}  // namespace vn::pw::opconnect
