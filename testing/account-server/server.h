// A small account server for tests and the demo: in-memory storage, the protocol of the
// account-server client over HTTP or HTTPS on a loopback port, and the checks a real server
// makes (proof of work, request signatures with account, device, time window and unique nonce,
// the membership log's chain and rules on every append, at most 20 devices, and for each
// collection a chain of commits with signed heads plus its newest snapshot). Switches let tests
// make it misbehave on purpose, and it records every request it receives.
//
// With a data file (ServerOptions::data_file) the accounts outlive the server: the file is read
// at start and written atomically after each change, before the change is answered; a write
// that fails undoes the change and refuses the request. Seen nonces are kept in memory only.
// Every refusal can be reported (ServerOptions::log) with its reason, e.g. a signature made for
// another host than the one the server is bound to.
//
// Collections: a commit is taken only as the next sequence number ("conflict" when another
// took it first), made at the log's newest entry ("log_changed" otherwise), while no rotation
// is due ("rotation_required"), within the snapshot interval ("snapshot_required") and the
// size limit ("too_big"). A snapshot is taken when it stands at a stored commit, is made at
// the log's newest entry and is not older than the stored one ("conflict"). A pull sends the
// newest snapshot when the client is behind it, with the heads that lead the client's known
// head up to it, then the commits after it, in pages.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "account-server/tls.h"
#include "api/api.h"
#include "auth/head.h"
#include "base/error.h"
#include "base/fs.h"
#include "member/log.h"

namespace vn::testing {

struct ServerOptions {
  int pow_bits = 8;                   // proof of work asked of a new account
  size_t max_devices = 20;            // member devices an account may have
  std::string host = "vantrel.test";  // the host name clients bind into signatures
  int64_t time_window = 300;          // seconds a signed request's time may be off
  std::function<int64_t()> now;       // Unix seconds; null: the system clock
  std::optional<TestCert> tls;        // serve HTTPS with this certificate
  std::string bind = "127.0.0.1";
  int port = 0;                   // 0: any free port
  size_t page_size = 100;         // heads and commits one pull reply carries at most
  uint64_t snapshot_every = 256;  // commits after the newest snapshot before one is required; 0: never
  // Largest sealed commit or snapshot; a bigger one means the collection is over the limit.
  size_t max_collection_bytes = size_t{5} << 20;
  // Keeps the accounts in this file (empty: in memory only). One server per file's folder.
  std::string data_file;
  FileSystem* fs = nullptr;  // where the data file lives; null: the real files
  // Told one line for each refused request, saying why; null: nothing is told.
  std::function<void(const std::string&)> log;
};

inline const Sentinel ErrDataFile{"account server: the data file can't be used"};

// One request as the server received it, and how it answered.
struct RecordedRequest {
  std::string path;
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::string body;
  int status = 0;
  std::string code;  // the refusal code, empty on success

  // The value of a header (name in any case), or empty.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
};

class AccountServer {
 public:
  explicit AccountServer(ServerOptions options = {});
  ~AccountServer();
  AccountServer(const AccountServer&) = delete;
  AccountServer& operator=(const AccountServer&) = delete;

  // Reads the data file (when there is one) and binds, then serves on a thread of its own. A data
  // file that can't be read or locked is ErrDataFile.
  Error Start();
  // Stops serving and wakes delayed handlers; also done by the destructor.
  void Stop();

  int port() const;
  // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT".
  std::string BaseURL() const;
  const ServerOptions& options() const { return opts_; }

  // ---- switches, each for the next `count` requests to `path` ("*" matches any path) ----

  // Answer with this status and refusal code (and message) without doing anything.
  void FailNext(const std::string& path, int count, int status, const std::string& code, const std::string& msg = "");
  // Wait this long before handling.
  void DelayNext(const std::string& path, int count, std::chrono::milliseconds delay);
  // Start the reply, then drop the connection.
  void DropNext(const std::string& path, int count);
  // Handle the request in full (a commit is stored), then drop the connection instead of
  // answering: the client never learns that it went through.
  void LoseAnswerNext(const std::string& path, int count);
  // Answer a reading of the log with the log of another account.
  void ServeLogOfNext(const std::string& other_account, int count = 1);
  // Answer a reading of the log with one bit of entry `index`'s signature flipped.
  void FlipLogSignatureNext(size_t index, int count = 1);
  // Answer with this body and status instead of the real reply (after the request's checks).
  void ReplyNext(const std::string& path, int count, int status, std::string body);

  // Tampering with what is served; each applies to the next `count` successful replies.

  // Reading the log: leave out the newest `entries` entries.
  void WithholdLogTailNext(size_t entries, int count = 1);
  // Pulls: flip a bit of the snapshot's blob, or of the first commit's blob when the reply
  // carries no snapshot.
  void AlterBlobNext(int count = 1);
  // Pulls: report a HeadSeq lower by `by` (not below 0).
  void LowerHeadSeqNext(uint64_t by, int count = 1);
  // Pulls: leave out one commit that has a successor in the reply, so the commits skip a
  // sequence number (the commit a snapshot stands at is kept).
  void CommitGapNext(int count = 1);
  // Pulls: drop the snapshot and end the paging; the head the snapshot stood at joins the
  // listed heads, so the heads lead nowhere.
  void HeadsWithoutSnapshotNext(int count = 1);
  // Pulls: an empty page (no heads, snapshot or commits) that says More.
  void StallPageNext(int count = 1);

  // ---- inspection ----

  std::vector<RecordedRequest> Requests() const;
  void ClearRequests();
  // The stored log of an account (empty when there is none).
  std::vector<member::Entry> Log(const std::string& account) const;
  // Sets the last-seen hour text reported for a device (any text, for tests of bad values).
  void SetSeen(const std::string& account, const std::string& device, const std::string& hour);
  // A collection's stored commits, first first (empty when there are none).
  std::vector<api::CommitData> Commits(const std::string& account, const std::string& collection) const;
  // The heads of those commits.
  std::vector<auth::Head> Heads(const std::string& account, const std::string& collection) const;
  // The newest snapshot of a collection, if any.
  std::optional<api::SnapshotData> Snapshot(const std::string& account, const std::string& collection) const;
  // Every snapshot the server accepted for a collection, oldest first.
  std::vector<api::SnapshotData> Snapshots(const std::string& account, const std::string& collection) const;
  // The accounts the server holds.
  std::vector<std::string> Accounts() const;

  struct Impl;  // the serving machinery, private to server.cpp

 private:
  ServerOptions opts_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vn::testing
