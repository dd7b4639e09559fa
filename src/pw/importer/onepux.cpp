// 1Password's 1PUX export: a zip archive whose entry "export.data" is one JSON document of
// accounts, their vaults and the vaults' items.
#include <map>

#include "base/json/json.h"
#include "pw/importer/item.h"
#include "pw/importer/json_export.h"
#include "pw/importer/parsers.h"
#include "pw/importer/zip.h"
#include "pw/model/text.h"

namespace vn::pw::importer {

namespace {

using model::Item;

// ---- the document ------------------------------------------------------------------

struct PuxURL {
  std::string url;
  static constexpr auto kJsonFields = std::make_tuple(json::Field("url", &PuxURL::url));
};

struct PuxOverview {
  std::string title;
  std::string url;
  std::vector<PuxURL> urls;
  std::vector<std::string> tags;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("title", &PuxOverview::title), json::Field("url", &PuxOverview::url),
                      json::Field("urls", &PuxOverview::urls), json::Field("tags", &PuxOverview::tags));
};

struct PuxLoginField {
  std::string value;
  std::string designation;
  static constexpr auto kJsonFields = std::make_tuple(json::Field("value", &PuxLoginField::value),
                                                      json::Field("designation", &PuxLoginField::designation));
};

// A field's value: an object whose members name the kind of the value. A member written twice
// counts once, with its last value; the kinds are kept in byte order of their names.
struct PuxFieldValue {
  std::map<std::string, json::Value, std::less<>> kinds;
  Error FromJson(const json::Value& v) {
    if (!v.is_object()) return Errorf("%w: a field value is no object", json::ErrType);
    for (const auto& m : v.members()) kinds.insert_or_assign(m.key, m.value);
    return {};
  }
};

struct PuxField {
  std::string title;
  std::string id;
  PuxFieldValue value;
  static constexpr auto kJsonFields = std::make_tuple(
      json::Field("title", &PuxField::title), json::Field("id", &PuxField::id), json::Field("value", &PuxField::value));
};

struct PuxSection {
  std::string title;
  std::vector<PuxField> fields;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("title", &PuxSection::title), json::Field("fields", &PuxSection::fields));
};

struct PuxDetails {
  std::vector<PuxLoginField> login_fields;
  std::string notes_plain;
  std::string password;
  std::vector<PuxSection> sections;
  json::Value passkey;
  static constexpr auto kJsonFields = std::make_tuple(
      json::Field("loginFields", &PuxDetails::login_fields), json::Field("notesPlain", &PuxDetails::notes_plain),
      json::Field("password", &PuxDetails::password), json::Field("sections", &PuxDetails::sections),
      json::Field("passkey", &PuxDetails::passkey));
};

struct PuxItem {
  int64_t fav_index = 0;
  int64_t updated_at = 0;
  std::string state;
  std::string category;
  PuxOverview overview;
  PuxDetails details;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("favIndex", &PuxItem::fav_index), json::Field("updatedAt", &PuxItem::updated_at),
                      json::Field("state", &PuxItem::state), json::Field("categoryUuid", &PuxItem::category),
                      json::Field("overview", &PuxItem::overview), json::Field("details", &PuxItem::details));
};

struct PuxVault {
  std::vector<PuxItem> items;
  static constexpr auto kJsonFields = std::make_tuple(json::Field("items", &PuxVault::items));
};

struct PuxAccount {
  std::vector<PuxVault> vaults;
  static constexpr auto kJsonFields = std::make_tuple(json::Field("vaults", &PuxAccount::vaults));
};

struct PuxExport {
  std::vector<PuxAccount> accounts;
  static constexpr auto kJsonFields = std::make_tuple(json::Field("accounts", &PuxExport::accounts));
};

// ---- values --------------------------------------------------------------------------

// The item type of a category; empty for the category whose items are skipped.
std::string_view CategoryType(std::string_view category) {
  if (category == "001" || category == "005") return model::kTypeLogin;
  if (category == "002") return model::kTypeCard;
  if (category == "004") return model::kTypeIdentity;
  if (category == "114") return model::kTypeSSHKey;
  if (category == "006") return {};
  return model::kTypeNote;
}

// Member `name` of an object, read leniently as text: the last member whose name matches
// without regard to ASCII letter case. Absent or null: empty. Nothing when some such member
// holds anything but text or null.
std::optional<std::string> TextMember(const json::Value& obj, std::string_view name) {
  std::string out;
  for (const auto& m : obj.members()) {
    if (!EqualFoldASCII(m.key, name)) continue;
    if (m.value.is_string()) {
      out = m.value.AsString();
    } else if (m.value.is_null()) {
      out.clear();
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// An object value (null reads as an empty one); nothing for any other JSON type.
const json::Value* ObjectOrNull(const json::Value& v) {
  static const json::Value kEmpty = json::Value::Object();
  if (v.is_null()) return &kEmpty;
  return v.is_object() ? &v : nullptr;
}

}  // namespace

std::string PuxDate(int64_t seconds) {
  // Days since 1970 and the civil date of that day, all in 64 bits: any int64 of seconds is a
  // day count far inside int64, and so are the year's era arithmetic and the year itself.
  int64_t days = seconds / 86400;
  if (seconds % 86400 < 0) days--;
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  // At least four digits of the year, after its sign.
  const std::string digits = std::to_string(year < 0 ? -static_cast<uint64_t>(year) : static_cast<uint64_t>(year));
  std::string out = year < 0 ? "-" : "";
  if (digits.size() < 4) out.append(4 - digits.size(), '0');
  out += digits;
  return out + Sprintf("-%02d-%02d", month, day);
}

std::optional<PuxText> PuxValue(std::string_view kind, const json::Value& raw) {
  if (kind == "date") {
    auto v = raw.AsInt64();
    if (!v || *v == 0) return std::nullopt;
    return PuxText{PuxDate(*v), false};
  }
  if (kind == "monthYear") {
    auto v = raw.AsInt64();
    if (!v || *v <= 0) return std::nullopt;
    return PuxText{Sprintf("%02d/%04d", *v % 100, *v / 100), false};
  }
  if (kind == "file" || kind == "reference") return std::nullopt;
  if (kind == "totp" || kind == "concealed" || kind == "creditCardNumber") {
    if (!raw.is_string()) return std::nullopt;
    return PuxText{raw.AsString(), true};
  }
  if (kind == "email" || kind == "sshKey") {
    const json::Value* obj = ObjectOrNull(raw);
    if (obj == nullptr) return std::nullopt;
    auto text = TextMember(*obj, kind == "email" ? "email_address" : "privateKey");
    if (!text) return std::nullopt;
    return PuxText{std::move(*text), kind == "sshKey"};
  }
  if (kind == "address") {
    const json::Value* obj = ObjectOrNull(raw);
    if (obj == nullptr) return std::nullopt;
    auto street = TextMember(*obj, "street"), city = TextMember(*obj, "city"), state = TextMember(*obj, "state"),
         zip = TextMember(*obj, "zip"), country = TextMember(*obj, "country");
    if (!street || !city || !state || !zip || !country) return std::nullopt;
    std::string out;
    for (const std::string& piece :
         {*street, *city, std::string(model::TrimSpace(*state + " " + *zip)), model::ToUpper(*country)}) {
      if (Blank(piece)) continue;
      if (!out.empty()) out += ", ";
      out += piece;
    }
    return PuxText{std::move(out), false};
  }
  if (raw.is_string()) return PuxText{raw.AsString(), false};
  if (raw.is_number()) return PuxText{std::string(raw.NumberText()), false};
  return std::nullopt;
}

namespace {

// Seconds since 1970 as a time; the zero time for none and for instants a Time cannot hold.
Time SecondsTime(int64_t seconds) {
  if (seconds <= 0 || seconds > std::numeric_limits<int64_t>::max() / 1'000'000'000) return Time{};
  return Time::FromUnix(seconds);
}

void PuxToItem(PuxItem& rec, ParsedExport& res) {
  const std::string_view type = CategoryType(rec.category);
  if ((!rec.state.empty() && rec.state != "active") || type.empty()) {
    // A document is a stored file, which no item carries.
    if (type.empty() && (rec.state.empty() || rec.state == "active")) res.attachments++;
    res.skipped++;
    return;
  }
  Item& it = res.Start();
  it.type = std::string(type);
  it.title = std::move(rec.overview.title);
  it.notes = std::move(rec.details.notes_plain);
  it.favorite = rec.fav_index > 0;
  it.tags = std::move(rec.overview.tags);
  it.modified = SecondsTime(rec.updated_at);
  for (PuxURL& u : rec.overview.urls) it.urls.push_back(std::move(u.url));
  if (rec.overview.urls.empty() && !rec.overview.url.empty()) it.urls.push_back(std::move(rec.overview.url));
  if (type == model::kTypeLogin) {
    for (PuxLoginField& f : rec.details.login_fields) {
      if (f.designation == "username" && it.username.empty()) it.username = std::move(f.value);
      if (f.designation == "password" && it.password.empty()) it.password = std::move(f.value);
    }
    if (it.password.empty()) it.password = std::move(rec.details.password);
  }
  for (const PuxSection& section : rec.details.sections) {
    for (const PuxField& field : section.fields) {
      for (const auto& [kind, raw] : field.value.kinds) {
        if (kind == "file") res.attachments++;  // an attached file, which no item carries
        auto text = PuxValue(kind, raw);
        if (!text || Blank(text->text)) continue;
        if ((kind == "totp" || field.id.starts_with("TOTP_")) && it.totp.empty()) {
          it.totp = std::move(text->text);
          continue;
        }
        it.fields.push_back({.name = field.title.empty() ? field.id : field.title,
                             .value = std::move(text->text),
                             .concealed = text->concealed,
                             .section = section.title});
      }
    }
  }
  // A login that holds nothing but a passkey, which is not imported.
  if (type == model::kTypeLogin && it.password.empty() && it.totp.empty() && !rec.details.passkey.is_null()) {
    res.items.pop_back();
    res.skipped++;
    return;
  }
  res.Keep();
}

}  // namespace

vn::Result<ParsedExport> Parse1PUX(std::string_view data) {
  auto doc = DecodeExport<PuxExport>(data, k1PUX, ErrMalformedExportData);
  if (!doc) return Unexpected(doc.error());
  ParsedExport res = NewParsedExport(k1PUX);
  for (PuxAccount& account : doc->accounts) {
    for (PuxVault& vault : account.vaults) {
      for (PuxItem& item : vault.items) PuxToItem(item, res);
    }
  }
  return res;
}

}  // namespace vn::pw::importer
