/*
 * Decides whether a path lies in a cloud-synced folder and names the service. CloudSynced makes
 * the path absolute, hands it to Rules::Synced, and looks a second time with links resolved only
 * when the first look finds nothing. Rules takes what it knows of the system from a CloudEnv: it
 * builds candidate roots from the home folder, environment variables and Dropbox's own
 * configuration, and compares them with the path as text. LiveCloudEnv supplies the record for the
 * running system.
 */
#include "pw/inbox/cloud.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <vector>

#include "base/bytes.h"
#include "base/fs.h"
#include "base/json/json.h"
#include "base/utf8.h"

namespace vn::pw::inbox {
namespace {

struct Root {
  std::string path;
  std::string provider;
};

// The Dropbox configuration file is small; anything larger is not one.
constexpr size_t kMaxInfoFile = 1 << 20;

class Rules {
 public:
  explicit Rules(const CloudEnv& env) : env_(env), win_(env.os == "windows"), mac_(env.os == "darwin") {}

  char Sep() const { return win_ ? '\\' : '/'; }

  // Parts joined with the separator; on systems other than Windows also made lexically clean
  // ("a/b/../c" is "a/c"), as a link's relative target needs.
  std::string Join(std::initializer_list<std::string_view> parts) const {
    std::string out;
    for (std::string_view p : parts) {
      if (p.empty()) continue;
      if (!out.empty() && out.back() != Sep()) out.push_back(Sep());
      out += p;
    }
    if (!win_ && !out.empty()) out = std::filesystem::path(out).lexically_normal().string();
    return out;
  }

  // The form in which paths are compared. On Windows "C:/Data/" becomes "c:\data"; on macOS only
  // case and trailing separators go, and elsewhere case is kept because it tells files apart.
  std::string Norm(std::string p) const {
    if (win_) {
      for (char& c : p) c = c == '/' ? '\\' : c;
    }
    while (p.size() >= 2 && p.back() == Sep()) {
      // "C:\" keeps its separator, since "C:" alone would mean the current folder of that drive.
      if (win_ && p.size() == 3 && p[1] == ':') break;
      p.pop_back();
    }
    return win_ || mac_ ? utf8::ToLower(p) : p;
  }

  bool Within(const std::string& p, const std::string& root) const {
    if (root.empty()) return false;
    std::string np = Norm(p), nr = Norm(root);
    if (np == nr) return true;
    // A root such as "/" still ends in its separator after Norm. Without it the test below works
    // for such roots too: "/" becomes empty, and the path's own first "/" is the separator looked
    // for.
    if (!nr.empty() && nr.back() == Sep()) nr.pop_back();
    // The separator after the prefix is what keeps "/home/u/Dropbox2" out of "/home/u/Dropbox".
    return np.size() > nr.size() && np.compare(0, nr.size(), nr) == 0 && np[nr.size()] == Sep();
  }

  std::optional<std::string> Synced(const std::string& p) const {
    if (mac_ && !env_.home.empty()) {
      std::string cs = Join({env_.home, "Library", "CloudStorage"});
      if (Within(p, cs)) {
        std::string np = Norm(p), ncs = Norm(cs);
        // The CloudStorage folder itself belongs to no single provider, so the answer is nothing,
        // without a look at the other roots.
        if (np == ncs) return std::nullopt;
        // Both strings have been lowered by Norm, as StorageProvider's prefixes require:
        // ".../CloudStorage/OneDrive-Work/x" leaves "onedrive-work" as the first component.
        std::string_view below = std::string_view(np).substr(ncs.size() + 1);
        std::string_view first = below.substr(0, below.find(Sep()));
        return StorageProvider(first);
      }
    }
    // The first root holding the path wins, so the order in which Roots adds them decides the name
    // where roots overlap.
    for (const Root& r : Roots()) {
      if (Within(p, r.path)) return r.provider;
    }
    if (win_) {
      // Google Drive can sit on a drive letter of its own, which no root predicts, so its folder
      // names are looked for anywhere in the path. Whole components are compared: "my drive
      // backup" does not match.
      std::string np = Norm(p);
      size_t start = 0;
      for (;;) {
        size_t end = np.find(Sep(), start);
        std::string_view part = std::string_view(np).substr(start, end == std::string::npos ? end : end - start);
        if (part == "my drive" || part == "shared drives") return std::string("Google Drive");
        if (end == std::string::npos) break;
        start = end + 1;
      }
    }
    return std::nullopt;
  }

 private:
  static std::string StorageProvider(std::string_view name) {
    static constexpr std::pair<std::string_view, std::string_view> kTable[] = {
        {"dropbox", "Dropbox"}, {"onedrive", "OneDrive"},   {"googledrive", "Google Drive"},
        {"box", "Box"},         {"icloud", "iCloud Drive"},
    };
    for (const auto& [prefix, provider] : kTable) {
      if (name.starts_with(prefix)) return std::string(provider);
    }
    // An unknown service still gives an answer, because whatever lies below CloudStorage counts as
    // synced.
    return "a cloud drive";
  }

  std::string Env(std::string_view name) const { return env_.getenv ? env_.getenv(name) : std::string(); }

  std::vector<Root> Roots() const {
    std::vector<Root> out;
    if (win_) {
      for (std::string_view v : {"OneDrive", "OneDriveConsumer", "OneDriveCommercial"}) {
        if (std::string d = Env(v); !d.empty()) out.push_back({d, "OneDrive"});
      }
      std::string base = Env("USERPROFILE");
      if (base.empty()) base = env_.home;
      if (!base.empty()) {
        out.push_back({Join({base, "Dropbox"}), "Dropbox"});
        out.push_back({Join({base, "iCloudDrive"}), "iCloud Drive"});
        out.push_back({Join({base, "Box"}), "Box"});
        out.push_back({Join({base, "Google Drive"}), "Google Drive"});
      }
      std::vector<std::string> files;
      for (std::string_view v : {"LOCALAPPDATA", "APPDATA"}) {
        if (std::string d = Env(v); !d.empty()) files.push_back(Join({d, "Dropbox", "info.json"}));
      }
      DropboxRoots(files, out);
      return out;
    }
    // Join skips empty parts, so an empty home would turn the roots below into relative paths such
    // as "Dropbox".
    if (env_.home.empty()) return out;
    out.push_back({Join({env_.home, "Dropbox"}), "Dropbox"});
    DropboxRoots({Join({env_.home, ".dropbox", "info.json"})}, out);
    if (mac_) {
      out.push_back({Join({env_.home, "Library", "Mobile Documents"}), "iCloud Drive"});
      out.push_back({Join({env_.home, "Google Drive"}), "Google Drive"});
      out.push_back({Join({env_.home, "OneDrive"}), "OneDrive"});
      const std::string docs = Join({env_.home, "Library", "Mobile Documents", "com~apple~CloudDocs"});
      for (std::string_view entry : {"Desktop", "Documents"}) {
        if (!env_.read_link) break;
        auto target = env_.read_link(Join({docs, entry}));
        if (!target || target->empty()) continue;
        // A relative target counts from the folder that holds the link: "../../../Desktop" seen
        // from com~apple~CloudDocs is Desktop in the home folder, once Join has removed the "..".
        std::string root = target->front() == '/' ? Join({*target}) : Join({docs, *target});
        out.push_back({root, "iCloud Drive (Desktop & Documents)"});
      }
    }
    return out;
  }

  // The "path" of every account in Dropbox's info.json files; a file that is missing or not an
  // object of account objects adds nothing.
  void DropboxRoots(const std::vector<std::string>& files, std::vector<Root>& out) const {
    if (!env_.read_file) return;
    for (const std::string& f : files) {
      auto text = env_.read_file(f);
      if (!text) continue;
      auto v = json::Parse(*text);
      if (!v || !v->is_object()) continue;
      // Held back until the whole file has passed, so a malformed account late in the file can't
      // leave the paths of earlier ones in out.
      std::vector<Root> found;
      bool ok = true;
      for (const auto& m : v->members()) {
        if (!m.value.is_object()) {
          ok = false;
          break;
        }
        const json::Value* path = m.value.Find("path", false);
        if (path == nullptr || path->is_null()) continue;
        if (!path->is_string()) {
          ok = false;
          break;
        }
        if (!path->AsString().empty()) found.push_back({path->AsString(), "Dropbox"});
      }
      if (ok) out.insert(out.end(), found.begin(), found.end());
    }
  }

  // Kept by reference: the environment must outlive the Rules object, as it does in CloudSynced.
  const CloudEnv& env_;
  const bool win_;
  const bool mac_;
};

// An empty HOME counts as unset and gives way to the user database; an empty result means the home
// is unknown.
std::string HomeDir() {
  if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') return h;
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
  return "";
}

}  // namespace

CloudEnv LiveCloudEnv() {
  CloudEnv env;
#if defined(__APPLE__)
  env.os = "darwin";
#elif defined(_WIN32)
  env.os = "windows";
#else
  env.os = "linux";
#endif
  env.home = HomeDir();
  env.getenv = [](std::string_view name) {
    // Copied into a string first because a string_view need not end in a zero byte.
    const char* v = std::getenv(std::string(name).c_str());
    return std::string(v ? v : "");
  };
  env.read_file = [](const std::string& path) -> Result<std::string> {
    VN_TRY(Bytes b, RealFS().ReadFile(path, kMaxInfoFile));
    return std::string(AsChars(b));
  };
  env.read_link = [](const std::string& path) { return RealFS().Readlink(path); };
  env.absolute = [](const std::string& path) -> Result<std::string> {
    std::error_code ec;
    auto abs = std::filesystem::absolute(path, ec);
    if (ec) return Unexpected(Errorf("absolute %s: %s", path, ec.message()));
    return abs.lexically_normal().string();
  };
  env.resolve = [](const std::string& path) { return RealFS().Realpath(path); };
  return env;
}

std::optional<std::string> CloudSynced(const CloudEnv& env, std::string_view path) {
  Rules rules(env);
  std::string p(path);
  if (env.absolute) {
    if (auto abs = env.absolute(p)) p = std::move(*abs);
  }
  // The path is tried before its links are resolved because a root may itself be a link: ~/Dropbox
  // pointing to another disk is recognised by its name only here. The second look finds the
  // opposite case, a link elsewhere that leads into a synced folder.
  if (auto provider = rules.Synced(p)) return provider;
  if (env.resolve) {
    if (auto resolved = env.resolve(p); resolved && *resolved != p) return rules.Synced(*resolved);
  }
  return std::nullopt;
}

std::optional<std::string> CloudSynced(std::string_view path) { return CloudSynced(LiveCloudEnv(), path); }

}  // namespace vn::pw::inbox
