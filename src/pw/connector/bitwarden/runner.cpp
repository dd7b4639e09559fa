/*
 * Holds the work around a `bw` run that needs no child process: finding the program, preparing its
 * environment and arguments, and reading its answer. FindCLI hands the real system's SysEnv to
 * FindCLIIn, which tries the search path and then the places from CliCandidates. BuildChildEnv
 * makes the variables for a run. Afterwards ReadEnvelope unwraps the output, StatusOf reads the
 * account state from its data, and Classify turns a failure's text into an error. Where systems
 * differ, their name (goos) is passed in, so the rules for one can be applied on another.
 */
#include "pw/connector/bitwarden/runner.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "base/config_dir.h"
#include "base/fs.h"
#include "base/json/json.h"
#include "base/process.h"

extern char** environ;

namespace vn::pw::bitwarden {

// The `bw` messages that Classify repeats in its errors. They are fixed texts without vault
// content, and an added one must be as well.
const std::vector<std::string_view> kEchoedMessages = {
    "Logout required before server config update.",
    "Organization not found.",
    "Collection not found.",
    "Organization Id is required.",
    "You must specify a collection id.",
    "Item does not belong to this organization.",
    "An error has occurred.",
    "Failed to fetch",
    "Item is in the trash, the item must be restored before archiving.",
};

namespace {

// Works on ASCII alone and, unlike tolower, doesn't depend on the locale; the bytes of other UTF-8
// letters pass unchanged.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Lower(c);
  return out;
}

std::string_view TrimSpace(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

std::string JoinWin(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) {
    if (!out.empty()) out += '\\';
    out += p;
  }
  return out;
}

}  // namespace

bool EqualFoldASCII(std::string_view a, std::string_view b) {
  // The sizes must be compared first: std::equal gets no end for b and would read past a shorter
  // one.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

std::string BuildGOOS() {
#if defined(_WIN32)
  return "windows";
#elif defined(__APPLE__)
  return "darwin";
#else
  return "linux";
#endif
}

SysEnv RealSysEnv() {
  SysEnv e;
  e.goos = BuildGOOS();
  e.getenv = [](std::string_view key) {
    const char* v = std::getenv(std::string(key).c_str());
    return std::string(v ? v : "");
  };
  e.home = e.getenv("HOME");
  // The lambda holds its own copy of getenv, not a reference to e, so it remains valid after e is
  // returned.
  e.look_path = [getenv = e.getenv](std::string_view name) { return FindProgram(name, getenv("PATH")); };
  e.is_exec = [](const std::string& path, bool exec) {
    struct stat st;
    // stat follows symbolic links, so a link to a regular file counts, while a folder does not.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return !exec || (st.st_mode & 0111) != 0;
  };
  return e;
}

// The order is the order of preference, since FindCLIIn takes the first candidate that qualifies.
std::vector<std::string> CliCandidates(const SysEnv& env) {
  std::vector<std::string> out;
  if (env.goos != "windows") {
    out = {"/opt/homebrew/bin/bw", "/usr/local/bin/bw"};
    if (!env.home.empty()) {
      out.push_back(env.home + "/.local/bin/bw");
      out.push_back(env.home + "/bin/bw");
    }
    return out;
  }
  if (std::string v = env.getenv("LOCALAPPDATA"); !v.empty())
    out.push_back(JoinWin({v, "Microsoft", "WinGet", "Links", "bw.exe"}));
  std::string scoop = env.getenv("SCOOP");
  // Without SCOOP, a home of C:\Users\a leads to C:\Users\a\scoop\shims\bw.exe; with neither, this
  // place is skipped.
  if (scoop.empty() && !env.home.empty()) scoop = env.home + "\\scoop";
  if (!scoop.empty()) out.push_back(JoinWin({scoop, "shims", "bw.exe"}));
  std::string choco = env.getenv("ChocolateyInstall");
  if (choco.empty()) {
    if (std::string pd = env.getenv("ProgramData"); !pd.empty()) choco = pd + "\\chocolatey";
  }
  if (!choco.empty()) out.push_back(JoinWin({choco, "bin", "bw.exe"}));
  // The last choice is a batch file, which IsShim recognises; the candidates before it are .exe
  // programs.
  if (std::string v = env.getenv("APPDATA"); !v.empty()) out.push_back(JoinWin({v, "npm", "bw.cmd"}));
  return out;
}

Result<std::string> FindCLIIn(const SysEnv& env) {
  if (env.look_path) {
    if (auto p = env.look_path("bw")) return *p;
  }
  for (const std::string& c : CliCandidates(env)) {
    // Windows has no execute bits, so there a regular file is enough.
    if (env.is_exec && env.is_exec(c, env.goos != "windows")) return c;
  }
  return Unexpected(ErrNoCLI);
}

Result<std::string> FindCLI() { return FindCLIIn(RealSysEnv()); }

bool EnvKeyHasPrefix(std::string_view goos, std::string_view key, std::string_view prefix) {
  if (key.size() < prefix.size()) return false;
  // Windows ignores letter case in variable names, so "bw_session" has the prefix "BW_" there;
  // elsewhere it is a different variable.
  if (goos == "windows") return EqualFoldASCII(key.substr(0, prefix.size()), prefix);
  return key.starts_with(prefix);
}

std::vector<std::string> BuildChildEnv(std::string_view goos, const std::vector<std::string>& inherited,
                                       std::string_view bw_path, std::string_view data_dir, std::string_view session,
                                       const std::vector<std::string>& extra) {
  const bool win = goos == "windows";
  auto same = [win](std::string_view a, std::string_view b) { return win ? EqualFoldASCII(a, b) : a == b; };
  std::vector<std::string> out;
  std::string path;
  for (const std::string& e : inherited) {
    size_t eq = e.find('=');
    std::string_view key = std::string_view(e).substr(0, eq);
    // Windows keeps entries such as "=C:=C:\dir", whose key is empty; they are passed on
    // untouched. An entry with no '=' is all key.
    if (key.empty()) {
      out.push_back(e);
      continue;
    }
    // Inherited `bw` settings and a master password are dropped, or a BW_SESSION from the
    // surrounding shell would reach the child even when session is empty. What this run needs is
    // added after the loop, so the filter doesn't remove it.
    if (EnvKeyHasPrefix(goos, key, "BW_") || EnvKeyHasPrefix(goos, key, "BITWARDENCLI_") ||
        same(key, "VANTREL_PW_BW_MASTER"))
      continue;
    // Held back so that the child gets a single PATH, the extended one written below.
    if (same(key, "PATH")) {
      path = eq == std::string::npos ? std::string() : e.substr(eq + 1);
      continue;
    }
    out.push_back(e);
  }
  std::string search;
  if (!win) {
    // For "/opt/x/bw" and a PATH of "/usr/bin" the result is
    // "/opt/x:/opt/homebrew/bin:/usr/local/bin:/usr/bin". A bare "bw" gives "." and "/bw" gives
    // "/". An empty PATH is not appended, because an empty element would mean the current folder.
    size_t slash = bw_path.rfind('/');
    std::string dir = slash == std::string_view::npos ? "." : slash == 0 ? "/" : std::string(bw_path.substr(0, slash));
    search = dir + ":/opt/homebrew/bin:/usr/local/bin";
    if (!path.empty()) search += ":" + path;
  } else {
    size_t sep = bw_path.find_last_of("\\/");
    search = (sep == std::string_view::npos || sep == 0) ? "." : std::string(bw_path.substr(0, sep));
    if (!path.empty()) search += ";" + path;
  }
  out.push_back("PATH=" + search);
  out.push_back("BITWARDENCLI_APPDATA_DIR=" + std::string(data_dir));
  if (!session.empty()) out.push_back("BW_SESSION=" + std::string(session));
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

bool IsShim(std::string_view path) {
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a folder, so "/x.cmd/bw" is not a batch file.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return false;
  std::string ext = Lowered(path.substr(dot));
  return ext == ".cmd" || ext == ".bat";
}

// Batch files are run by cmd.exe, which gives characters such as %, & and quotes a meaning of
// their own. Only the listed characters are accepted, and a single other one refuses the whole
// list: "a=b" passes, "a b" does not. An empty argument is refused too, but a list without
// arguments passes.
bool ShimArgsSafe(const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    if (a.empty()) return false;
    for (char c : a) {
      bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                std::string_view("-_./:=@+,").find(c) != std::string_view::npos;
      if (!ok) return false;
    }
  }
  return true;
}

Result<std::string> DefaultDataDirBase(std::string_view goos,
                                       const std::function<std::string(std::string_view)>& getenv) {
  if (goos == "windows") {
    std::string v = getenv("LOCALAPPDATA");
    if (v.empty()) return Unexpected(Errorf("%%LOCALAPPDATA%% is not set"));
    return v;
  }
  // The parent of Vantrel's own folder: the user's configuration folder.
  VN_TRY(std::string vantrel, VantrelFolderFrom(getenv("XDG_CONFIG_HOME"), getenv("HOME")));
  return DirName(vantrel);
}

std::string SafeName(std::string_view id) {
  // Works byte by byte: "a/b" becomes "a_b", and a two-byte UTF-8 letter becomes two underscores.
  std::string out(id);
  for (char& c : out) {
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    if (!ok) c = '_';
  }
  return out;
}

namespace {

// The data stays raw JSON text because its shape depends on the command; functions such as
// StatusOf, ListData and DecodeCipher parse it later.
struct EnvelopeRecord {
  bool success = false;
  std::string message;
  json::Raw data;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("success", &EnvelopeRecord::success),
                      json::Field("message", &EnvelopeRecord::message), json::Field("data", &EnvelopeRecord::data));
};

struct StatusRecord {
  json::Raw template_;
  std::string status;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("template", &StatusRecord::template_), json::Field("status", &StatusRecord::status));
};

}  // namespace

std::string StatusOf(std::string_view data) {
  auto rec = json::Decode<StatusRecord>(data);
  if (!rec) return std::string();
  // The state may sit one level down: {"template":{"status":"locked"}} gives "locked", and without
  // a template the outer status is used. An empty result means the state could not be read.
  if (rec->template_.empty()) return rec->status;
  auto inner = json::Decode<StatusRecord>(rec->template_.text);
  return inner ? inner->status : std::string();
}

std::optional<Envelope> ReadEnvelope(std::string_view out) {
  // Text printed before the object, such as a warning line, is skipped. A null result means that
  // no envelope could be read, which is different from one whose success is false.
  size_t brace = out.find('{');
  if (brace != std::string_view::npos) out.remove_prefix(brace);
  auto rec = json::Decode<EnvelopeRecord>(out);
  if (!rec) return std::nullopt;
  return Envelope{rec->success, std::move(rec->message), std::move(rec->data.text)};
}

Error Classify(std::string_view op, std::string_view message, std::string_view stderr_text) {
  // The newline keeps a phrase from matching across the end of one text and the start of the
  // other.
  std::string all = Lowered(message) + "\n" + Lowered(stderr_text);
  auto has = [&all](std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(),
                       [&all](std::string_view w) { return all.find(w) != std::string::npos; });
  };
  // Run retries when rate-limited, so this is tested before everything else, and in standard error
  // as well as in the message.
  if (has({"429", "too many requests", "slow down", "rate limit"}))
    return Errorf("bitwarden %s: %w", op, model::ErrRateLimited);
  if (has({"vault is locked", "you are not logged in", "session key is invalid"}))
    return Errorf("bitwarden %s: %w", op, model::ErrLocked);
  std::string_view m = TrimSpace(message);
  std::string lm = Lowered(m);
  struct Known {
    std::string_view text;
    const Sentinel& err;
  };
  // These are compared with the whole trimmed message in lower case, so each text here must be in
  // lower case. A search for "not found." would also catch "Organization not found.", which is
  // meant for kEchoedMessages and carries no ErrNotFound.
  static const Known kKnown[] = {
      {"not found.", model::ErrNotFound},
      {"invalid master password.", ErrWrongPassword},
      {"username or password is incorrect. try again.", ErrWrongPassword},
      {"client_id or client_secret is incorrect. try again.", ErrWrongPassword},
      {"cryptography error, the decryption operation failed", ErrWrongPassword},
      {"item is already archived.", ErrAlreadyArchived},
      {"premium status is required to use this feature.", ErrNeedsPremium},
  };
  for (const Known& k : kKnown) {
    if (lm == k.text) return Errorf("bitwarden %s: %w", op, k.err);
  }
  for (std::string_view e : kEchoedMessages) {
    // The error takes the list's own spelling, not the text that `bw` sent.
    if (EqualFoldASCII(m, e)) return Errorf("bitwarden %s: %s", op, e);
  }
  // Only the beginning is compared, and what follows it in the message is not repeated.
  if (lm.starts_with("you are already logged in")) return Errorf("bitwarden %s: already logged in", op);
  return Errorf("bitwarden %s failed (bw output withheld: may contain vault data)", op);
}

}  // namespace vn::pw::bitwarden
