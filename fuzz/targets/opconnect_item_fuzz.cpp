// Connect items as a server might send them, through decoding, the item mapping and encoding.
// Parts of the input, separated by a line "--": a Connect item (JSON) and a model item (JSON) to
// write onto it.
//
// The mapping never fails on an item: one role per field, ToModel agrees with ReadOnlyFlags,
// ApplyUpdate leaves the item it was given unchanged and keeps its id, vault, category, version,
// files and unknown members; what the encoder writes decodes to a record that encodes the same.
#include "base/json/json.h"
#include "base/random.h"
#include "fuzz.h"
#include "pw/connector/onepassword-connect/mapping.h"

namespace {

namespace oc = vn::pw::opconnect;

void CheckRoundTrip(const oc::Item& item, const char* what) {
  auto text = oc::EncodeItem(item);
  VN_FUZZ_EXPECT(text.has_value(), std::string(what) + ": encoding failed");
  if (!text) return;
  auto back = oc::DecodeItem(*text);
  VN_FUZZ_EXPECT(back.has_value(), std::string(what) + ": what was written does not decode: " + *text);
  // Kept members are compared as written (a received value may carry white space).
  if (back) {
    VN_FUZZ_EXPECT(oc::EncodeItem(*back).value_or("") == *text,
                   std::string(what) + ": decodes to another record: " + *text);
  }
}

void CheckUpdate(const oc::Item& cur, const vn::pw::model::Item& m) {
  const oc::Item before = cur;
  vn::DeterministicRandom rng("opconnect");
  oc::Item out = oc::ApplyUpdate(cur, m, rng);
  VN_FUZZ_EXPECT(cur == before, "ApplyUpdate changed the item it was given");
  VN_FUZZ_EXPECT(out.id == cur.id && out.vault == cur.vault && out.category == cur.category &&
                     out.version == cur.version && out.files == cur.files && out.extra == cur.extra &&
                     out.state == cur.state && out.updated_at == cur.updated_at,
                 "ApplyUpdate changed what the model doesn't carry");
  VN_FUZZ_EXPECT(out.title == m.title && out.tags == m.tags && out.favorite == m.favorite,
                 "title, tags or favourite not written");
  CheckRoundTrip(out, "updated item");
}

}  // namespace

VN_FUZZ_TARGET(data) {
  vn::fuzz::Input in(data);
  std::string_view item_text = in.Part();
  std::string_view model_text = in.Rest();

  auto other = vn::json::Decode<vn::pw::model::Item>(model_text);
  if (auto item = oc::DecodeItem(item_text)) {
    VN_FUZZ_EXPECT(oc::Classify(*item).size() == item->fields.size(), "one role per field");
    oc::ReadOnly ro = oc::ReadOnlyFlags(*item);
    vn::pw::model::Item m = oc::ToModel("c", *item);
    VN_FUZZ_EXPECT(m.has_passkey == ro.has_passkey && m.unsupported == ro.unsupported, "flags disagree");
    VN_FUZZ_EXPECT(m.ref.id == item->id && m.ref.container == item->vault.id, "reference not carried");
    CheckRoundTrip(*item, "item");
    CheckUpdate(*item, m);
    if (other) CheckUpdate(*item, *other);
  }
  if (other) {
    vn::DeterministicRandom rng("create");
    auto made = oc::NewItem("v1", *other, rng);
    VN_FUZZ_EXPECT(made || vn::Is(made.error(), vn::pw::model::ErrReadOnly), made.error().Message());
    if (made) CheckRoundTrip(*made, "new item");
  }
}
