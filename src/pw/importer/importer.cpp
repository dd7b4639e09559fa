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
// Apple's has Chrome's but for "name").
struct Signature {
  std::string_view format;
  std::initializer_list<std::string_view> columns;
  void (*parse)(Table&, Result&);
};
const std::array<Signature, 9>& CSVSignatures() {
  static const std::array<Signature, 9> kSignatures{{
      {kBitwardenCSV, {"type", "name", "login_uri", "login_username", "login_password"}, ParseBitwardenCSV},
      {kProtonPass, {"type", "name", "url", "email", "username", "password", "note", "vault"}, ParseProtonPass},
      {kLastPass, {"url", "username", "password", "extra", "name", "grouping"}, ParseLastPass},
      {kKeePassXC, {"group", "title", "username", "password", "url", "notes"}, ParseKeePassXC},
      {kFirefox, {"url", "username", "password", "httprealm", "formactionorigin"}, ParseFirefox},
      {kDashlane, {"username", "username2", "title", "password", "url"}, ParseDashlaneCredentials},
      {kOnePasswordCSV,
       {"title", "url", "username", "password", "otpauth", "favorite", "archived"},
       ParseOnePasswordCSV},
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

Result NewResult(std::string_view format) {
  Result r;
  r.format = std::string(format);
  r.source = std::string(SourceName(format));
  return r;
}

void Result::Keep() {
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

bool DetectJSON(std::string_view data) {
  std::string_view window = data.substr(0, kSniffSize);
  if (window.find("\"encrypted\"") == std::string_view::npos) return false;
  for (std::string_view key :
       {"\"items\"", "\"folders\"", "\"collections\"", "\"passwordProtected\"", "\"encKeyValidation_DO_NOT_EDIT\""}) {
    if (window.find(key) != std::string_view::npos) return true;
  }
  return false;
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

vn::Result<Result> ParseCSV(std::string_view name, std::string_view data) {
  auto cols = ReadHeader(data);
  const Signature* sig = cols ? MatchSignature(*cols) : nullptr;
  if (sig == nullptr) return Unexpected(ErrNotRecognised);
  auto table = ReadTable(data);
  if (!table) return Unexpected(Errorf("%s: %w", sig->format, table.error()));
  Result res = NewResult(sig->format);
  if (sig->format == kChrome) res.source = ChromiumSource(name);
  // Room for one item a line (lines of fewer than 16 bytes are too rare to plan for).
  res.items.reserve(std::min<size_t>(std::count(data.begin(), data.end(), '\n') + 1, data.size() / 16));
  sig->parse(*table, res);
  if (table->error()) return Unexpected(Errorf("%s: %w", sig->format, table->error()));
  return res;
}

vn::Result<Result> Parse(std::string_view name, ByteView bytes) {
  const std::string base = BaseName(std::string(name));
  if (bytes.size() > kMaxFileSize) return Unexpected(Errorf("%s: %w", base, ErrTooLarge));
  std::string_view data = TrimBOM(AsChars(bytes));
  vn::Result<Result> r = LooksZip(data)    ? ParseZip(data)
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
