// Password exports: Parse and Detect on the same bytes. Whatever the bytes, Parse gives a
// Result or an error behind the file's name that is one of the importer's failures; every item
// it gives is normalised (normalising it again changes nothing) and owns its texts; Detect
// agrees with Parse on the format.
#include <string>
#include <vector>

#include "base/json.h"
#include "fuzz.h"
#include "pw/importer/csv.h"
#include "pw/importer/importer.h"
#include "pw/importer/item.h"
#include "pw/model/item.h"
#include "pw/model/text.h"

namespace {

using namespace vn;
using namespace vn::pw;

constexpr std::string_view kName = "Edge Passwords.csv";

bool Trimmed(std::string_view s) { return model::TrimSpace(s).size() == s.size(); }

void CheckItem(const model::Item& it) {
  VN_FUZZ_EXPECT(model::IsSyncedType(it.type), it.type);
  VN_FUZZ_EXPECT(!it.title.empty() && Trimmed(it.title), it.title);
  VN_FUZZ_EXPECT(Trimmed(it.username), it.username);
  for (const auto& u : it.urls) VN_FUZZ_EXPECT(!u.empty() && Trimmed(u), u);
  for (const auto& f : it.fields) VN_FUZZ_EXPECT(!importer::Blank(f.value), f.name);
  VN_FUZZ_EXPECT(it.notes.empty() || !importer::Blank(it.notes), it.notes);
  VN_FUZZ_EXPECT(it.tags == model::NormTags(it.tags), "tags not normalised");
  VN_FUZZ_EXPECT(it.ref == model::ItemRef{} && it.version.empty() && !it.has_passkey && !it.has_attachments &&
                     !it.unsupported && !it.repair,
                 "members imports leave empty");
  model::Item again = it;
  VN_FUZZ_EXPECT(importer::Finish(again) && again == it, "normalising twice changed the item");
}

std::string Text(const importer::Result& r) { return json::Encode(r).value(); }

}  // namespace

VN_FUZZ_TARGET(data) {
  std::vector<uint8_t> buf(data.begin(), data.end());
  auto r = importer::Parse(kName, buf);
  auto f = importer::Detect(kName, AsBytes(data));
  if (!r) {
    const Error& e = r.error();
    VN_FUZZ_EXPECT(e.Message().starts_with(std::string(kName) + ": "), e.Message());
    VN_FUZZ_EXPECT(Is(e, importer::ErrNotRecognised) || Is(e, importer::ErrTooLarge) ||
                       Is(e, importer::ErrPasswordProtected) || Is(e, importer::ErrMalformedCSV),
                   e.Message());
    // A file that the CSV reader cannot read was still recognised by its header.
    if (Is(e, importer::ErrMalformedCSV)) VN_FUZZ_EXPECT(f.has_value(), e.Message());
    return;
  }
  VN_FUZZ_EXPECT(f.has_value() && *f == r->format, r->format + " / " + f.value_or("none"));
  VN_FUZZ_EXPECT(r->skipped >= 0, "negative skipped");
  for (const auto& it : r->items) CheckItem(it);
  // The items hold copies: zeroing the caller's buffer changes nothing.
  std::string before = Text(*r);
  std::fill(buf.begin(), buf.end(), 0);
  VN_FUZZ_EXPECT(Text(*r) == before, "the result shares memory with the input");
  if (fuzz::Verbose()) std::printf("%s: %zu items, %lld skipped\n", r->format.c_str(), r->items.size(),
                                   static_cast<long long>(r->skipped));
}
