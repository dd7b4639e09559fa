// The JSON documents of exports (Bitwarden's JSON export, 1PUX's export.data): read through the
// JSON layer's binder with lenient member names (exact, else without regard to ASCII case),
// members not declared ignored, null read as empty and a value of the wrong JSON type making
// the whole document malformed.
#pragma once

#include <string_view>

#include "base/json/json.h"
#include "pw/importer/importer.h"

namespace vn::pw::importer {

// Documents that cannot be read. A syntax error reads "<what> at byte N", N the bytes read
// before the error; a value of the wrong type reads "<what>". Both answer to the sentinel.
inline const Sentinel ErrMalformedJSON{"malformed JSON"};
inline const Sentinel ErrMalformedExportData{"malformed export.data"};

// The document decoded into T, or "<format>: <what>[ at byte N]".
template <class T>
vn::Result<T> DecodeExport(std::string_view data, std::string_view format, const Sentinel& what) {
  json::DecodeOptions opts;
  opts.wipe = true;
  T doc{};
  Error err = json::Decode(data, doc, opts);
  if (!err) return doc;
  if (const auto* syntax = As<json::SyntaxError>(err)) {
    return Unexpected(Errorf("%s: %w at byte %d", format, what, syntax->offset));
  }
  return Unexpected(Errorf("%s: %w", format, what));
}

}  // namespace vn::pw::importer
