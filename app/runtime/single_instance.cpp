/*
 * Makes sure one process per folder acts as the running application, using a directory lock to
 * decide and a local socket to talk. Acquire either takes the lock and starts listening, or asks
 * the holder to activate and reports the handover. The holder answers from its event loop, so
 * activation requests are served only while that loop runs.
 */
#include "runtime/single_instance.h"

#include <sys/stat.h>

#include <QLocalServer>
#include <QLocalSocket>
#include <cerrno>
#include <cstdlib>
#include <thread>

#include "base/config_dir.h"
#include "base/fs.h"

namespace vn::app {

namespace {

constexpr char kRequest[] = "activate\n";
constexpr char kAnswer[] = "ok\n";

QString SocketPath(const std::string& folder) { return QString::fromStdString(folder + "/app.socket"); }

// Asks the instance listening at `path` to open its main window; true once it confirmed.
bool AskRunning(const QString& path) {
  QLocalSocket s;
  s.connectToServer(path);
  if (!s.waitForConnected(1000)) return false;
  s.write(kRequest);
  if (!s.waitForBytesWritten(1000)) return false;
  // The answer may arrive in pieces; the terminating NUL is not sent, so three bytes are awaited.
  while (s.bytesAvailable() < static_cast<qint64>(sizeof kAnswer - 1)) {
    if (!s.waitForReadyRead(2000)) return false;
  }
  return s.readAll() == kAnswer;
}

}  // namespace

Result<std::string> SingleInstance::DefaultFolder() {
  const char* rt = std::getenv("XDG_RUNTIME_DIR");
  // A relative or empty value is passed over like an unset one.
  if (rt != nullptr && rt[0] == '/') return std::string(rt) + "/Vantrel";
  return VantrelFolder();
}

Result<SingleInstance::Role> SingleInstance::Acquire(const Options& opts, std::function<void()> on_activate,
                                                     std::unique_ptr<SingleInstance>* instance) {
  if (::mkdir(opts.folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return Unexpected(Errorf("can't make the folder %s: %s", opts.folder, std::strerror(errno)));
  }
  const QString path = SocketPath(opts.folder);
  // Checked only after a failed lock and a failed request, so even a zero wait gets one try at
  // each.
  const auto deadline = std::chrono::steady_clock::now() + opts.wait;
  for (;;) {
    Result<DirLock> lock = LockDir(opts.folder);
    if (lock) {
      std::unique_ptr<SingleInstance> me(new SingleInstance());
      me->lock_ = std::move(*lock);
      me->on_activate_ = std::move(on_activate);
      // Whoever held the lock before is gone; its socket file, if any, is stale.
      QLocalServer::removeServer(path);
      me->server_ = std::make_unique<QLocalServer>();
      me->server_->setSocketOptions(QLocalServer::UserAccessOption);
      if (!me->server_->listen(path)) {
        return Unexpected(
            Errorf("can't listen on %s: %s", path.toStdString(), me->server_->errorString().toStdString()));
      }
      SingleInstance* self = me.get();
      QObject::connect(me->server_.get(), &QLocalServer::newConnection, [self] {
        while (QLocalSocket* c = self->server_->nextPendingConnection()) {
          QObject::connect(c, &QLocalSocket::disconnected, c, &QObject::deleteLater);
          QObject::connect(c, &QLocalSocket::readyRead, [self, c] {
            // A partial line stays buffered until the next readyRead.
            if (!c->canReadLine()) {
              if (c->bytesAvailable() > 64) c->abort();  // not one of ours
              return;
            }
            const bool ours = c->readLine(64) == kRequest;
            if (ours) c->write(kAnswer);
            c->disconnectFromServer();
            if (ours && self->on_activate_) self->on_activate_();
          });
        }
      });
      *instance = std::move(me);
      return Role::kFirst;
    }
    // Only a held lock is worth retrying; other errors end the call.
    if (!Is(lock.error(), ErrDirLocked)) return Unexpected(std::move(lock.error()));
    // The holder may be starting or quitting and not answer; the next round then tries the lock
    // again.
    if (AskRunning(path)) return Role::kHandedOver;
    if (std::chrono::steady_clock::now() >= deadline) return Unexpected(Error(ErrAlreadyRunning));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void SingleInstance::Release() {
  // The server closes before the lock is released: closing removes the socket file, which could
  // otherwise belong to the next holder by then.
  if (server_ != nullptr) {
    server_->close();
    server_.reset();
  }
  lock_.Release();
}

SingleInstance::~SingleInstance() { Release(); }

}  // namespace vn::app
