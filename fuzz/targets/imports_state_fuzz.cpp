// The import folder's state as vantrel-passwords loads it on first use. The first byte picks
// the file the rest becomes: 0 imports.enc sealed with the service's key, 1 imports.enc as the
// bytes are (damaged or foreign), 2 the plain imports.json of an older build (no imports.enc).
//
// What loads is exactly what the file's JSON decodes to (the newest 20 events), or an empty state
// when it doesn't decode; a plain file that loaded is sealed into imports.enc and destroyed, one
// that didn't is left alone; and a state saved and loaded again is the same.
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "base/json/json.h"
#include "cmd/vn-passwords/app.h"
#include "cmd/vn-passwords/imports.h"
#include "fuzz.h"
#include "temp_dir.h"

namespace {

using namespace vn::pw::service;

// imports.enc's object, as this build writes it.
struct ImportsFile {
  std::string folder;
  std::vector<ImportEvent> recent;
  static constexpr auto kJsonFields =
      std::make_tuple(vn::json::Field("folder", &ImportsFile::folder),
                      vn::json::Field("recent", &ImportsFile::recent, vn::json::kEmptyNotNull));
};

std::unique_ptr<App> MakeApp(const std::string& dir) {
  auto made = NewApp(dir, false, Log([](std::string_view) {}));
  if (!made) return nullptr;
  std::unique_ptr<App> app = std::move(made->app);
  if (app->fs.MkdirAll(dir, 0700)) return nullptr;
  if (app->settings.UseKey(vn::Bytes(32, 5))) return nullptr;
  return app;
}

std::string Encoded(const std::string& folder, const std::vector<ImportEvent>& recent) {
  return vn::json::Encode(ImportsFile{folder, recent}).value_or("<unencodable>");
}

bool Exists(const std::string& path) { return static_cast<bool>(vn::RealFS().Lstat(path)); }

}  // namespace

VN_FUZZ_TARGET(data) {
  static const vn::fuzz::TempDir dir("vn-fuzz-imports");
  static std::unique_ptr<App> app = MakeApp(dir / "data");
  VN_FUZZ_EXPECT(app != nullptr, "the service could not be made");

  vn::fuzz::Input in(data);
  const uint8_t which = in.Byte() % 3;
  const std::string_view body = in.Rest();
  const std::string enc = app->settings.store()->Path(kImportsFile), plain = app->settings.store()->Path(kImportsJSON);
  ::unlink(enc.c_str());
  ::unlink(plain.c_str());
  if (which == 0) {
    VN_FUZZ_EXPECT(!app->settings.store()->SaveSealed(kImportsFile, vn::AsBytes(body)), "sealing failed");
  } else {
    vn::fuzz::WriteFile(which == 1 ? enc : plain, body);
  }

  // What the bytes hold, when the service can read them at all.
  auto want = vn::json::Decode<ImportsFile>(body);
  // (A plain file over 1 MiB is no state of this service's.)
  const bool readable = which == 0 || (which == 2 && body.size() <= (size_t{1} << 20));
  std::string expect = Encoded("", {});
  if (readable && want) {
    if (want->recent.size() > kMaxRecentImports) want->recent.resize(kMaxRecentImports);
    expect = Encoded(want->folder, want->recent);
  }

  app->imports.Forget();
  std::shared_ptr<ImportsState> s = app->imports.Now();
  std::string got;
  {
    std::lock_guard lock(s->mu);
    VN_FUZZ_EXPECT(s->recent.size() <= kMaxRecentImports, std::to_string(s->recent.size()));
    VN_FUZZ_EXPECT(s->watch == nullptr, "a watcher runs after loading");
    got = Encoded(s->folder, s->recent);
  }
  VN_FUZZ_EXPECT(got == expect, got + " != " + expect);

  if (which == 2) {
    // Carried over: sealed, and the plain copy gone; else the plain file stays as it was.
    const bool carried = readable && want;
    VN_FUZZ_EXPECT(Exists(plain) != carried, "imports.json after loading");
    VN_FUZZ_EXPECT(Exists(enc) == carried, "imports.enc after loading");
  }

  // Saved and loaded again: the same state.
  {
    std::lock_guard lock(s->mu);
    VN_FUZZ_EXPECT(!s->Save(), "saving failed");
  }
  app->imports.Forget();
  std::shared_ptr<ImportsState> again = app->imports.Now();
  std::lock_guard lock(again->mu);
  const std::string reloaded = Encoded(again->folder, again->recent);
  VN_FUZZ_EXPECT(reloaded == got, reloaded + " != " + got);
}
