// CoreAPI: the application's interface to vantrel-core, fifteen asynchronous operations. The
// app model and the setup flow work against it alone and never see JSON; RPCCore implements it
// over the real program, and the demo core in memory.
//
// Each operation takes its completion, which runs once with the result or the error: a
// CoreError for every failure callers tell apart by kind (Is(err, ErrCoreLocked)), or one of the
// few other errors the request path passes on (the platform's launch error, a JSON error for an
// answer that does not read). Stop cannot fail.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "coreclient/json_value.h"
#include "coreclient/records.h"
#include "coreclient/rpc_client.h"

namespace vn::app {

class CoreAPI {
 public:
  virtual ~CoreAPI();

  // vantrel-core's version text.
  virtual void Version(Done<std::string> done) = 0;
  virtual void Status(Done<CoreStatus> done) = 0;
  // A new recovery secret; nothing is created.
  virtual void NewSecret(Done<app::NewSecret> done) = 0;
  // Creates the account from the secret (the 24 recovery words or the recovery code); gives the
  // new device identity, which the caller stores and hands back to Unlock.
  virtual void Create(std::string secret, Done<JSONValue> done) = 0;
  // Joins the account; `replace`: this Mac's Safari bookmarks are replaced by the account's
  // rather than merged. Gives the new device identity.
  virtual void Join(std::string secret, bool replace, Done<JSONValue> done) = 0;
  virtual void Unlock(JSONValue device, Done<void> done) = 0;
  virtual void Forget(Done<void> done) = 0;
  virtual void SetSafariPath(std::string path, Done<SafariPathResult> done) = 0;
  virtual void SetSafariOff(bool off, Done<void> done) = 0;
  // One bookmark sync; `confirm_deletes`: the user agreed to the deletions an earlier sync
  // stopped to ask about.
  virtual void Sync(bool confirm_deletes, Done<SyncResult> done) = 0;
  virtual void Devices(Done<std::vector<Device>> done) = 0;
  // Gives the device identity that holds the passwords collection.
  virtual void TurnOnPasswords(std::string secret, Done<JSONValue> done) = 0;
  // Whether the identity that turning passwords on replaced is still to be locked out.
  virtual void FinishTurnOn(Done<bool> done) = 0;
  virtual void TurnOffPasswords(Done<void> done) = 0;
  // Ends the link: the service is told to end; `done` runs without waiting for it to exit.
  virtual void Stop(std::move_only_function<void()> done) = 0;
};

}  // namespace vn::app
