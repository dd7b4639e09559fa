// The item mapping (mapping.h) for the client SDK's item record: the SDK twin's literals and
// record access, and the operations the SDK connector calls.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/random.h"
#include "pw/connector/onepassword/mapping.h"
#include "pw/connector/onepassword/sdk.h"
#include "pw/model/item.h"

namespace vn::pw::onepassword {

// Holds no state: everything is static, and the templates of mapping.h take the struct as their
// parameter. What differs between record layouts belongs here, under the names those templates
// use.
struct SDKTwin {
  using Item = sdk::Item;
  using Field = sdk::ItemField;
  using Section = sdk::ItemSection;
  using Website = sdk::Website;
  using NewItem = sdk::ItemCreateParams;

  static constexpr std::string_view kName = "1password";
  // Two SDK categories map to kTypeLogin, Login and Password, and only the Login row carries true.
  // Each model type has exactly one row with true, so the flag tells apart rows that share a type.
  static constexpr CategoryRow kCategories[] = {
      {model::kTypeLogin, sdk::kCategoryLogin, true},       {model::kTypeLogin, sdk::kCategoryPassword, false},
      {model::kTypeNote, sdk::kCategorySecureNote, true},   {model::kTypeCard, sdk::kCategoryCreditCard, true},
      {model::kTypeIdentity, sdk::kCategoryIdentity, true}, {model::kTypeSSHKey, sdk::kCategorySshKey, true},
  };
  static constexpr std::string_view kLogin = sdk::kCategoryLogin;
  static constexpr std::string_view kPassword = sdk::kCategoryPassword;
  static constexpr std::string_view kText = sdk::kFieldText;
  static constexpr std::string_view kConcealed = sdk::kFieldConcealed;
  static constexpr std::string_view kOTP = sdk::kFieldTotp;
  // One-time passwords, SSH keys and card numbers have field types of their own, so a test for
  // kConcealed alone would miss them.
  static constexpr std::string_view kConcealedTypes[] = {sdk::kFieldTotp, sdk::kFieldSshKey, sdk::kFieldConcealed,
                                                         sdk::kFieldCreditCardNumber};
  // Notes are a member of the item here, not one of its fields. ReadItem, WriteItem and StartNew
  // carry them, and IsNotesField answers false for every field to match.
  static constexpr bool kNotesField = false;
  static constexpr std::string_view kOTPIDPrefix = "";

  static const std::vector<Field>& Fields(const Item& i) { return i.fields; }
  // The non-const overloads return the item's own vector, so changes land in the item directly.
  // Having them for both Item and NewItem lets the same template code fill an update and a
  // creation.
  static std::vector<Field>& Fields(Item& i) { return i.fields; }
  static std::vector<Field>& Fields(NewItem& i) { return i.fields; }
  static const std::vector<Section>& Sections(const Item& i) { return i.sections; }
  static std::vector<Section>& Sections(Item& i) { return i.sections; }
  static std::vector<Section>& Sections(NewItem& i) { return i.sections; }
  static const std::vector<Website>& Websites(const Item& i) { return i.websites; }
  static std::vector<Website>& Websites(Item& i) { return i.websites; }
  static std::vector<Website>& Websites(NewItem& i) { return i.websites; }
  // The views returned here and by the field accessors below borrow the record's strings: they
  // must not outlive the record or be used after that string changes.
  static std::string_view Category(const Item& i) { return i.category; }
  static std::string_view ID(const Item& i) { return i.id; }
  static std::string_view VaultID(const Item& i) { return i.vault_id; }
  static std::string_view Title(const Item& i) { return i.title; }
  static const std::vector<std::string>& Tags(const Item& i) { return i.tags; }
  static bool ItemUnsupported(const Item& i) { return i.category == sdk::kCategoryUnsupported; }

  static std::string_view FieldID(const Field& f) { return f.id; }
  static std::string_view FieldName(const Field& f) { return f.title; }
  // A field outside any section has no section_id and reads as an empty view, the counterpart of
  // what MakeField does with an empty section.
  static std::string_view FieldSection(const Field& f) { return f.section_id ? *f.section_id : std::string_view(); }
  static std::string_view FieldType(const Field& f) { return f.field_type; }
  static std::string_view FieldValue(const Field& f) { return f.value; }
  static void SetValue(Field& f, std::string v) { f.value = std::move(v); }
  static void SetType(Field& f, std::string_view t) { f.field_type = std::string(t); }
  static void SetID(Field& f, std::string id) { f.id = std::move(id); }
  static Field MakeField(std::string id, std::string_view name, std::string section, std::string_view type,
                         std::string value) {
    Field f;
    f.id = std::move(id);
    f.title = std::string(name);
    // An empty section leaves section_id unset, so the field belongs to no section instead of
    // pointing at one with an empty id.
    if (!section.empty()) f.section_id = std::move(section);
    f.field_type = std::string(type);
    f.value = std::move(value);
    return f;
  }

  // A passkey field says so in its id or title.
  static bool IsPasskeyField(const Field& f) {
    // The field's type isn't consulted: a text field titled "passkey" counts as well.
    return ContainsFold(f.id, "passkey") || ContainsFold(f.title, "passkey");
  }
  static bool IsUnsupportedField(const Field& f) { return f.field_type == sdk::kFieldUnsupported; }
  // The id "username" settles it whatever the type. A title match also needs a text or email type:
  // a concealed field with another id, titled "username", is not the username.
  static bool IsUsernameField(const Field& f) {
    return f.id == "username" ||
           (EqualFold(f.title, "username") && (f.field_type == sdk::kFieldText || f.field_type == sdk::kFieldEmail));
  }
  // Same scheme as the username, but a title match needs the concealed type, so a text field
  // titled "password" under another id stays an ordinary field.
  static bool IsPasswordField(const Field& f) {
    return f.id == "password" || (EqualFold(f.title, "password") && f.field_type == sdk::kFieldConcealed);
  }
  static bool IsNotesField(const Field&) { return false; }
  static bool IsMisstoredOTP(const Field&) { return false; }

  // The id is the one IsUsernameField accepts outright, so a field made here is recognised again
  // even if its title or type changes later. PasswordTemplate relies on IsPasswordField the same
  // way.
  static Field UsernameTemplate(std::string v) { return MakeField("username", "username", "", kText, std::move(v)); }
  static Field PasswordTemplate(std::string v) {
    return MakeField("password", "password", "", kConcealed, std::move(v));
  }
  // Drops its argument and returns a default field, in keeping with kNotesField being false; the
  // text itself is stored by WriteItem or StartNew.
  static Field NotesTemplate(std::string) { return {}; }
  // Takes a section, unlike the username and password templates, which always place their field
  // outside any section.
  static Field OTPTemplate(std::string section, std::string v) {
    return MakeField("onetimepassword", "one-time password", std::move(section), kOTP, std::move(v));
  }

  static std::string_view SectionID(const Section& s) { return s.id; }
  static std::string_view SectionName(const Section& s) { return s.title; }
  static bool MatchesEmptyName(const Section&) { return false; }
  static Section MakeSection(std::string id, std::string_view name) {
    return Section{std::move(id), std::string(name)};
  }

  static std::string_view URL(const Website& w) { return w.url; }
  // The primary flag has no effect: each site gets the same label and the same autofill setting.
  static Website NewWebsite(std::string url, bool /*primary*/) {
    return Website{std::move(url), "website", std::string(sdk::kAutofillAnywhere)};
  }

  // Sets the version, modification time, notes and attachment flag, and leaves the rest of m as it
  // was.
  static void ReadItem(const Item& i, model::Item& m);
  static void WriteItem(Item& out, const model::Item& m);
  // Fills category, vault, title, tags and any notes. Fields, sections and websites are left for
  // the caller to add through the NewItem overloads above.
  static NewItem StartNew(std::string_view vault, std::string_view category, const model::Item& m);
};

// The operations of the mapping on SDK items (see mapping.h). Ids of new fields and sections
// come from rng.
std::vector<Role> Classify(const sdk::Item& item);
bool IsPasskeyField(const sdk::ItemField& f);
ReadOnly ReadOnlyFlags(const sdk::Item& item);
model::Item ToModel(std::string_view connector, const sdk::Item& item);
Result<sdk::ItemCreateParams> CreateParams(std::string_view vault, const model::Item& m,
                                           RandomSource& rng = SystemRandom());
// The result is a separate item and cur stays unchanged, so a caller can still compare the two.
// Unlike CreateParams, it has no error to return.
sdk::Item ApplyUpdate(const sdk::Item& cur, const model::Item& m, RandomSource& rng = SystemRandom());
// The model type of an SDK category.
std::string_view TypeOfCategory(std::string_view category);

}  // namespace vn::pw::onepassword
