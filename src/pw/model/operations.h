// Optional operations of a connector that the password service looks for at run time (with
// dynamic_cast, like the engine's Archiver and Batcher): locking and unlocking an account,
// signing in with an API key, signing out, refreshing cached listings, counting requests, and the
// two set-up hooks through which the service hands a connector what it keeps for it (sealing of
// files kept at rest, backups of a database file). A connector implements those that make sense
// for its password manager and depends on this module only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/error.h"

namespace vn {
class Context;
}

namespace vn::pw::model {

// Forgets the account's unlocked state (a session, a decrypted database).
class LockConnector {
 public:
  virtual ~LockConnector() = default;
  virtual Error Lock(const Context& ctx) = 0;
};

// Unlocks without a password: the password manager asks the user itself (Touch ID). The service
// prefers this shape when a connector offers both.
class UnlockConnector {
 public:
  virtual ~UnlockConnector() = default;
  virtual Error Unlock(const Context& ctx) = 0;
};

// Unlocks with the master password the user typed.
class PasswordUnlockConnector {
 public:
  virtual ~PasswordUnlockConnector() = default;
  virtual Error Unlock(const Context& ctx, std::string_view password) = 0;
};

// Signs in with an API key (client id and client secret).
class LoginConnector {
 public:
  virtual ~LoginConnector() = default;
  virtual Error Login(const Context& ctx, std::string_view client_id, std::string_view client_secret) = 0;
};

// Signs the account out.
class LogoutConnector {
 public:
  virtual ~LogoutConnector() = default;
  virtual Error Logout(const Context& ctx) = 0;
};

// Drops what the connector cached of the password manager's listings, so the next read asks
// again.
class RefreshConnector {
 public:
  virtual ~RefreshConnector() = default;
  virtual void Refresh() = 0;
};

// The connector's running count of requests to the password manager since it was built.
class RequestCounter {
 public:
  virtual ~RequestCounter() = default;
  virtual int64_t Requests() const = 0;
};

// Seals or opens bytes under a name of the connector's choosing (the service's store does it,
// with the store's key).
using SealFunc = std::function<Result<Bytes>(ByteView data, std::string_view name)>;

// A connector that keeps files of its own at rest sealed by the service.
class AtRestConnector {
 public:
  virtual ~AtRestConnector() = default;
  virtual Error SetAtRest(SealFunc seal, SealFunc open) = 0;
};

// A connector that keeps files of its own in the service's data folder (in a folder of its own
// there); the service names that folder right after building it, before any other call.
class DataFolderConnector {
 public:
  virtual ~DataFolderConnector() = default;
  virtual void SetDataFolder(const std::string& service_folder) = 0;
};

// Keeps a copy of a database file's current bytes before the connector saves over it; an error
// stops the save. The connector calls it with its lock held, so it must not call back into the
// connector.
using FileBackupHook = std::function<Error(ByteView file)>;

// A connector that edits a database file in place and wants a backup before each save.
class BackupConnector {
 public:
  virtual ~BackupConnector() = default;
  virtual void SetBackup(FileBackupHook hook) = 0;
};

}  // namespace vn::pw::model
