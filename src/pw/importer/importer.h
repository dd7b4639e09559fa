// Imports of exported password files: recognises which browser or password manager made an
// export, reads it and turns its records into password items.
//
// The module keeps no state, writes nothing and logs nothing, so Parse and Detect may run on
// several threads at once. The caller owns the file's bytes and overwrites them with zeros
// when it is done: the items of a ParsedExport never point into them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "base/json/json.h"
#include "pw/model/item.h"

namespace vn::pw::importer {

// ---- formats -------------------------------------------------------------------

// The export format of a file, one of the eleven below. Imported vault entries carry the
// source "import:" followed by it.
using Format = std::string;
inline constexpr std::string_view kChrome = "chrome";
inline constexpr std::string_view kFirefox = "firefox";
inline constexpr std::string_view kSafari = "safari";
inline constexpr std::string_view kBitwardenCSV = "bitwarden-csv";
inline constexpr std::string_view kBitwardenJSON = "bitwarden-json";
inline constexpr std::string_view kOnePasswordCSV = "1password-csv";
inline constexpr std::string_view k1PUX = "1pux";
inline constexpr std::string_view kLastPass = "lastpass";
inline constexpr std::string_view kKeePassXC = "keepassxc";
inline constexpr std::string_view kProtonPass = "protonpass";
inline constexpr std::string_view kDashlane = "dashlane";

// The display name of the application that makes exports of this format ("Chrome or Edge",
// "Bitwarden", ...); empty for a text that is not a format.
std::string_view SourceName(std::string_view format);

// ---- errors ----------------------------------------------------------------------
//
// Parse wraps these (and its other failures) behind the file's base name; callers test them
// with vn::Is.

inline const Sentinel ErrNotRecognised{"not a recognised password export"};
inline const Sentinel ErrPasswordProtected{"password-protected export: export without a password"};
inline const Sentinel ErrTooLarge{"export file too large"};

// ---- limits ------------------------------------------------------------------------

// The largest file Parse reads (50 MiB; a file of exactly this size is read).
inline constexpr size_t kMaxFileSize = 52'428'800;
// The largest uncompressed zip entry read (200 MiB).
inline constexpr size_t kMaxZipEntrySize = 209'715'200;
// The most one archive may inflate in all its entries together (200 MiB): a 50 MiB archive of
// many small, highly compressed entries could otherwise make tens of gigabytes of work.
inline constexpr size_t kMaxZipTotalSize = 209'715'200;
// What reading one archive may inflate to. Beyond either cap a read fails with ErrTooLarge.
// Callers pass lower caps where a budget calls for them (the fuzz target, tests).
struct ZipLimits {
  uint64_t entry = kMaxZipEntrySize;  // one entry
  uint64_t total = kMaxZipTotalSize;  // every entry read from one archive together
};
// How much of a file the recognition of JSON exports looks at, and what a caller that sniffs
// files before reading them whole should hand to Detect.
inline constexpr size_t kSniffSize = 65'536;

// ---- results -----------------------------------------------------------------------

// What a successful parse gives.
struct ParsedExport {
  Format format;
  std::string source;              // display name of the exporting application
  std::vector<model::Item> items;  // one per accepted record, in the file's order
  int64_t skipped = 0;             // records read that gave no item
  // Attached files and stored documents the export holds and the items cannot carry (a 1PUX
  // item's file fields, a 1PUX document), each counted once, whether or not its record gave an
  // item: the import names them instead of dropping them unseen.
  int64_t attachments = 0;

  static constexpr auto kJsonFields = std::make_tuple(
      json::Field("format", &ParsedExport::format), json::Field("source", &ParsedExport::source),
      json::Field("items", &ParsedExport::items, json::kEmptyNotNull), json::Field("skipped", &ParsedExport::skipped),
      json::Field("attachments", &ParsedExport::attachments, json::kOmitEmpty));
  friend bool operator==(const ParsedExport&, const ParsedExport&) = default;

  // Normalises the item (Finish, item.h) and keeps it, or counts it as skipped when it has
  // nothing worth importing.
  void Add(model::Item item) {
    Start() = std::move(item);
    Keep();
  }
  // The same without moving the item: Start appends an empty item to fill in place (nothing
  // else may be added meanwhile), Keep then normalises it and keeps or skips it.
  model::Item& Start() { return items.emplace_back(); }
  void Keep();
};

// A ParsedExport of that format with the format's source name and nothing in it yet.
ParsedExport NewParsedExport(std::string_view format);

// ---- entry points ------------------------------------------------------------------

// Recognises and parses a whole export file. name may be a path: only its base name is used,
// and every error begins with it ("<base name>: <cause>"). Files over kMaxFileSize fail with
// ErrTooLarge before anything else is looked at, as do zip exports that inflate past
// zip_limits; files that are no known export fail with ErrNotRecognised; encrypted exports with
// ErrPasswordProtected. Records never fail: the ones that give no item are counted in
// ParsedExport::skipped.
vn::Result<ParsedExport> Parse(std::string_view name, ByteView data, ZipLimits zip_limits = {});

// Recognises a file without reading its records. data may be the whole file or its first
// bytes (kSniffSize is enough for everything but zip archives, which are recognised only
// whole). The name is not consulted.
std::optional<Format> Detect(std::string_view name, ByteView data);

}  // namespace vn::pw::importer
