// 1Password items as the SDK might hand them over, through the item mapping, and error texts
// through the redaction. Parts of the input, separated by a line "--": an SDK item (JSON), a
// model item (JSON) to write onto it, an error text, and the secrets to redact (one a line).
//
// The mapping never fails on an item: Classify gives one role per field, ToModel and
// ReadOnlyFlags agree, ApplyUpdate leaves the item it was given unchanged, keeps every skipped
// field as it was and in order, and keeps what the model doesn't carry (ids, category, files,
// document). The redaction answers at most 163 bytes and never an otpauth address.
#include <algorithm>
#include <vector>

#include "base/json/json.h"
#include "base/random.h"
#include "fuzz.h"
#include "pw/connector/onepassword/redact.h"
#include "pw/connector/onepassword/sdk_mapping.h"

namespace {

namespace op = vn::pw::onepassword;

void CheckUpdate(const op::sdk::Item& cur, const vn::pw::model::Item& m, const std::vector<op::Role>& roles) {
  const op::sdk::Item before = cur;
  vn::DeterministicRandom rng("onepassword");
  op::sdk::Item out = op::ApplyUpdate(cur, m, rng);
  VN_FUZZ_EXPECT(cur == before, "ApplyUpdate changed the item it was given");
  VN_FUZZ_EXPECT(out.id == cur.id && out.vault_id == cur.vault_id && out.category == cur.category &&
                     out.version == cur.version && out.files == cur.files && out.document == cur.document &&
                     out.created_at == cur.created_at && out.updated_at == cur.updated_at,
                 "ApplyUpdate changed what the model doesn't carry");
  VN_FUZZ_EXPECT(out.title == m.title && out.notes == m.notes && out.tags == m.tags,
                 "title, notes or tags not written");
  // The skipped fields, in order, are a subsequence of the output's fields.
  size_t at = 0;
  for (size_t i = 0; i < cur.fields.size(); i++) {
    if (roles[i] != op::Role::Skip) continue;
    while (at < out.fields.size() && !(out.fields[at] == cur.fields[i])) at++;
    VN_FUZZ_EXPECT(at < out.fields.size(), "a skipped field was lost or changed: " + cur.fields[i].id);
    at++;
  }
  // Sections are only ever added.
  VN_FUZZ_EXPECT(out.sections.size() >= cur.sections.size() &&
                     std::equal(cur.sections.begin(), cur.sections.end(), out.sections.begin()),
                 "ApplyUpdate dropped or changed a section");
}

}  // namespace

VN_FUZZ_TARGET(data) {
  vn::fuzz::Input in(data);
  std::string_view item_text = in.Part();
  std::string_view model_text = in.Part();
  std::string_view error_text = in.Part();
  std::string_view secrets_text = in.Rest();

  if (auto item = vn::json::Decode<op::sdk::Item>(item_text)) {
    std::vector<op::Role> roles = op::Classify(*item);
    VN_FUZZ_EXPECT(roles.size() == item->fields.size(), "one role per field");
    op::ReadOnly ro = op::ReadOnlyFlags(*item);
    vn::pw::model::Item m = op::ToModel("op", *item);
    VN_FUZZ_EXPECT(m.has_passkey == ro.has_passkey && m.unsupported == ro.unsupported, "flags disagree");
    VN_FUZZ_EXPECT(m.ref.id == item->id && m.ref.container == item->vault_id, "reference not carried");
    CheckUpdate(*item, m, roles);
    if (auto other = vn::json::Decode<vn::pw::model::Item>(model_text)) CheckUpdate(*item, *other, roles);
  }
  if (auto other = vn::json::Decode<vn::pw::model::Item>(model_text)) {
    vn::DeterministicRandom rng("create");
    auto params = op::CreateParams("v1", *other, rng);
    VN_FUZZ_EXPECT(params || vn::Is(params.error(), vn::pw::model::ErrReadOnly), params.error().Message());
  }

  std::vector<std::string_view> secrets;
  for (size_t start = 0; start <= secrets_text.size();) {
    size_t nl = secrets_text.find('\n', start);
    if (nl == std::string_view::npos) nl = secrets_text.size();
    secrets.push_back(secrets_text.substr(start, nl - start));
    start = nl + 1;
  }
  std::string red = op::Redact(error_text, secrets);
  VN_FUZZ_EXPECT(red.size() <= 163, red);
  std::string lower = red;
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  VN_FUZZ_EXPECT(lower.find("otpauth://") == std::string::npos, red);
}
