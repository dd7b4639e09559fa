/*
 * Turns errors into the title, detail, fix and needs-user flag shown to the user. From looks for a
 * core error inside the given one and picks by its kind, mostly passing the core's message on as
 * the detail; other errors get a general text with a retry. FixTitle then names the button for the
 * chosen fix. The entries are filled by position, so their order must match the fields of Problem.
 */
#include "model/problem.h"

#include "coreclient/messages.h"

namespace vn::app {

Problem Problem::From(const Error& err) {
  const CoreError* core = As<CoreError>(err);
  if (core == nullptr) return {"Sync didn't finish", err.Message(), Fix::kRetry, true};
  const std::string& m = core->message;
  using K = CoreError::Kind;
  // The last value is false for Network, Conflict, Server and ICloudBusy, which a later try may
  // clear without the user; the other kinds need the user, even where the fix is also a retry.
  switch (core->kind) {
    case K::NoAccess:
      return {"Vantrel can't open Safari's bookmarks",
              "macOS needs you to choose Safari's folder again so Vantrel can read and update it.", Fix::kChooseFolder,
              true};
    case K::NoAccount:
      return {"This Mac isn't set up", m, Fix::kSetUp, true};
    case K::Locked:
      return {"Vantrel couldn't unlock", m, Fix::kRetry, true};
    case K::Network:
      // An empty message would leave the detail blank, so a general hint takes its place.
      return {"Can't reach Vantrel", m.empty() ? "Check your internet connection." : m, Fix::kRetry, false};
    case K::Conflict:
      return {"Safari was busy", m, Fix::kRetry, false};
    case K::Format:
      return {"Vantrel stopped to keep your bookmarks safe",
              m + " Nothing was changed. Please let us know so we can fix it.", Fix::kContactSupport, true};
    case K::Server:
      return {"Vantrel's server had a problem", m, Fix::kRetry, false};
    case K::Removed:
      return {"This Mac was removed from your Vantrel account",
              "It was removed on another device, so it no longer syncs. Set it up again with your 24 recovery words to "
              "keep Safari in sync.",
              Fix::kSetUpAgain, true};
    case K::Rejected:
      return {"Vantrel needs an update", m, Fix::kCheckForUpdates, true};
    case K::ICloudBusy:
      return {"Waiting for iCloud Bookmarks", m, Fix::kRetry, false};
    case K::Limit:
      return {"Over Vantrel's limit", m, Fix::kRetry, true};
    case K::Deleted:
      return {"This Vantrel account no longer exists", m, Fix::kSetUpAgain, true};
    case K::Transport:
      return {"Vantrel needs to restart", m, Fix::kRelaunch, true};
    case K::Unknown:
      // Leaves the switch for the general text below, which also catches a kind without a case of
      // its own.
      break;
  }
  return {"Sync didn't finish", m, Fix::kRetry, true};
}

Problem Problem::JoinAgain() {
  return {"This Mac needs to join again",
          "Vantrel's key for this Mac isn't in your Keychain any more. Join again with your 24 recovery words.",
          Fix::kSetUpAgain, true};
}

const char* Problem::FixTitle(Fix fix) {
  switch (fix) {
    case Problem::Fix::kChooseFolder:
      return "Choose Safari Folder…";
    case Problem::Fix::kRetry:
      return "Try Again";
    case Problem::Fix::kSetUp:
      return "Set Up Vantrel…";
    case Problem::Fix::kSetUpAgain:
      return "Set Up Again…";
    case Problem::Fix::kOpenAutomationSettings:
      return "Open Privacy Settings…";
    case Problem::Fix::kReviewDeletes:
      return "Review Deletions…";
    case Problem::Fix::kContactSupport:
      return "Email Support…";
    case Problem::Fix::kRelaunch:
      return "Restart Vantrel";
    case Problem::Fix::kCheckForUpdates:
      return "Check for Updates…";
  }
  // Reached only for a value outside the enum, since each fix returns above.
  return "";
}

}  // namespace vn::app
