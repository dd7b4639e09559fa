// The zip exports (1Password's 1PUX, Dashlane's archive) and Bitwarden's JSON export are not
// read yet: Parse refuses them as not recognised, and Detect does not recognise archives.
#include "pw/importer/parsers.h"

namespace vn::pw::importer {

std::optional<Format> DetectZip(std::string_view) { return std::nullopt; }

vn::Result<Result> ParseZip(std::string_view) { return Unexpected(ErrNotRecognised); }

vn::Result<Result> ParseBitwardenJSON(std::string_view) { return Unexpected(ErrNotRecognised); }

}  // namespace vn::pw::importer
