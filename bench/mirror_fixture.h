// The two containers of the mirror benchmarks: n items a side (half identical, a fifth the same
// login with other content, the rest unique per side, every tenth identical pair with other
// tags), in the containers "a" of the source and "b" of the target.
#pragma once

#include <string>

#include "base/time.h"
#include "pw/model/item.h"
#include "testing/pw/testconn.h"

namespace vn::bench {

inline Time MirrorAt(int64_t sec) { return Time::FromUnix(1767225600 + sec); }

inline pw::model::Item MirrorLogin(std::string title, std::string user, std::string pw, std::string url, int64_t mod) {
  pw::model::Item it;
  it.type = "login";
  it.title = std::move(title);
  it.username = std::move(user);
  it.password = std::move(pw);
  it.urls = {std::move(url)};
  it.modified = MirrorAt(mod);
  return it;
}

inline void PopulateMirror(pw::testing::TestConnector& src, pw::testing::TestConnector& tgt, int n) {
  int same = n / 2, differ = n / 5;
  for (int i = 0; i < n; i++) {
    std::string k = std::to_string(i);
    if (i < same) {
      pw::model::Item s = MirrorLogin("Site " + k, "user" + k, "pw" + k, "https://site" + k + ".example.com", i);
      pw::model::Item t = s;
      if (i % 10 == 0) s.tags = {"work"}, t.tags = {"home"};
      src.Put("a", s);
      tgt.Put("b", t);
    } else if (i < same + differ) {
      pw::model::Item s = MirrorLogin("Mail " + k, "me" + k, "old" + k, "https://mail" + k + ".example.com", 100);
      pw::model::Item t =
          MirrorLogin("Mail " + k, "me" + k, "new" + k, "https://mail" + k + ".example.com", i % 2 ? 200 : 50);
      src.Put("a", s);
      tgt.Put("b", t);
    } else {
      src.Put("a", MirrorLogin("Only src " + k, "s" + k, "x", "https://src" + k + ".example.org", 0));
      tgt.Put("b", MirrorLogin("Only tgt " + k, "t" + k, "y", "https://tgt" + k + ".example.org", 0));
    }
  }
}

}  // namespace vn::bench
