/*
 * Holds two constant tables and their lookups: addresses by key, and replacement wording by the
 * original macOS text. Both lookups scan from the top and return a copy of the first match, so in
 * case of duplicates the earlier row wins. They differ on a miss: an unknown key gives an empty
 * string, while an unknown text comes back unchanged and can be shown as it is.
 */
#include "settings/outside.h"

namespace vn::app {

namespace {

// The addresses come in several forms: full https URLs, bare hosts such as my.1password.com, and
// one suffix with a leading dot. They are returned exactly as written, so code that opens a page
// from a bare host has to add the scheme itself.
constexpr OutsideAddress kAddresses[] = {
    {"bitwarden.site", "bitwarden.com", "Bitwarden's web-site domain, named in the missing-tool note"},
    {"bitwarden.cloud", "vault.bitwarden.com", "the host of Bitwarden's own cloud service"},
    {"bitwarden.cli", "https://bitwarden.com/help/cli/", "Bitwarden's page of its command-line tool"},
    {"1password.download", "https://1password.com/downloads/linux/", "1Password's download page for this desktop"},
    {"1password.signin", "https://my.1password.com/signin", "1Password's web sign-in page"},
    {"1password.web", "my.1password.com", "1Password's web domain, where service accounts are made"},
    {"1password.hostSuffix", ".1password.com", "the host suffix of 1Password accounts"},
    {"1password.connect", "https://developer.1password.com/docs/connect/", "1Password's Connect server guide"},
    {"docker.install", "https://docs.docker.com/engine/install/", "Docker's installation guide"},
    {"docker.desktop", "https://docs.docker.com/desktop/setup/install/linux/", "Docker Desktop's page for Linux"},
    {"vantrel.privacy", "https://vantrel.app/privacy", "the privacy policy"},
    {"vantrel.help", "https://vantrel.app/help", "the help pages"},
    {"vantrel.chromeExtension", "https://chromewebstore.google.com/detail/vantrel",
     "the bookmark extension's page in the Chrome Web Store"},
    {"vantrel.firefoxExtension", "https://addons.mozilla.org/firefox/addon/vantrel/",
     "the bookmark extension's page on the Firefox add-ons site"},
};

// The texts are written for the window's labels and buttons.
constexpr LinuxText kTexts[] = {
    {"Show in Finder", "Show in Folder"},
    {"the Finder", "the file manager"},
    {"1Password for Mac", "1Password for Linux"},
    {"your Applications folder", "your applications"},
    {"System Settings", "the desktop's settings"},
    {"macOS remembers your choice.", "Vantrel remembers your choice."},
    // "Open at login" is an autostart entry here: what can stand in its way is the folder.
    {"Open at login isn't available for this copy of Vantrel. Move Vantrel to Applications and try again.",
     "Open at login isn't available for this copy of Vantrel. Check that Vantrel can write to your autostart "
     "folder, then try again."},
    // The missing-tool note: Bitwarden's command-line client comes from npm here.
    {"brew install bitwarden-cli", "npm install -g @bitwarden/cli"},
    // OrbStack is for macOS only: Docker is the one choice here.
    {"Connect needs Docker. Install either one, open it once, then come back here.",
     "Connect needs Docker. Install it, open it once, then come back here."},
    {"Vantrel talks to Bitwarden and Vaultwarden through Bitwarden's official command-line tool, `bw`. Install it "
     "with Homebrew: `brew install bitwarden-cli`, or download it from bitwarden.com and put `bw` in /usr/local/bin "
     "or ~/.local/bin.",
     "Vantrel talks to Bitwarden and Vaultwarden through Bitwarden's official command-line tool, `bw`. Install it "
     "with npm: `npm install -g @bitwarden/cli`, or download it from bitwarden.com and put `bw` in /usr/local/bin "
     "or ~/.local/bin."},
    {"Signing in with the 1Password app needs 1Password for Mac in your Applications folder. Install it, sign in, "
     "then turn on **Settings › Developer › Integrate with other apps**. Or choose a service account as the "
     "sign-in method instead.",
     "Signing in with the 1Password app needs 1Password for Linux in your applications. Install it, sign in, then "
     "turn on **Settings › Developer › Integrate with other apps**. Or choose a service account as the "
     "sign-in method instead."},
};

}  // namespace

// The span refers to a constant array with static storage, so callers may keep it and its views
// for the whole run.
std::span<const OutsideAddress> OutsideAddresses() { return kAddresses; }

std::string OutsideAddressOf(std::string_view key) {
  for (const OutsideAddress& a : kAddresses) {
    if (a.key == key) return std::string(a.address);
  }
  // A mistyped key ends here without an error, so a caller has to treat the empty string as no
  // address.
  return {};
}

// The longer rows are adjacent literals that the compiler joins without a separator; the space at
// the end of each piece is part of the text and of the match.
std::span<const LinuxText> LinuxTexts() { return kTexts; }

std::string ForThisDesktop(std::string_view mac) {
  for (const LinuxText& t : kTexts) {
    // The whole text must match, byte for byte; nothing is replaced inside a longer one. "Show in
    // Finder" becomes "Show in Folder", but the same words with an ellipsis added would come back
    // unchanged. When a pane's macOS wording changes, the first column here must change with it,
    // or the Linux text silently stops appearing.
    if (t.mac == mac) return std::string(t.here);
  }
  return std::string(mac);
}

}  // namespace vn::app
