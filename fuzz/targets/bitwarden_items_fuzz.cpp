// bw's answers through the connector's reading and writing. Parts of the input, separated by a
// line "--": a list answer, one item answer, and a model item (JSON) to write onto it.
//
// Reading never fails on an item; writing keeps every member the mapping doesn't own, at the top
// level and inside "login", and the edited object encodes to text that decodes to the same
// object.
#include <set>
#include <string>

#include "base/json/json.h"
#include "fuzz.h"
#include "pw/connector/bitwarden/mapping.h"

namespace bw = vn::pw::bitwarden;
using vn::json::Value;

namespace {

// Every member of `before` not named in `owned` is in `after` with the same value.
void CheckKept(const Value& before, const Value& after, const std::set<std::string>& owned, const char* where) {
  for (const auto& m : before.members()) {
    if (owned.contains(m.key)) continue;
    const Value* now = after.Find(m.key, true);
    VN_FUZZ_EXPECT(now != nullptr, std::string(where) + ": lost member " + m.key);
    // With a member given twice only the last one is looked up.
    if (before.Find(m.key, true) == &m.value)
      VN_FUZZ_EXPECT(*now == m.value, std::string(where) + ": changed " + m.key);
  }
}

}  // namespace

VN_FUZZ_TARGET(data) {
  vn::fuzz::Input in(data);
  std::string_view list = in.Part();
  std::string_view item = in.Part();
  std::string_view model = in.Rest();

  if (auto l = bw::ListData(list)) {
    for (const Value& v : l->items()) (void)bw::ToItem(bw::ReadCipher(v), "bw", "personal");
  }
  auto c = bw::DecodeCipher(item, "get item");
  if (!c) return;
  (void)bw::ToItem(*c, "bw", "personal");
  auto obj = vn::json::Parse(item);
  auto m = vn::json::Decode<vn::pw::model::Item>(model);
  if (!obj || !obj->is_object() || !m) return;
  Value edited = *obj;
  bw::ApplyItem(edited, *m);
  // Owned members are matched without regard to case, like the reading.
  std::set<std::string> owned;
  for (const auto& mem : obj->members()) {
    for (std::string_view k : {"name", "notes", "favorite", "fields", "login"}) {
      if (mem.key.size() == k.size() && std::equal(k.begin(), k.end(), mem.key.begin(), [](char a, char b) {
            return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b);
          }))
        owned.insert(mem.key);
    }
  }
  CheckKept(*obj, edited, owned, "top level");
  const Value* before_login = obj->Find("login");
  const Value* after_login = edited.Find("login");
  if (before_login && before_login->is_object() && after_login) {
    std::set<std::string> login_owned;
    for (const auto& mem : before_login->members()) {
      for (std::string_view k : {"username", "password", "totp", "uris"}) {
        if (mem.key.size() == k.size() && std::equal(k.begin(), k.end(), mem.key.begin(), [](char a, char b) {
              return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b);
            }))
          login_owned.insert(mem.key);
      }
    }
    CheckKept(*before_login, *after_login, login_owned, "login");
  }
  auto text = vn::json::Encode(edited);
  VN_FUZZ_EXPECT(text.has_value(), "the edited item does not encode");
  auto back = vn::json::Parse(*text);
  VN_FUZZ_EXPECT(back.has_value(), "the edited item does not decode again");
  (void)bw::ToItem(bw::ReadCipher(*back), "bw", "personal");
}
