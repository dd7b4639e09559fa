#include "pw/importer/importer.h"

#include <algorithm>
#include <array>

#include "base/fs.h"
#include "pw/importer/item.h"
#include "pw/importer/parsers.h"
#include "pw/model/text.h"

namespace vn::pw::importer {

namespace {

struct SourceRow {
  std::string_view format, source;
};
constexpr std::array<SourceRow, 11> kSourceNames{{
    {kChrome, "Chrome or Edge"},
    {kFirefox, "Firefox"},
    {kSafari, "Apple Passwords"},
    {kBitwardenCSV, "Bitwarden"},
    {kBitwardenJSON, "Bitwarden"},
    {kOnePasswordCSV, "1Password"},
    {k1PUX, "1Password"},
    {kLastPass, "LastPass"},
    {kKeePassXC, "KeePassXC"},
    {kProtonPass, "Proton Pass"},
    {kDashlane, "Dashlane"},
}};

// CSV exports are recognised by their header: the first row whose columns the header all has
// wins. The order settles overlaps (a 1Password header also has Apple Passwords' columns, and
// Apple's has Chrome's but for "name"). Older shapes that newer signatures miss have rows of
// their own where they cannot take a file from a row above them: Proton Pass exports without
// the email column, and the all-fields CSV of older 1Password apps (UUID, TITLE, ... and one
// column per section field), which Apple's four columns would otherwise take.
struct Signature {
  std::string_view format;
  std::initializer_list<std::string_view> columns;
  void (*parse)(Table&, ParsedExport&);
};
const std::array<Signature, 10>& CSVSignatures() {
  static const std::array<Signature, 10> kSignatures{{
      {kBitwardenCSV, {"type", "name", "login_uri", "login_username", "login_password"}, ParseBitwardenCSV},
      {kProtonPass, {"type", "name", "url", "username", "password", "note", "vault"}, ParseProtonPass},
      {kLastPass, {"url", "username", "password", "extra", "name", "grouping"}, ParseLastPass},
      {kKeePassXC, {"group", "title", "username", "password", "url", "notes"}, ParseKeePassXC},
      {kFirefox, {"url", "username", "password", "httprealm", "formactionorigin"}, ParseFirefox},
      {kDashlane, {"username", "username2", "title", "password", "url"}, ParseDashlaneCredentials},
      {kOnePasswordCSV,
       {"title", "url", "username", "password", "otpauth", "favorite", "archived"},
       ParseOnePasswordCSV},
      {kOnePasswordCSV, {"uuid", "title", "username", "password", "url"}, ParseOnePasswordAllFields},
      {kSafari, {"title", "url", "username", "password"}, ParseSafari},
      {kChrome, {"name", "url", "username", "password"}, ParseChrome},
  }};
  return kSignatures;
}

const Signature* MatchSignature(const std::map<std::string, int, std::less<>>& cols) {
  for (const Signature& sig : CSVSignatures()) {
    bool all = true;
    for (std::string_view c : sig.columns) {
      if (!cols.contains(c)) {
        all = false;
        break;
      }
    }
    if (all) return &sig;
  }
  return nullptr;
}

}  // namespace

std::string_view SourceName(std::string_view format) {
  for (const SourceRow& row : kSourceNames) {
    if (row.format == format) return row.source;
  }
  return {};
}

ParsedExport NewParsedExport(std::string_view format) {
  ParsedExport r;
  r.format = std::string(format);
  r.source = std::string(SourceName(format));
  return r;
}

void ParsedExport::Keep() {
  if (!Finish(items.back())) {
    items.pop_back();
    skipped++;
  }
}

std::string_view TrimBOM(std::string_view data) {
  if (data.starts_with("\xEF\xBB\xBF")) data.remove_prefix(3);
  return data;
}

bool LooksZip(std::string_view data) { return data.size() >= 4 && data.starts_with("PK\x03\x04"); }

bool LooksJSON(std::string_view data) {
  size_t i = data.find_first_not_of(" \t\r\n");
  return i != std::string_view::npos && data[i] == '{';
}

namespace {

// A member of the object a JSON text begins with: its name as written (escapes not decoded)
// and the first byte of its value.
struct TopMember {
  std::string_view name;
  char first;
};

// The members of the top-level object, as far as data reaches (a cut-off text gives the ones
// before the cut). Strings are skipped with their escapes; nothing else is checked, so a text
// that is no JSON gives some list or none, and Parse's decoding is what refuses it.
std::vector<TopMember> TopMembers(std::string_view s) {
  std::vector<TopMember> out;
  size_t i = s.find_first_not_of(" \t\r\n");
  if (i == std::string_view::npos || s[i] != '{') return out;
  int depth = 0;
  bool want_name = false;  // at depth 1: the next string is a member's name
  std::string_view name;   // a member whose value has not begun yet, when has_name
  bool has_name = false;
  auto value = [&](char first) {
    if (depth == 1 && has_name) out.push_back({name, first});
    has_name = false;
  };
  for (; i < s.size(); i++) {
    const char c = s[i];
    switch (c) {
      case '"': {
        const size_t start = ++i;
        while (i < s.size() && s[i] != '"') i += s[i] == '\\' ? 2 : 1;
        if (i >= s.size()) return out;
        if (depth == 1 && want_name) {
          name = s.substr(start, i - start);
          has_name = true;
          want_name = false;
        } else {
          value('"');
        }
        break;
      }
      case '{':
      case '[':
        value(c);
        if (++depth == 1) want_name = true;
        break;
      case '}':
      case ']':
        if (--depth <= 0) return out;
        break;
      case ',':
        if (depth == 1) want_name = true;
        break;
      case ':':
      case ' ':
      case '\t':
      case '\r':
      case '\n':
        break;
      default:
        value(c);
        break;
    }
  }
  return out;
}

}  // namespace

bool DetectJSON(std::string_view data) {
  std::string_view window = data.substr(0, kSniffSize);
  if (window.find("\"encrypted\"") != std::string_view::npos) {
    for (std::string_view key :
         {"\"items\"", "\"folders\"", "\"collections\"", "\"passwordProtected\"", "\"encKeyValidation_DO_NOT_EDIT\""}) {
      if (window.find(key) != std::string_view::npos) return true;
    }
    return false;
  }
  // Bitwarden's older exports have no "encrypted" member: an object whose top level holds an
  // "items" array beside "folders" or "collections", and nothing of a password-protected one.
  bool items = false, folders = false;
  for (const TopMember& m : TopMembers(window)) {
    if (m.name == "passwordProtected" || m.name == "encKeyValidation_DO_NOT_EDIT" || m.name == "data") return false;
    if (m.name == "items" && m.first == '[') items = true;
    if (m.name == "folders" || m.name == "collections") folders = true;
  }
  return items && folders;
}

std::optional<Format> DetectCSV(std::string_view data) {
  auto cols = ReadHeader(data);
  if (!cols) return std::nullopt;
  const Signature* sig = MatchSignature(*cols);
  if (sig == nullptr) return std::nullopt;
  return Format(sig->format);
}

std::string ChromiumSource(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kWords{{
      {"edge", "Edge"},
      {"brave", "Brave"},
      {"opera", "Opera"},
      {"vivaldi", "Vivaldi"},
      {"chromium", "Chromium"},
      {"chrome", "Chrome"},
  }};
  std::string lower = model::ToLower(name);
  for (const auto& [word, source] : kWords) {
    if (lower.find(word) != std::string::npos) return std::string(source);
  }
  return std::string(SourceName(kChrome));
}

vn::Result<ParsedExport> ParseCSV(std::string_view name, std::string_view data) {
  auto cols = ReadHeader(data);
  const Signature* sig = cols ? MatchSignature(*cols) : nullptr;
  if (sig == nullptr) return Unexpected(ErrNotRecognised);
  auto table = ReadTable(data);
  if (!table) return Unexpected(Errorf("%s: %w", sig->format, table.error()));
  ParsedExport res = NewParsedExport(sig->format);
  if (sig->format == kChrome) res.source = ChromiumSource(name);
  // Room for one item a line (lines of fewer than 16 bytes are too rare to plan for).
  res.items.reserve(std::min<size_t>(std::count(data.begin(), data.end(), '\n') + 1, data.size() / 16));
  sig->parse(*table, res);
  if (table->error()) return Unexpected(Errorf("%s: %w", sig->format, table->error()));
  return res;
}

vn::Result<ParsedExport> Parse(std::string_view name, ByteView bytes, ZipLimits zip_limits) {
  const std::string base = BaseName(std::string(name));
  if (bytes.size() > kMaxFileSize) return Unexpected(Errorf("%s: %w", base, ErrTooLarge));
  std::string_view data = TrimBOM(AsChars(bytes));
  vn::Result<ParsedExport> r = LooksZip(data)    ? ParseZip(data, zip_limits)
                               : LooksJSON(data) ? ParseBitwardenJSON(data)
                                                 : ParseCSV(base, data);
  if (!r) return Unexpected(Errorf("%s: %w", base, r.error()));
  return r;
}

std::optional<Format> Detect(std::string_view name, ByteView bytes) {
  std::string_view data = TrimBOM(AsChars(bytes));
  if (LooksZip(data)) return DetectZip(data);
  if (LooksJSON(data)) return DetectJSON(data) ? std::optional<Format>(std::string(kBitwardenJSON)) : std::nullopt;
  return DetectCSV(data);
}

}  // namespace vn::pw::importer
