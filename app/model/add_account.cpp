/*
 * Works out what the add-account form and the sign-in comparison show, and what a submit sends,
 * from the values passed in. MissingTool and Valid judge the form as it stands. For a submit,
 * TakenIDs gives the ids in use, and BuildAddRequest finds a free one through NewAccountID and
 * moves the typed secrets out of their holder. Method texts and comparison rows are indexed by
 * SignInMethod, so they share its order.
 */
#include "model/add_account.h"

#include <unicode/translit.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <memory>

namespace vn::app {

// ---- missing tools ----------------------------------------------------------------------------

std::optional<Prerequisite> MissingFor(const ConnectorStatus& status) {
  if (status.action != std::optional<std::string>("install")) return std::nullopt;
  if (status.kind == "bitwarden") return Prerequisite::kBitwardenCLI;
  if (status.kind == "1password") return Prerequisite::kOnePasswordApp;
  // Other kinds, "1password-connect" among them, name no tool even when their action is "install".
  return std::nullopt;
}

// ---- sign-in methods --------------------------------------------------------------------------

namespace {

struct MethodTexts {
  std::string_view raw, title, short_title, best_for;
};

// TextsOf indexes this by the enum's value, so the rows must keep the enum's order: kConnect is 2
// and reads the third row. The form's op_auth is compared with these `raw` texts as literals
// elsewhere.
constexpr MethodTexts kMethodTexts[] = {
    {"desktop", "1Password app (Touch ID)", "1Password app",
     "Best for: everyday use on your own Mac, including your Private vault."},
    {"service-account", "Service account", "Service account",
     "Best for: shared vaults that sync on their own, even when you're away."},
    {"connect", "Connect server (Advanced)", "Connect server",
     "Best for: big shared vaults or frequent checks, if you already use Docker."},
};

const MethodTexts& TextsOf(SignInMethod m) { return kMethodTexts[static_cast<size_t>(m)]; }

}  // namespace

std::string_view RawValue(SignInMethod m) { return TextsOf(m).raw; }
std::string_view Title(SignInMethod m) { return TextsOf(m).title; }
std::string_view ShortTitle(SignInMethod m) { return TextsOf(m).short_title; }
std::string_view BestFor(SignInMethod m) { return TextsOf(m).best_for; }

std::optional<SignInMethod> SignInMethodFromRaw(std::string_view raw) {
  for (SignInMethod m : kSignInMethods)
    if (RawValue(m) == raw) return m;
  return std::nullopt;
}

std::vector<SignInMethod> OfferedMethods(bool advanced, std::string_view current) {
  std::vector<SignInMethod> out;
  for (SignInMethod m : kSignInMethods) {
    // An account already on Connect keeps it in the list with `advanced` off, or the chooser would
    // lack its own current value. With `advanced` false and `current` "desktop", the list is
    // desktop and service account.
    if (m == SignInMethod::kConnect && !advanced && current != RawValue(SignInMethod::kConnect)) continue;
    out.push_back(m);
  }
  return out;
}

std::string_view VerdictSymbol(Verdict v) {
  switch (v) {
    case Verdict::kYes:
      return "checkmark.circle.fill";
    case Verdict::kNo:
      return "xmark.circle.fill";
    case Verdict::kPartly:
      return "minus.circle.fill";
  }
  return "";
}

const std::vector<SignInFact>& SignInFact::All() {
  using enum Verdict;
  // Built on the first call and kept until exit, so references into it stay valid. Cells go
  // desktop, service account, connect, because Of indexes them by the enum. The verdict rates the
  // answer for the user rather than repeating its wording: "None" under Limits is kYes, since
  // having no limit is good.
  static const std::vector<SignInFact> kAll = {
      {"Runs without you",
       {{{kNo, "No. Needs 1Password unlocked; asks again after it locks or 10 minutes idle"},
         {kYes, "Yes"},
         {kYes, "Yes"}}}},
      {"Private vault", {{{kYes, "Yes"}, {kNo, "No, shared vaults only"}, {kNo, "No, shared vaults only"}}}},
      {"Limits",
       {{{kYes, "None"},
         {kPartly, "About 1,000 requests a day on Families and Teams; a big first sync may pause and resume"},
         {kYes, "None"}}}},
      {"Setup",
       {{{kYes, "One setting in the 1Password app"},
         {kYes, "A token from 1password.com"},
         {kPartly, "Docker, plus server credentials and a token"}}}},
      {"Favourites sync", {{{kNo, "No (tags do)"}, {kNo, "No (tags do)"}, {kYes, "Yes, and tags"}}}},
      {"Deletions",
       {{{kYes, "Archived"}, {kYes, "Archived"}, {kNo, "Not possible. Copies are left in place and reported"}}}},
      {"Adding a vault",
       {{{kYes, "Automatic"},
         {kPartly, "Make a new token"},
         {kPartly, "Grant it to the server, then make a new token"}}}},
  };
  return kAll;
}

std::string CellAccessibleName(const SignInFact& fact, SignInMethod m) {
  return fact.title + ", " + std::string(ShortTitle(m)) + ": " + fact.Of(m).text;
}

// ---- the add form ------------------------------------------------------------------------------

std::vector<std::string> AddableKinds(const std::optional<StatusResult>& status) {
  std::vector<std::string> from = {"1password", "bitwarden"};
  // A list in the status replaces both defaults, even when it is empty. It is copied, so the moves
  // below leave the status untouched.
  if (status && status->kinds) from = *status->kinds;
  const bool demo = status && status->demo;
  std::vector<std::string> out;
  for (std::string& k : from) {
    // Connect is offered as a sign-in method of "1password"; BuildAddRequest puts this kind in
    // when op_auth is "connect".
    if (k == "1password-connect") continue;
    if (k == "fake" && !demo) continue;
    out.push_back(std::move(k));
  }
  return out;
}

std::optional<Prerequisite> MissingTool(const AddAccountForm& form, const std::optional<Prerequisites>& found) {
  if (!found) return std::nullopt;
  if (form.kind == "bitwarden" && !found->bitwardenCLI) return Prerequisite::kBitwardenCLI;
  if (form.kind == "1password" && form.op_auth == "desktop" && !found->onePasswordApp)
    return Prerequisite::kOnePasswordApp;
  return std::nullopt;
}

bool Valid(const AddAccountForm& f) {
  if (f.kind == "1password") {
    if (f.op_auth == "desktop") return !f.op_account.empty();
    if (f.op_auth == "connect") return !f.connect_url.empty();
    return f.has_token;
  }
  if (f.kind == "bitwarden") return f.has_client_id && f.has_client_secret;
  if (f.kind == "keepass") return f.keepass_file.has_value() && (f.has_master_password || f.key_file.has_value());
  return true;
}

bool CompareOpen(const AddAccountForm& form, const std::optional<StatusResult>& status) {
  // Tests whether the user has chosen at all: a stored false also ends here and keeps the
  // comparison closed.
  if (form.show_compare) return *form.show_compare;
  if (!status) return true;
  for (const ConnectorStatus& c : status->connectors)
    if (c.kind == "1password" || c.kind == "1password-connect") return false;
  return true;
}

std::string PrimaryTitle(const AddAccountForm& f) {
  if (f.kind == "1password" && f.op_auth == "connect" && f.connect_local) return "Add and Set Up Connect";
  if (f.kind == "keepass") return "Test and Add";
  return "Add Account";
}

std::string NamePlaceholder(std::string_view kind) {
  if (kind == "bitwarden") return "My Vaultwarden";
  if (kind == "keepass") return "My KeePass";
  return "My 1Password";
}

std::string OnePasswordFooter(const AddAccountForm& f) {
  if (f.op_auth == "desktop")
    return "In 1Password, turn on Settings \u203A Developer \u203A Integrate with other apps. You approve access with "
           "Touch ID; every vault, including Private, is available.";
  if (f.op_auth == "connect") {
    if (f.connect_local)
      return "After adding, the account page walks you through these steps with a Start button for the containers.";
    return "Use a Connect server you already run elsewhere. Non-local addresses must use https.";
  }
  return "Runs unattended but only sees the shared vaults it was granted. The token is kept encrypted on this Mac.";
}

std::unordered_set<std::string> TakenIDs(const std::optional<StatusResult>& status) {
  // Reserved even without a status, so an account named "Vantrel" becomes "vantrel-2".
  std::unordered_set<std::string> taken = {"vantrel"};
  if (status)
    for (const ConnectorStatus& c : status->connectors) taken.insert(c.id);
  return taken;
}

namespace {

// "Any-Latin; Latin-ASCII; Lower", made once per thread (it is costly to make, and not to be
// shared between threads); null when ICU lacks it.
icu::Transliterator* ToAsciiLower() {
  thread_local std::unique_ptr<icu::Transliterator> t = [] {
    UErrorCode err = U_ZERO_ERROR;
    std::unique_ptr<icu::Transliterator> made(icu::Transliterator::createInstance(
        icu::UnicodeString::fromUTF8("Any-Latin; Latin-ASCII; Lower"), UTRANS_FORWARD, err));
    // A failure is remembered as null for the thread and not retried. IdBase then runs without
    // transliteration: ASCII letters and digits survive, anything else separates pieces.
    if (U_FAILURE(err)) made.reset();
    return made;
  }();
  return t.get();
}

// Plain ranges instead of std::isalnum, which depends on the locale and is undefined for negative
// char values. Bytes of non-ASCII UTF-8 fail both ranges and act as separators.
bool AsciiAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Appends the text's letters and digits to `out`, every other character as one "-" (runs of
// them, and a leading one, left out).
void AppendPieces(std::string_view ascii, std::string& out) {
  for (char c : ascii) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (AsciiAlnum(c)) {
      out += c;
    } else if (!out.empty() && out.back() != '-') {
      // For example, " My  Vault!" becomes "my-vault-", and IdBase removes the last "-". As `out`
      // carries over between chunks, a run that crosses a chunk border still gives one "-".
      out += '-';
    }
  }
}

// The base of an id: letters and digits of `text` in lower-case ASCII, pieces joined by "-",
// at most kIDBase characters, no "-" at either end. The text is transliterated a piece at a
// time, until the cut is known, so a very long name costs no more than a short one.
std::string IdBase(std::string_view text) {
  const icu::UnicodeString all =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  icu::Transliterator* t = ToAsciiLower();
  std::string out;
  constexpr int32_t kChunk = 256;
  int32_t at = 0;
  while (at < all.length() && out.size() <= kIDBase) {
    int32_t end = std::min(all.length(), at + kChunk);
    // Never split a surrogate pair.
    if (end < all.length() && U16_IS_LEAD(all.charAt(end - 1))) --end;
    icu::UnicodeString piece(all, at, end - at);
    if (t != nullptr) t->transliterate(piece);
    std::string utf8;
    piece.toUTF8String(utf8);
    AppendPieces(utf8, out);
    // The loop always advances: `end` is lowered only for a full chunk with text after it, which
    // still consumes 255 UTF-16 units.
    at = end;
  }
  // Cut before trimming, as the cut can leave a "-" at the end: 31 letters, a space and more
  // letters, cut to 32 characters, end in "-", and trimming leaves 31.
  if (out.size() > kIDBase) out.resize(kIDBase);
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out;
}

}  // namespace

std::string NewAccountID(std::string_view label, std::string_view kind, const std::unordered_set<std::string>& taken) {
  const std::string name = label.empty() ? ConnectorKind::DisplayName(kind) : std::string(label);
  std::string base = IdBase(name);
  // A name such as "!!!" leaves nothing, so the kind's letters stand in. Digits are dropped here:
  // "1password" gives "password".
  if (base.empty()) {
    for (char c : kind) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c >= 'a' && c <= 'z') base += c;
    }
    if (base.size() > kIDBase) base.resize(kIDBase);
  }
  if (base.empty()) base = "account";
  if (!taken.contains(base)) return base;
  // Ends because `taken` is finite and each n gives a different id. With "my-1password" and
  // "my-1password-2" taken, "My 1Password" gets "my-1password-3".
  for (size_t n = 2;; ++n) {
    const std::string suffix = "-" + std::to_string(n);
    // The stem gives way to the suffix to stay within kIDMax. A full base of 32 characters leaves
    // room for 8, so it is shortened only from "-10000000" on, which has 9.
    std::string stem = base.substr(0, std::min(base.size(), kIDMax - suffix.size()));
    while (!stem.empty() && stem.back() == '-') stem.pop_back();
    std::string id = stem + suffix;
    if (!taken.contains(id)) return id;
  }
}

AddRequest BuildAddRequest(const AddAccountForm& f, const std::unordered_set<std::string>& taken, TypedSecrets& typed) {
  AddRequest r;
  r.config.id = NewAccountID(f.label, f.kind, taken);
  r.config.kind = f.kind;
  r.config.label = f.label.empty() ? ConnectorKind::DisplayName(f.kind) : f.label;
  if (f.kind == "1password") {
    if (f.op_auth == "connect") {
      // Set after the id and label were made from "1password", so an unnamed Connect account is
      // named like any other 1Password account.
      r.config.kind = "1password-connect";
      r.config.connectURL = f.connect_local ? std::string(kLocalConnectAddress) : f.connect_url;
      r.secrets.emplace("token", std::move(typed.token));
    } else {
      r.config.opAuth = f.op_auth;
      if (f.op_auth == "desktop") {
        r.config.opAccount = f.op_account;
      } else {
        r.secrets.emplace("token", std::move(typed.token));
      }
    }
  } else if (f.kind == "bitwarden") {
    if (!f.bw_server.empty()) r.config.bwServer = f.bw_server;
    r.secrets.emplace("clientId", std::move(typed.client_id));
    r.secrets.emplace("clientSecret", std::move(typed.client_secret));
  } else if (f.kind == "keepass") {
    r.keepass = true;
    r.config.keepassFile = f.keepass_file;
    r.config.keepassKeyFile = f.key_file;
    // Changes only the label, "/docs/Home.kdbx" giving "Home"; the id was already made from the
    // kind's display name.
    if (f.label.empty() && f.keepass_file) r.config.label = FileStem(*f.keepass_file);
    r.password = std::move(typed.master_password);
  }
  return r;
}

std::string FileName(std::string_view path) {
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string FileStem(std::string_view path) {
  std::string name = FileName(path);
  const size_t dot = name.rfind('.');
  // Only the last extension goes: "work.backup.kdbx" gives "work.backup". A dot in first place is
  // kept, so ".kdbx" stays whole.
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

}  // namespace vn::app
