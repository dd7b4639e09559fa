// The JSON exports. The first byte chooses: even, Parse and Detect of the rest as a file (the
// Bitwarden JSON export when it begins with "{"); odd, the 1PUX parser directly on the rest, as
// if it were an archive's export.data.
#include "import_check.h"
#include "pw/importer/parsers.h"

VN_FUZZ_TARGET(data) {
  using namespace vn;
  fuzz::Input in(data);
  const uint8_t choice = in.Byte();
  std::string_view rest = in.Rest();
  if (choice % 2 == 0) {
    fuzz::CheckImport("bitwarden_export.json", rest);
    return;
  }
  std::vector<uint8_t> buf(rest.begin(), rest.end());
  auto r = pw::importer::Parse1PUX(AsChars(ByteView(buf)));
  if (!r) {
    VN_FUZZ_EXPECT(Is(r.error(), pw::importer::ErrMalformedExportData), r.error().Message());
    VN_FUZZ_EXPECT(r.error().Message().starts_with("1pux: malformed export.data"), r.error().Message());
    return;
  }
  VN_FUZZ_EXPECT(r->format == "1pux", r->format);
  fuzz::CheckResult(*r, buf);
}
