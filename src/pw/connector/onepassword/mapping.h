// The 1Password item mapping: between a 1Password item, in the shape one of the two 1Password
// connectors receives it (the client SDK's item record, or a Connect server's item JSON), and
// the engine's model item. It is written once here, as templates over a "twin": a traits struct
// that names the item shape's records, its literals (categories, field types, templates) and
// the few places where the shapes differ (see Twin below and sdk_mapping.h for the SDK's).
//
// One rule shapes it: an update never rebuilds a 1Password item from the model item. It starts
// from the item as 1Password last returned it and changes only what the model carries, so ids,
// sections, field types, files, passkeys and content the model cannot represent survive.
//
// All functions work on the values they are given and return new ones; nothing is kept between
// calls. ApplyUpdate never changes the item it starts from.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/random.h"
#include "pw/model/connector.h"
#include "pw/model/item.h"

namespace vn::pw::onepassword {

// What a field of a 1Password item stands for in the model, first match wins.
enum class Role : uint8_t { Custom, Username, Password, TOTP, Notes, Skip };

// Content of a stored item that keeps it from being written: a passkey, or something the
// mapping cannot carry.
struct ReadOnly {
  bool has_passkey = false;
  bool unsupported = false;
  bool Any() const { return has_passkey || unsupported; }
  friend bool operator==(const ReadOnly&, const ReadOnly&) = default;
};

// One row of the table between model types and categories: items of `category` read as
// `type`; `create` marks the category a new item of that type gets.
struct CategoryRow {
  std::string_view type;
  std::string_view category;
  bool create;
};

// The text of a one-time-password setting as an "otpauth://" address: an address (in any
// letter case) comes back trimmed and otherwise unchanged; a bare secret has its spaces and
// hyphens removed, is upper-cased, loses trailing "=", and becomes
// "otpauth://totp/Vantrel?secret=" followed by it escaped as a query component. Blank: "".
std::string TOTPURI(std::string_view s);

// 26 characters of "abcdefghijklmnopqrstuvwxyz234567", each chosen by the low five bits of a
// random byte: the ids of new fields and sections.
std::string NewID(RandomSource& rng);

// Whether s, lower-cased, contains `lower` (a lower-case ASCII word).
bool ContainsFold(std::string_view s, std::string_view lower);
// Whether s, lower-cased, begins with `lower` (a lower-case ASCII word).
bool HasPrefixFold(std::string_view s, std::string_view lower);
// Whether s equals `lower` (a lower-case ASCII word) under simple Unicode case folding: ASCII
// letters of either case, U+017F (long s) for "s" and U+212A (Kelvin sign) for "k", the only
// other characters that fold to an ASCII letter.
bool EqualFold(std::string_view s, std::string_view lower);

namespace mapping {

// What a twin provides (all static):
//   types Item, Field, Section, Website, NewItem (the record a create request sends)
//   kName                      the connector's kind, which begins the create refusal
//   kCategories                the CategoryRow table
//   kLogin, kPassword          the two login-like categories; only kLogin gets a username
//   kText, kConcealed, kOTP    the plain, concealed and one-time-password field types
//   kConcealedTypes            custom-field types read as concealed
//   kNotesField                notes live in a field (Role::Notes), not an item attribute
//   kOTPIDPrefix               what a new one-time-password custom field's id begins with
//   Fields/Sections/Websites(Item& or NewItem&)          the item's lists
//   Category/ID(const Item&)
//   FieldID/FieldName/FieldSection/FieldType/FieldValue(const Field&), FieldSection "" for none
//   SetValue/SetType/SetID(Field&, ...)
//   MakeField(id, name, section id, type, value)
//   IsPasskeyField, IsUnsupportedField, IsUsernameField, IsPasswordField, IsNotesField,
//   IsMisstoredOTP(const Field&)
//   ItemUnsupported(const Item&)  the item as a whole can't be carried
//   UsernameTemplate/PasswordTemplate/NotesTemplate(value), OTPTemplate(section id, value)
//   SectionID/SectionName(const Section&), MakeSection(id, name),
//   MatchesEmptyName(const Section&)  a section an empty name finds besides an unnamed one
//   URL(const Website&), NewWebsite(url, primary)
//   ReadItem(const Item&, model::Item&)   version, modified, notes/favourite, attachments
//   WriteItem(Item&, const model::Item&)  title, notes, tags, favourite on update
//   StartNew(vault, category, const model::Item&) -> NewItem   title, vault, tags, notes...

// The model type of a category: its row's type, "other" for a category in no row.
template <class T>
std::string_view TypeOf(std::string_view category) {
  for (const CategoryRow& r : T::kCategories) {
    if (r.category == category) return r.type;
  }
  return model::kTypeOther;
}

// The category a new item of the model type gets; nullopt when none ("other" and unknown
// types).
template <class T>
std::optional<std::string_view> CategoryOf(std::string_view type) {
  for (const CategoryRow& r : T::kCategories) {
    if (r.create && r.type == type) return r.category;
  }
  return std::nullopt;
}

// Finds or adds sections by their human name in the section list of the item being built or
// changed. An empty name finds the first unnamed section (or one the twin matches), else adds
// one with id "add more"; another name finds the first section of exactly that name, else adds
// one with a new id.
template <class T>
class SectionIndex {
 public:
  SectionIndex(std::vector<typename T::Section>& sections, RandomSource& rng) : sections_(sections), rng_(rng) {
    for (size_t i = 0; i < sections_.size(); i++) Note(i);
  }

  std::string ID(std::string_view name) {
    if (name.empty()) {
      if (default_) return std::string(T::SectionID(sections_[*default_]));
    } else if (auto it = by_name_.find(std::string(name)); it != by_name_.end()) {
      return std::string(T::SectionID(sections_[it->second]));
    }
    std::string id = name.empty() ? std::string("add more") : NewID(rng_);
    sections_.push_back(T::MakeSection(id, name));
    Note(sections_.size() - 1);
    return id;
  }

 private:
  void Note(size_t i) {
    const auto& s = sections_[i];
    std::string_view name = T::SectionName(s);
    if (!default_ && (name.empty() || T::MatchesEmptyName(s))) default_ = i;
    if (!name.empty()) by_name_.try_emplace(std::string(name), i);
  }

  std::vector<typename T::Section>& sections_;
  RandomSource& rng_;
  std::unordered_map<std::string, size_t> by_name_;  // first section of each name
  std::optional<size_t> default_;                    // first section an empty name finds
};

namespace detail {

inline bool OneOf(std::string_view s, std::span<const std::string_view> list) {
  for (std::string_view x : list) {
    if (s == x) return true;
  }
  return false;
}

// Section id → section name of an item.
template <class T>
std::unordered_map<std::string_view, std::string_view> SectionNames(const std::vector<typename T::Section>& secs) {
  std::unordered_map<std::string_view, std::string_view> m;
  m.reserve(secs.size());
  for (const auto& s : secs) m.try_emplace(T::SectionID(s), T::SectionName(s));
  return m;
}

template <class T>
std::string_view SectionNameOf(const std::unordered_map<std::string_view, std::string_view>& names,
                               const typename T::Field& f) {
  std::string_view id = T::FieldSection(f);
  if (id.empty()) return {};
  auto it = names.find(id);
  return it == names.end() ? std::string_view() : it->second;
}

template <class T>
bool IsOTPField(const typename T::Field& f) {
  return T::FieldType(f) == T::kOTP || T::IsMisstoredOTP(f);
}

}  // namespace detail

// The role of every field of the item, in field order.
template <class T>
std::vector<Role> Classify(const typename T::Item& item) {
  const auto& fields = T::Fields(item);
  std::vector<Role> roles;
  roles.reserve(fields.size());
  std::string_view category = T::Category(item);
  bool login = category == T::kLogin;
  bool login_like = login || category == T::kPassword;
  bool have_user = false, have_pass = false, have_totp = false, have_notes = false;
  for (const auto& f : fields) {
    bool no_section = T::FieldSection(f).empty();
    Role r = Role::Custom;
    if (T::IsPasskeyField(f) || T::IsUnsupportedField(f)) {
      r = Role::Skip;
    } else if (T::kNotesField && !have_notes && T::IsNotesField(f)) {
      r = Role::Notes;
      have_notes = true;
    } else if (login && !have_user && no_section && T::IsUsernameField(f)) {
      r = Role::Username;
      have_user = true;
    } else if (login_like && !have_pass && no_section && T::IsPasswordField(f)) {
      r = Role::Password;
      have_pass = true;
    } else if (!have_totp && detail::IsOTPField<T>(f)) {
      r = Role::TOTP;
      have_totp = true;
    }
    roles.push_back(r);
  }
  return roles;
}

// A passkey field marks the item has_passkey; any other field the twin can't carry, or an item
// the twin can't carry as a whole, marks it unsupported.
template <class T>
ReadOnly ReadOnlyFlags(const typename T::Item& item) {
  ReadOnly r;
  for (const auto& f : T::Fields(item)) {
    if (T::IsPasskeyField(f)) {
      r.has_passkey = true;
    } else if (T::IsUnsupportedField(f)) {
      r.unsupported = true;
    }
  }
  if (T::ItemUnsupported(item)) r.unsupported = true;
  return r;
}

// The model item of a 1Password item, for the connector `connector`.
template <class T>
model::Item ToModel(std::string_view connector, const typename T::Item& item) {
  model::Item m;
  m.ref = {std::string(connector), std::string(T::VaultID(item)), std::string(T::ID(item))};
  m.type = std::string(TypeOf<T>(T::Category(item)));
  m.title = std::string(T::Title(item));
  m.tags = T::Tags(item);
  T::ReadItem(item, m);
  ReadOnly ro = ReadOnlyFlags<T>(item);
  m.has_passkey = ro.has_passkey;
  m.unsupported = ro.unsupported;
  for (const auto& w : T::Websites(item)) {
    if (!T::URL(w).empty()) m.urls.emplace_back(T::URL(w));
  }
  const auto& fields = T::Fields(item);
  auto names = detail::SectionNames<T>(T::Sections(item));
  std::vector<Role> roles = Classify<T>(item);
  for (size_t i = 0; i < fields.size(); i++) {
    const auto& f = fields[i];
    if (T::IsMisstoredOTP(f)) m.repair = true;
    switch (roles[i]) {
      case Role::Username:
        m.username = std::string(T::FieldValue(f));
        break;
      case Role::Password:
        m.password = std::string(T::FieldValue(f));
        break;
      case Role::TOTP:
        m.totp = TOTPURI(T::FieldValue(f));
        break;
      case Role::Notes:
        m.notes = std::string(T::FieldValue(f));
        break;
      case Role::Skip:
        break;
      case Role::Custom: {
        model::Field mf;
        mf.name = std::string(T::FieldName(f));
        mf.value = detail::IsOTPField<T>(f) ? TOTPURI(T::FieldValue(f)) : std::string(T::FieldValue(f));
        mf.concealed = detail::OneOf(T::FieldType(f), T::kConcealedTypes);
        mf.section = std::string(detail::SectionNameOf<T>(names, f));
        m.fields.push_back(std::move(mf));
        break;
      }
    }
  }
  return m;
}

// A new custom field: in the section of that name (found or added), concealed or plain, or a
// one-time-password field when the value is an "otpauth://" address.
template <class T>
typename T::Field CustomField(std::string_view name, std::string value, bool concealed, std::string_view section,
                              SectionIndex<T>& index, RandomSource& rng) {
  std::string section_id = index.ID(section);
  std::string_view type = concealed ? T::kConcealed : T::kText;
  std::string id;
  if (HasPrefixFold(value, "otpauth://")) {
    type = T::kOTP;
    id = std::string(T::kOTPIDPrefix);
  }
  id += NewID(rng);
  return T::MakeField(std::move(id), name, std::move(section_id), type, std::move(value));
}

// The 1Password item to create in `vault` for the model item; refuses types that have no
// category, wrapping model::ErrReadOnly.
template <class T>
Result<typename T::NewItem> NewItem(std::string_view vault, const model::Item& m, RandomSource& rng) {
  std::optional<std::string_view> category = CategoryOf<T>(m.type);
  if (!category)
    return Unexpected(Errorf("%s: cannot create item of type %q: %w", T::kName, m.type, model::ErrReadOnly));
  typename T::NewItem out = T::StartNew(vault, *category, m);
  auto& websites = T::Websites(out);
  for (size_t i = 0; i < m.urls.size(); i++) websites.push_back(T::NewWebsite(m.urls[i], i == 0));
  auto& fields = T::Fields(out);
  SectionIndex<T> index(T::Sections(out), rng);
  if (m.type == model::kTypeLogin) {
    fields.push_back(T::UsernameTemplate(m.username));
    fields.push_back(T::PasswordTemplate(m.password));
  } else {
    if (!m.username.empty()) fields.push_back(CustomField<T>("username", m.username, false, "", index, rng));
    if (!m.password.empty()) fields.push_back(CustomField<T>("password", m.password, true, "", index, rng));
  }
  if (T::kNotesField && !m.notes.empty()) fields.push_back(T::NotesTemplate(m.notes));
  if (!m.totp.empty()) fields.push_back(T::OTPTemplate(index.ID(""), m.totp));
  for (const model::Field& f : m.fields) {
    fields.push_back(CustomField<T>(f.name, f.value, f.concealed, f.section, index, rng));
  }
  return out;
}

// The item to write back: `cur` (as last fetched) with what the model item carries applied to
// it. The caller has checked the type.
template <class T>
typename T::Item ApplyUpdate(const typename T::Item& cur, const model::Item& m, RandomSource& rng) {
  using Field = typename T::Field;
  typename T::Item out = cur;
  T::WriteItem(out, m);

  // Websites in the model's order; one of cur with the same address is reused whole (the last
  // of several).
  {
    const auto& old = T::Websites(cur);
    std::unordered_map<std::string_view, size_t> by_url;
    by_url.reserve(old.size());
    for (size_t i = 0; i < old.size(); i++) by_url[T::URL(old[i])] = i;
    auto& ws = T::Websites(out);
    ws.clear();
    ws.reserve(m.urls.size());
    for (size_t i = 0; i < m.urls.size(); i++) {
      auto it = by_url.find(m.urls[i]);
      if (it != by_url.end()) {
        ws.push_back(old[it->second]);
      } else {
        ws.push_back(T::NewWebsite(m.urls[i], i == 0 && old.empty()));
      }
    }
  }

  const auto& cur_fields = T::Fields(cur);
  auto& fields = T::Fields(out);
  auto names = detail::SectionNames<T>(T::Sections(cur));
  std::vector<Role> roles = Classify<T>(cur);
  std::string_view category = T::Category(cur);
  bool login_like = category == T::kLogin || category == T::kPassword;

  // Fields that hold a one-time password in the wrong form are repaired first.
  for (auto& f : fields) {
    if (T::IsMisstoredOTP(f)) {
      T::SetID(f, std::string(T::kOTPIDPrefix) + std::string(T::FieldID(f)));
      T::SetType(f, T::kOTP);
    }
  }

  // Custom fields by key (section name, NUL, name), each key's indices in item order.
  struct Slots {
    std::vector<size_t> idx;
    size_t next = 0;
  };
  std::unordered_map<std::string, Slots> custom;
  std::vector<bool> removed(fields.size(), false), matched(fields.size(), false);
  bool have_user = false, have_pass = false, have_totp = false, have_notes = false;
  for (size_t i = 0; i < fields.size(); i++) {
    Field& f = fields[i];
    switch (roles[i]) {
      case Role::Custom: {
        std::string key(detail::SectionNameOf<T>(names, cur_fields[i]));
        key.push_back('\0');
        key += T::FieldName(cur_fields[i]);
        custom[std::move(key)].idx.push_back(i);
        break;
      }
      case Role::Username:
        T::SetValue(f, m.username);
        have_user = true;
        break;
      case Role::Password:
        T::SetValue(f, m.password);
        have_pass = true;
        break;
      case Role::TOTP:
        if (TOTPURI(T::FieldValue(cur_fields[i])) != m.totp) {
          if (!m.totp.empty()) {
            T::SetValue(f, m.totp);
          } else {
            removed[i] = true;
          }
        }
        have_totp = true;
        break;
      case Role::Notes:
        T::SetValue(f, m.notes);
        have_notes = true;
        break;
      case Role::Skip:
        break;
    }
  }

  std::vector<Field> added;
  SectionIndex<T> index(T::Sections(out), rng);
  for (const model::Field& mf : m.fields) {
    std::string key = mf.section;
    key.push_back('\0');
    key += mf.name;
    auto it = custom.find(key);
    if (it != custom.end() && it->second.next < it->second.idx.size()) {
      size_t i = it->second.idx[it->second.next++];
      matched[i] = true;
      Field& f = fields[i];
      std::string_view v = T::FieldValue(cur_fields[i]);
      bool same = detail::IsOTPField<T>(cur_fields[i]) ? TOTPURI(v) == mf.value : v == mf.value;
      if (!same) T::SetValue(f, mf.value);
      std::string_view type = T::FieldType(f);
      if (mf.concealed && type == T::kText) {
        T::SetType(f, T::kConcealed);
      } else if (!mf.concealed && type == T::kConcealed) {
        T::SetType(f, T::kText);
      }
    } else {
      added.push_back(CustomField<T>(mf.name, mf.value, mf.concealed, mf.section, index, rng));
    }
  }
  for (size_t i = 0; i < fields.size(); i++) {
    if (roles[i] != Role::Custom || matched[i]) continue;
    if (!T::FieldSection(fields[i]).empty()) {
      removed[i] = true;
    } else {
      T::SetValue(fields[i], std::string());
    }
  }

  if (category == T::kLogin && !have_user && !m.username.empty()) added.push_back(T::UsernameTemplate(m.username));
  if (login_like && !have_pass && !m.password.empty()) added.push_back(T::PasswordTemplate(m.password));
  if (T::kNotesField && !have_notes && !m.notes.empty()) added.push_back(T::NotesTemplate(m.notes));
  if (!have_totp && !m.totp.empty()) added.push_back(T::OTPTemplate(index.ID(""), m.totp));

  std::vector<Field> kept;
  kept.reserve(fields.size() + added.size());
  for (size_t i = 0; i < fields.size(); i++) {
    if (!removed[i]) kept.push_back(std::move(fields[i]));
  }
  for (Field& f : added) kept.push_back(std::move(f));
  fields = std::move(kept);
  return out;
}

}  // namespace mapping
}  // namespace vn::pw::onepassword
