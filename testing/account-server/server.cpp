/*
 * Runs an account service over HTTP or HTTPS on a thread of its own, with switches that make
 * chosen requests fail, stall or answer wrongly. Start reads the data file if one is set, binds
 * the port and begins serving. Each POST then passes through Handler::Serve, which applies the
 * queued switches, hands the request to its endpoint and records it. Test calls and request
 * threads share the state in Impl under one mutex. An accepted change is saved before it is
 * answered, and undone in memory if saving fails. Stop wakes delayed requests and joins the
 * thread.
 */
#include "account-server/server.h"

#include <httplib.h>
#include <openssl/pem.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "api/api.h"
#include "auth/request.h"
#include "base/bytes.h"
#include "base/crypto/crypto.h"
#include "base/dirlock.h"
#include "base/temporaries.h"
#include "client/pow.h"
#include "envelope/envelope.h"

namespace vn::testing {

namespace {

// Serve stores header names through this and RecordedRequest looks them up through it, so both
// sides agree whatever case the client sent. The cast to unsigned char is needed because
// std::tolower is undefined for negative values.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The hour stamp of a Unix time: 2026-10-21T09Z.
std::string HourStamp(int64_t unix) {
  time_t t = static_cast<time_t>(unix);
  struct tm tm {};
  // gmtime_r gives UTC, which the trailing Z promises, and fills the caller's struct instead of
  // one shared between threads.
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%HZ", &tm);
  return buf;
}

// Either the wildcard "*" or the whole path: a switch set for "/v1/log" leaves "/v1/log/append"
// alone.
bool PathMatches(const std::string& pattern, const std::string& path) { return pattern == "*" || pattern == path; }

// What an endpoint returns to turn a request down. The endpoints return it in an optional, where
// nullopt means the request succeeded and Serve goes on to answer 200 or with a queued reply.
struct Refusal {
  int status;
  std::string code;
  std::string msg;
};

// The data file's records: every account with its log, last-seen hours and collections. The
// membership state is not stored: it is the log replayed.
struct StoredCollection {
  std::string Name;
  std::vector<api::CommitData> Commits;
  std::vector<api::SnapshotData> Snapshots;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("Name", &StoredCollection::Name), json::Field("Commits", &StoredCollection::Commits),
                      json::Field("Snapshots", &StoredCollection::Snapshots));
};

struct StoredAccount {
  std::string ID;
  std::vector<member::Entry> Entries;
  std::map<std::string, std::string> Seen;
  std::vector<StoredCollection> Collections;
  static constexpr auto kJsonFields = std::make_tuple(
      json::Field("ID", &StoredAccount::ID), json::Field("Entries", &StoredAccount::Entries),
      json::Field("Seen", &StoredAccount::Seen), json::Field("Collections", &StoredAccount::Collections));
};

// Save writes this number and Load refuses a file with any other, so changing it makes the
// existing data files unreadable.
constexpr int kDataVersion = 1;
// A data file larger than this is not read (a test server's accounts are far smaller).
constexpr size_t kMaxDataFile = size_t{1} << 30;

struct StoredData {
  int Version = 0;
  std::vector<StoredAccount> Accounts;
  static constexpr auto kJsonFields = std::make_tuple(json::Field("Version", &StoredData::Version, json::kRequired),
                                                      json::Field("Accounts", &StoredData::Accounts));
};

// Whether name is an atomic-write temporary of the file `target` (".<target>.tmp-<hex>").
bool IsTemporaryOf(std::string_view name, std::string_view target) {
  // Load deletes what matches here, so the name must carry this target's own prefix as well as the
  // general temporary form. For the target "db.json" the prefix is ".db.json.tmp-", and a
  // temporary of a neighbouring file stays.
  const std::string prefix = "." + std::string(target) + ".tmp-";
  return name.starts_with(prefix) && IsAtomicTemporary(name);
}

}  // namespace

// A missing header and an empty one both come back as an empty string; HasHeader tells them apart.
std::string RecordedRequest::Header(std::string_view name) const {
  auto it = headers.find(Lower(name));
  return it == headers.end() ? std::string() : it->second;
}

bool RecordedRequest::HasHeader(std::string_view name) const { return headers.contains(Lower(name)); }

// The fields above mu are set up by Start around the launch of the serving thread, and
// serving_ended is atomic. Everything from the condition variable down is shared between request
// threads and the test's calls, and is touched only with mu held.
struct AccountServer::Impl {
  struct Collection {
    std::vector<api::CommitData> commits;      // commits[i].Seq == i + 1
    std::vector<api::SnapshotData> snapshots;  // every accepted one, newest last
  };
  struct Account {
    std::vector<member::Entry> entries;
    // Equals the replay of entries. Append changes both or neither, and Load rebuilds this from
    // the log, so code that adds an entry must also apply it here.
    member::State state;
    std::map<std::string, std::string> seen;  // device -> hour stamp
    std::map<std::string, int64_t> nonces;    // nonce hex -> time of the request
    std::map<std::string, Collection> collections;
  };
  // In this and the other switches, count is the number of uses left. Take relies on the member
  // names: it needs count, and filters by path only where a path member exists.
  struct Fail {
    std::string path;
    int count;
    int status;
    std::string code, msg;
  };
  struct Delay {
    std::string path;
    int count;
    std::chrono::milliseconds delay;
  };
  struct Drop {
    std::string path;
    int count;
  };
  struct Reply {
    std::string path;
    int count;
    int status;
    std::string body;
  };
  struct ForeignLog {
    std::string account;
    int count;
  };
  struct FlipSig {
    size_t index;
    int count;
  };
  // A tampering switch with an optional amount.
  struct Tamper {
    // The count comes first so that a switch without an amount can be queued as {count}, leaving
    // amount at 0.
    int count;
    uint64_t amount = 0;
  };

  std::unique_ptr<httplib::Server> http;
  std::thread thread;
  std::atomic<bool> serving_ended{false};  // the serving thread's loop has returned
  int port = 0;
  bool tls = false;
  DirLock data_lock;  // held while a data file is in use

  // This mutex is not recursive. Methods that say they require mu must be called with it held,
  // while Record and the endpoint methods lock it themselves and must be called without it.
  mutable std::mutex mu;
  // Two kinds of waiter share this: requests sitting out a delay, and AwaitDelayed waiting for
  // such requests to arrive. That is why the callers use notify_all; waking one thread could pick
  // the wrong kind.
  std::condition_variable wake;
  bool stopping = false;
  int delays_begun = 0;         // requests that began a DelayNext wait
  // A counter and not a flag: each delayed request remembers the value it saw on arrival and
  // leaves when it differs. A release thus frees the requests already waiting and does not touch
  // later ones.
  uint64_t delay_releases = 0;  // ReleaseDelayed calls
  std::map<std::string, Account> accounts;
  std::vector<RecordedRequest> requests;
  std::deque<Fail> fails;
  std::deque<Delay> delays;
  std::deque<Drop> drops;
  std::deque<Drop> lost_answers;
  std::deque<Reply> replies;
  std::deque<ForeignLog> foreign_logs;
  std::deque<FlipSig> flips;
  std::deque<Tamper> withhold_log, alter_blob, lower_head_seq, commit_gap, heads_only, stall;

  // Returns null for an unknown account, and also for a collection that nobody has yet tried to
  // write, since its record is made on first use by Commit or StoreSnapshot. The pointer leads
  // into the map, so use it only while mu is held.
  const Collection* FindCollection(const std::string& account, const std::string& name) const {
    auto a = accounts.find(account);
    if (a == accounts.end()) return nullptr;
    auto c = a->second.collections.find(name);
    return c == a->second.collections.end() ? nullptr : &c->second;
  }

  // Writes every account to the data file, when there is one; requires mu.
  Error Save(const ServerOptions& o) const {
    if (o.data_file.empty()) return {};
    StoredData data;
    data.Version = kDataVersion;
    // The whole server is written on each call, so the cost of one change grows with everything
    // stored, not with the size of the change.
    for (const auto& [id, acct] : accounts) {
      StoredAccount a;
      a.ID = id;
      a.Entries = acct.entries;
      a.Seen = acct.seen;
      for (const auto& [name, col] : acct.collections) a.Collections.push_back({name, col.commits, col.snapshots});
      data.Accounts.push_back(std::move(a));
    }
    VN_TRY(std::string text, json::Encode(data));
    return WriteFileAtomic(o.fs != nullptr ? *o.fs : RealFS(), o.data_file, AsBytes(text));
  }

  // Reads the data file into `accounts`; a missing file is an empty server.
  Error Load(const ServerOptions& o) {
    FileSystem& fs = o.fs != nullptr ? *o.fs : RealFS();
    const std::string dir = DirName(o.data_file), name = BaseName(o.data_file);
    // The lock is taken before anything is read or removed, and stays in a local until loading has
    // succeeded. A failed Load therefore leaves data_lock as it was.
    auto lock = LockDir(dir);
    if (!lock) return Errorf("%w: %s: %w", ErrDataFile, o.data_file, lock.error());
    // A run killed while writing leaves its temporary beside the file.
    if (auto entries = fs.ListDir(dir)) {
      for (const DirEntry& e : *entries) {
        if (IsTemporaryOf(e.name, name)) IgnoreError(fs.Remove(dir + "/" + e.name), "a leftover is removed next time");
      }
    }
    auto bytes = fs.ReadFile(o.data_file, kMaxDataFile);
    if (!bytes) {
      if (IsNotExist(bytes.error())) {
        // The lock is kept even though there is no file yet, because the first Save will create it
        // in this directory.
        data_lock = std::move(*lock);
        return {};
      }
      // Any read error other than a missing file stops the start. Going on with an empty server
      // would let the next Save replace a file that was never read.
      return Errorf("%w: %s: %w", ErrDataFile, o.data_file, bytes.error());
    }
    auto data = json::Decode<StoredData>(AsChars(*bytes));
    if (!data) return Errorf("%w: %s: %w", ErrDataFile, o.data_file, data.error());
    if (data->Version != kDataVersion) {
      return Errorf("%w: %s: version %d, not %d", ErrDataFile, o.data_file, data->Version, kDataVersion);
    }
    // Accounts are gathered aside and moved into place only when the whole file has passed, so an
    // error halfway leaves the server's accounts untouched.
    std::map<std::string, Account> loaded;
    for (StoredAccount& a : data->Accounts) {
      auto state = member::Replay(a.Entries);
      if (!state) return Errorf("%w: %s: account %s: %w", ErrDataFile, o.data_file, a.ID, state.error());
      // An account must be filed under the ID that its first log entry names, and only once. The
      // empty test has to precede front(), and the duplicate test has to precede loaded[a.ID],
      // which would create the very record it looks for.
      if (a.Entries.empty() || a.Entries.front().AccountID != a.ID || loaded.contains(a.ID)) {
        return Errorf("%w: %s: account %s does not match its log", ErrDataFile, o.data_file, a.ID);
      }
      Account& acct = loaded[a.ID];
      acct.entries = std::move(a.Entries);
      acct.state = std::move(*state);
      acct.seen = std::move(a.Seen);
      for (StoredCollection& c : a.Collections) {
        // If two records carry the same collection name, the later one replaces the earlier.
        acct.collections[c.Name] = Collection{std::move(c.Commits), std::move(c.Snapshots)};
      }
    }
    accounts = std::move(loaded);
    data_lock = std::move(*lock);
    return {};
  }

  // Takes one use of the first switch in list that matches path; requires mu.
  template <class T>
  std::optional<T> Take(std::deque<T>& list, const std::string& path) {
    // Switches are tried in the order they were queued. With a count of 3, the first two uses
    // return copies and leave 2 and then 1; the third brings it to 0, so the switch is moved out
    // and erased. A count of 0 still gives one use, because the count is lowered before it is
    // tested.
    for (auto it = list.begin(); it != list.end(); ++it) {
      // Switches without a path, such as ForeignLog and Tamper, match whatever path is given;
      // which endpoint they affect depends on where Take is called for them.
      if constexpr (requires { it->path; }) {
        if (!PathMatches(it->path, path)) continue;
      }
      if (--it->count > 0) return *it;
      T out = std::move(*it);
      // Erasing invalidates the iterator, so the function returns at once instead of continuing
      // the loop.
      list.erase(it);
      return out;
    }
    return std::nullopt;
  }
};

AccountServer::AccountServer(ServerOptions options) : opts_(std::move(options)), impl_(std::make_unique<Impl>()) {}

// Joining the thread here is essential: the serving thread uses this object, and destroying a
// std::thread that is still joinable ends the program.
AccountServer::~AccountServer() { Stop(); }

int AccountServer::port() const { return impl_->port; }

// Useful only after a successful Start, which sets port and tls. It names the address bound to,
// while signatures are checked against opts_.host, so the two may differ.
std::string AccountServer::BaseURL() const {
  return std::string(impl_->tls ? "https://" : "http://") + opts_.bind + ":" + std::to_string(impl_->port);
}

// May run more than once, and also when Start failed or was never called: without a server there
// is nothing to stop, and a thread already joined is not joinable.
void AccountServer::Stop() {
  {
    std::lock_guard lock(impl_->mu);
    // Set before the join, so that requests sitting in a delay give up their wait. Otherwise the
    // join would last as long as the longest delay. The lock is let go at the end of this block
    // because those requests need mu to finish.
    impl_->stopping = true;
  }
  impl_->wake.notify_all();
  if (impl_->http) {
    // stop() ends a running loop only: a server stopped right after its start waits for the
    // loop to begin (or to have failed) first.
    while (impl_->thread.joinable() && !impl_->http->is_running() && !impl_->serving_ended) std::this_thread::yield();
    impl_->http->stop();
  }
  if (impl_->thread.joinable()) impl_->thread.join();
}

// The refusal is sent before the endpoint runs, so the request is not checked and changes nothing.
// ReplyNext differs: there the endpoint does its work and only the answer is replaced.
void AccountServer::FailNext(const std::string& path, int count, int status, const std::string& code,
                             const std::string& msg) {
  std::lock_guard lock(impl_->mu);
  impl_->fails.push_back({path, count, status, code, msg});
}

// After the delay the request goes on as usual, so a delay can be combined with the other
// switches. ReleaseDelayed and Stop both cut it short.
void AccountServer::DelayNext(const std::string& path, int count, std::chrono::milliseconds delay) {
  std::lock_guard lock(impl_->mu);
  impl_->delays.push_back({path, count, delay});
}

// The count runs from the server's construction and is never reset. A test that has already seen
// two delayed requests passes 3 to wait for the next. Returns false if the timeout passes first.
bool AccountServer::AwaitDelayed(int n, std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mu);
  return impl_->wake.wait_for(lock, timeout, [&] { return impl_->delays_begun >= n; });
}

void AccountServer::ReleaseDelayed() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->delay_releases++;
  }
  impl_->wake.notify_all();
}

// The connection is dropped before the endpoint runs, so the server's accounts stay as they were;
// compare LoseAnswerNext.
void AccountServer::DropNext(const std::string& path, int count) {
  std::lock_guard lock(impl_->mu);
  impl_->drops.push_back({path, count});
}

// The endpoint has already succeeded when the answer is lost, so a commit or log entry stays
// stored although the client never hears of it. A refused request does not use up the switch.
void AccountServer::LoseAnswerNext(const std::string& path, int count) {
  std::lock_guard lock(impl_->mu);
  impl_->lost_answers.push_back({path, count});
}

// Replaces only the entries; the last-seen hours remain those of the asking account. If the other
// account does not exist, the use is spent and the true log goes out.
void AccountServer::ServeLogOfNext(const std::string& other_account, int count) {
  std::lock_guard lock(impl_->mu);
  impl_->foreign_logs.push_back({other_account, count});
}

void AccountServer::FlipLogSignatureNext(size_t index, int count) {
  std::lock_guard lock(impl_->mu);
  impl_->flips.push_back({index, count});
}

void AccountServer::ReplyNext(const std::string& path, int count, int status, std::string body) {
  std::lock_guard lock(impl_->mu);
  impl_->replies.push_back({path, count, status, std::move(body)});
}

void AccountServer::WithholdLogTailNext(size_t entries, int count) {
  std::lock_guard lock(impl_->mu);
  impl_->withhold_log.push_back({count, entries});
}

void AccountServer::AlterBlobNext(int count) {
  std::lock_guard lock(impl_->mu);
  impl_->alter_blob.push_back({count});
}

void AccountServer::LowerHeadSeqNext(uint64_t by, int count) {
  std::lock_guard lock(impl_->mu);
  impl_->lower_head_seq.push_back({count, by});
}

void AccountServer::CommitGapNext(int count) {
  std::lock_guard lock(impl_->mu);
  impl_->commit_gap.push_back({count});
}

void AccountServer::HeadsWithoutSnapshotNext(int count) {
  std::lock_guard lock(impl_->mu);
  impl_->heads_only.push_back({count});
}

void AccountServer::StallPageNext(int count) {
  std::lock_guard lock(impl_->mu);
  impl_->stall.push_back({count});
}

std::vector<api::CommitData> AccountServer::Commits(const std::string& account, const std::string& collection) const {
  std::lock_guard lock(impl_->mu);
  const Impl::Collection* c = impl_->FindCollection(account, collection);
  return c ? c->commits : std::vector<api::CommitData>{};
}

// Takes no lock itself because Commits does, and locking mu twice in one thread would deadlock.
// Moving the heads out is fine, as Commits returned a copy.
std::vector<auth::Head> AccountServer::Heads(const std::string& account, const std::string& collection) const {
  std::vector<auth::Head> out;
  for (auto& c : Commits(account, collection)) out.push_back(std::move(c.Head));
  return out;
}

std::optional<api::SnapshotData> AccountServer::Snapshot(const std::string& account,
                                                         const std::string& collection) const {
  std::lock_guard lock(impl_->mu);
  const Impl::Collection* c = impl_->FindCollection(account, collection);
  if (!c || c->snapshots.empty()) return std::nullopt;
  return c->snapshots.back();
}

std::vector<api::SnapshotData> AccountServer::Snapshots(const std::string& account,
                                                        const std::string& collection) const {
  std::lock_guard lock(impl_->mu);
  const Impl::Collection* c = impl_->FindCollection(account, collection);
  return c ? c->snapshots : std::vector<api::SnapshotData>{};
}

std::vector<RecordedRequest> AccountServer::Requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

void AccountServer::ClearRequests() {
  std::lock_guard lock(impl_->mu);
  impl_->requests.clear();
}

std::vector<std::string> AccountServer::Accounts() const {
  std::lock_guard lock(impl_->mu);
  std::vector<std::string> out;
  for (const auto& [id, acct] : impl_->accounts) out.push_back(id);
  return out;
}

std::vector<member::Entry> AccountServer::Log(const std::string& account) const {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->accounts.find(account);
  return it == impl_->accounts.end() ? std::vector<member::Entry>{} : it->second.entries;
}

// Changes memory only; the value reaches the data file with the next Save. An unknown account is
// ignored, and the device's next signed request in another hour overwrites the value.
void AccountServer::SetSeen(const std::string& account, const std::string& device, const std::string& hour) {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->accounts.find(account);
  if (it != impl_->accounts.end()) it->second.seen[device] = hour;
}

// ---- serving -------------------------------------------------------------------

namespace {

// One instance serves all requests, possibly at the same time, so it holds no state of a single
// request. Whatever is shared lives in Impl behind mu.
class Handler {
 public:
  Handler(AccountServer::Impl& s, const ServerOptions& o) : s_(s), o_(o) {}

  // The time is in whole seconds since the Unix epoch. A clock given in the options replaces the
  // system's, which lets a test move time across the signature window or an hour's end.
  int64_t Now() const {
    if (o_.now) return o_.now();
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

  // Applies the switches in a fixed order: delay, drop, forced failure, then the endpoint, then a
  // lost answer or a replaced one. Each path out of here records the request exactly once, with
  // the status it ended in.
  void Serve(const httplib::Request& req, httplib::Response& res) {
    RecordedRequest rec;
    rec.path = req.path;
    for (const auto& [k, v] : req.headers) rec.headers.emplace(Lower(k), v);
    rec.body = req.body;

    std::optional<AccountServer::Impl::Delay> delay;
    bool drop = false;
    std::optional<AccountServer::Impl::Fail> fail;
    {
      std::lock_guard lock(s_.mu);
      // All three are taken before any is acted on, so a request that matches both a drop and a
      // failure uses up one of each, though only the drop shows.
      delay = s_.Take(s_.delays, req.path);
      drop = s_.Take(s_.drops, req.path).has_value();
      fail = s_.Take(s_.fails, req.path);
    }
    if (delay) {
      std::unique_lock lock(s_.mu);
      s_.delays_begun++;
      s_.wake.notify_all();
      // Read under the lock that wait_for gives up only once the wait has begun. A test may call
      // AwaitDelayed and then ReleaseDelayed at once, and the release cannot slip in between the
      // announcement and the wait.
      const uint64_t releases = s_.delay_releases;
      s_.wake.wait_for(lock, delay->delay, [&] { return s_.stopping || s_.delay_releases != releases; });
    }

    if (drop) {
      DropReply(res, rec);
      return;
    }
    if (fail) {
      Refuse(res, rec, {fail->status, fail->code, fail->msg});
      return;
    }

    std::string out;
    // Called without mu, since the endpoints lock it themselves.
    std::optional<Refusal> refusal = Route(req, rec, out);
    if (refusal) {
      Refuse(res, rec, *refusal);
      return;
    }
    std::optional<AccountServer::Impl::Reply> reply;
    bool lose = false;
    {
      std::lock_guard lock(s_.mu);
      // Only requests the endpoint accepted get this far, so a refusal leaves these switches
      // queued for a later request.
      reply = s_.Take(s_.replies, req.path);
      lose = s_.Take(s_.lost_answers, req.path).has_value();
    }
    if (lose) {
      DropReply(res, rec);
      return;
    }
    if (reply) {
      res.status = reply->status;
      out = std::move(reply->body);
    } else {
      res.status = 200;
    }
    rec.status = res.status;
    // httplib sends the answer after the handler returns, so a client that has its answer will
    // already find the request in Requests().
    Record(std::move(rec));
    res.set_content(std::move(out), "application/json");
  }

 private:
  void Record(RecordedRequest rec) {
    std::lock_guard lock(s_.mu);
    s_.requests.push_back(std::move(rec));
  }

  // Promises a body, then gives up on it: the client sees the connection go away.
  void DropReply(httplib::Response& res, RecordedRequest& rec) {
    // The value -1 is no HTTP status; it marks in the record that no full answer was given,
    // although the response itself starts out as a 200.
    rec.status = -1;
    Record(std::move(rec));
    res.status = 200;
    res.set_content_provider(1024, "application/json", [](size_t, size_t, httplib::DataSink&) { return false; });
  }

  void Refuse(httplib::Response& res, RecordedRequest& rec, const Refusal& r) {
    // The log line comes first because rec is moved away at the end, and the callback runs without
    // mu held.
    if (o_.log) o_.log(fmt::format("refused {}: {} {}: {}", rec.path, r.status, r.code, r.msg));
    res.status = r.status;
    rec.status = r.status;
    rec.code = r.code;
    api::ErrorRecord body{r.msg, r.code};
    res.set_content(json::Encode(body).value_or("{}"), "application/json");
    Record(std::move(rec));
  }

  // Checks common to all endpoints come first and need no account, so they run without mu.
  // Content-Type must match exactly; "application/json; charset=utf-8" gets a 415.
  std::optional<Refusal> Route(const httplib::Request& req, const RecordedRequest& rec, std::string& out) {
    if (req.get_header_value("Content-Type") != "application/json") {
      return Refusal{415, "bad_request", "bodies are JSON"};
    }
    if (req.get_header_value("X-Vn-Protocol") != "2") {
      return Refusal{426, "upgrade_required", "protocol version 2 is required"};
    }
    if (req.get_header_value("X-Amz-Content-Sha256") != HexEncode(crypto::Sha256(AsBytes(req.body)))) {
      return Refusal{400, "bad_request", "content hash does not match the body"};
    }
    if (req.path == "/v1/account") return CreateAccount(req, rec);
    if (req.path == "/v1/log/append") return Append(req, rec);
    if (req.path == "/v1/log") return ReadLog(req, rec, out);
    if (req.path == "/v1/pull") return Pull(req, out);
    if (req.path == "/v1/commit") return Commit(req);
    if (req.path == "/v1/snapshot") return StoreSnapshot(req);
    return Refusal{404, "not_found", "no such endpoint"};
  }

  // One such header is enough to count as signed. Account creation and appending refuse them all,
  // because the log entries in those bodies carry signatures of their own.
  bool HasSignatureHeaders(const httplib::Request& req) const {
    for (const char* h : {"X-Vn-Account", "X-Vn-Device", "X-Vn-Time", "X-Vn-Nonce", "X-Vn-Signature"}) {
      if (req.has_header(h)) return true;
    }
    return false;
  }

  // Checks a signed request; on success names the account and the signer. Requires s_.mu.
  std::optional<Refusal> CheckSigned(const httplib::Request& req, std::string& account, std::string& device) {
    account = req.get_header_value("X-Vn-Account");
    device = req.get_header_value("X-Vn-Device");
    std::string time_text = req.get_header_value("X-Vn-Time");
    auto nonce = HexDecode(req.get_header_value("X-Vn-Nonce"));
    auto sig = HexDecode(req.get_header_value("X-Vn-Signature"));
    // The nonce is 16 bytes (32 hex digits) and the signature 64 (128 digits). Encoding the
    // decoded bytes again and comparing admits a single spelling of each value.
    if (account.empty() || device.empty() || time_text.empty() || !nonce || nonce->size() != 16 || !sig ||
        sig->size() != 64 || req.get_header_value("X-Vn-Nonce") != HexEncode(*nonce) ||
        req.get_header_value("X-Vn-Signature") != HexEncode(*sig)) {
      return Refusal{401, "unauthorized", "missing or malformed signature headers"};
    }
    int64_t t = 0;
    for (char c : time_text) {
      // The bound keeps t * 10 + 9 within int64_t. The largest t let through is
      // 922337203685477579, which can grow to at most 9223372036854775799, below INT64_MAX.
      if (c < '0' || c > '9' || t > (INT64_MAX - 9) / 10) {
        return Refusal{401, "unauthorized", "malformed time"};
      }
      t = t * 10 + (c - '0');
    }
    // Refuses leading zeros: "007" parses to 7, whose text is "7". Each time thus has one accepted
    // spelling.
    if (std::to_string(t) != time_text) return Refusal{401, "unauthorized", "malformed time"};
    auto it = s_.accounts.find(account);
    if (it == s_.accounts.end()) return Refusal{404, "no_account", "no such account"};
    auto& acct = it->second;
    ByteView key;
    // The root is not in the device list, so its key comes from the state directly. The view
    // points into the account's state and holds only while mu does.
    if (device == member::kRootSigner) {
      key = acct.state.RootPub;
    } else if (const member::Device* d = acct.state.Device(device)) {
      key = d->SignPub;
    } else if (acct.state.Removed.contains(device)) {
      return Refusal{403, "device_removed", "this device was removed from the account"};
    } else {
      return Refusal{401, "unauthorized", "unknown device"};
    }
    int64_t now = Now();
    // Both ends are included: with a window of 300 and the clock at 1000, times from 700 to 1300
    // pass. Testing this before the signature gives a client with a wrong clock its own error
    // code.
    if (t < now - o_.time_window || t > now + o_.time_window) {
      return Refusal{401, "clock_skew",
                     fmt::format("request time is too far from the server's clock ({:+d} s, at most {} s either way)",
                                 t - now, o_.time_window)};
    }
    // The signed message is rebuilt from what the server itself knows or received: its configured
    // host, the path and the hash of the actual body. A signature made over anything else does not
    // verify.
    auth::Request r;
    r.Method = "POST";
    r.Host = o_.host;
    r.Path = req.path;
    r.AccountID = account;
    r.DeviceID = device;
    r.Time = t;
    std::copy(nonce->begin(), nonce->end(), r.Nonce.begin());
    r.BodyHash = crypto::Sha256(AsBytes(req.body));
    if (!crypto::Ed25519Verify(key, r.Message(), *sig)) {
      // The commonest cause: the client binds the address it connects to into the signature,
      // and the server was started for another host name.
      const std::string asked = req.get_header_value("Host");
      // The second check only chooses the wording of the message. The request is refused whichever
      // way it turns out.
      r.Host = asked;
      if (!asked.empty() && asked != o_.host && crypto::Ed25519Verify(key, r.Message(), *sig)) {
        return Refusal{401, "bad_signature",
                       fmt::format("request signature does not verify: it was made for the host \"{}\", and this "
                                   "server is bound to \"{}\" (start it with -host {})",
                                   asked, o_.host, asked)};
      }
      return Refusal{401, "bad_signature", "request signature does not verify"};
    }
    // Forget nonces whose requests could no longer pass the time window, then insist on a new one.
    std::erase_if(acct.nonces, [&](const auto& kv) { return kv.second < now - 2 * o_.time_window; });
    // The nonce is stored only after the signature has verified, so a forged request cannot use
    // one up. It stays spent even if the endpoint then refuses the request, so a retry needs a
    // fresh nonce.
    if (!acct.nonces.emplace(HexEncode(*nonce), t).second) {
      return Refusal{401, "replayed", "nonce was used before"};
    }
    if (device != member::kRootSigner) {
      std::string& seen = acct.seen[device];
      const std::string stamp = HourStamp(now);
      // Saving only when the hour changes avoids rewriting the data file on every signed request.
      // After a failed save the old stamp is back, so the device's next request tries again.
      if (seen != stamp) {
        const std::string before = seen;
        seen = stamp;
        if (Error err = s_.Save(o_)) {
          seen = before;  // memory stays as the file has it; the request itself goes on
          if (o_.log) o_.log("could not save the data file: " + err.Message());
        }
      }
    }
    return std::nullopt;
  }

  std::optional<Refusal> CreateAccount(const httplib::Request& req, const RecordedRequest&) {
    if (HasSignatureHeaders(req)) return Refusal{400, "bad_request", "account creation is not signed"};
    auto body = json::Decode<api::CreateAccount>(req.body);
    if (!body) return Refusal{400, "bad_request", body.error().Message()};
    const std::string& account = body->Init.AccountID;
    // The proof of work and the replay touch only this request's data, so they run before mu is
    // taken and do not hold up other requests.
    if (!client::PoWValid(account, body->PoW, o_.pow_bits)) {
      return Refusal{403, "bad_pow", "proof of work does not hold"};
    }
    if (body->First.Op != member::kOpAddDevice || body->First.Signer != member::kRootSigner) {
      return Refusal{400, "bad_entry", "the first device must be added by the root"};
    }
    std::vector<member::Entry> entries{body->Init, body->First};
    auto state = member::Replay(entries);
    if (!state) return Refusal{400, "bad_entry", state.error().Message()};
    std::lock_guard lock(s_.mu);
    // The test and the insertion happen under one lock, so of two simultaneous requests for the
    // same ID one gets the conflict. It also makes the undo below exact: erasing removes only what
    // was just added.
    if (s_.accounts.contains(account)) return Refusal{409, "conflict", "account exists"};
    auto& acct = s_.accounts[account];
    acct.entries = std::move(entries);
    acct.state = std::move(*state);
    if (Error err = s_.Save(o_)) {
      s_.accounts.erase(account);
      return NotSaved(err);
    }
    return std::nullopt;
  }

  std::optional<Refusal> Append(const httplib::Request& req, const RecordedRequest&) {
    if (HasSignatureHeaders(req)) return Refusal{400, "bad_request", "appending is not signed"};
    auto body = json::Decode<api::AppendLog>(req.body);
    if (!body) return Refusal{400, "bad_request", body.error().Message()};
    const member::Entry& e = body->Entry;
    std::lock_guard lock(s_.mu);
    auto it = s_.accounts.find(e.AccountID);
    if (it == s_.accounts.end()) return Refusal{404, "no_account", "no such account"};
    auto& acct = it->second;
    // With the log at 5, entry 5 is a conflict, which tells the client that someone was faster;
    // entry 6 is accepted; entry 8 leaves a gap and is a bad entry.
    if (e.Seq <= acct.state.Seq) return Refusal{409, "conflict", "another entry took this place first"};
    if (e.Seq != acct.state.Seq + 1) return Refusal{400, "bad_entry", "entry does not follow the log"};
    if (e.Op == member::kOpAddDevice && acct.state.Members.size() >= o_.max_devices) {
      return Refusal{409, "too_many_devices", "the account has the most devices it may have"};
    }
    // This copy serves two undo paths: an Apply that fails, and a Save that fails after Apply has
    // succeeded.
    member::State before = acct.state;
    if (Error err = acct.state.Apply(e)) {
      acct.state = std::move(before);
      return Refusal{400, "bad_entry", err.Message()};
    }
    acct.entries.push_back(e);
    if (Error err = s_.Save(o_)) {
      acct.entries.pop_back();
      acct.state = std::move(before);
      return NotSaved(err);
    }
    return std::nullopt;
  }

  std::optional<Refusal> ReadLog(const httplib::Request& req, const RecordedRequest&, std::string& out) {
    std::lock_guard lock(s_.mu);
    std::string account, device;
    if (auto r = CheckSigned(req, account, device)) return r;
    api::LogResponse resp;
    // The lookup cannot fail: CheckSigned found the account under the lock that is still held.
    const auto& acct = s_.accounts.at(account);
    resp.Entries = acct.entries;
    resp.Seen = acct.seen;
    // The three switches work on the response's copy, never on the stored log, and in this order:
    // a foreign log is put in first, then shortened, then the signature at the index is altered in
    // what is left.
    if (auto foreign = s_.Take(s_.foreign_logs, req.path)) {
      auto it = s_.accounts.find(foreign->account);
      if (it != s_.accounts.end()) resp.Entries = it->second.entries;
    }
    if (auto withhold = s_.Take(s_.withhold_log, req.path)) {
      // The amount is capped at the log's length, so the unsigned subtraction cannot wrap:
      // withholding 2 of 5 entries leaves 3, withholding 9 leaves none.
      resp.Entries.resize(resp.Entries.size() - std::min<uint64_t>(withhold->amount, resp.Entries.size()));
    }
    if (auto flip = s_.Take(s_.flips, req.path)) {
      if (flip->index < resp.Entries.size() && !resp.Entries[flip->index].Sig.empty()) {
        resp.Entries[flip->index].Sig[0] ^= 0x01;
      }
    }
    auto text = json::Encode(resp);
    if (!text) return Refusal{500, "internal", text.error().Message()};
    out = std::move(*text);
    return std::nullopt;
  }

  using Collection = AccountServer::Impl::Collection;

  // The signer of a collection request: the root (any collection of the account) or a member
  // allowed the collection. Requires s_.mu and a request that passed CheckSigned.
  std::optional<Refusal> CollectionSigner(const AccountServer::Impl::Account& acct, const std::string& account,
                                          const std::string& device, const std::string& collection,
                                          auth::Device& signer) const {
    const auto& cols = acct.state.Collections;
    // The binary search relies on the state keeping its collection names sorted.
    if (!std::binary_search(cols.begin(), cols.end(), collection)) {
      return Refusal{404, "not_found", "no such collection"};
    }
    signer.AccountID = account;
    signer.ID = device;
    if (device == member::kRootSigner) {
      signer.SignPub = acct.state.RootPub;
      signer.Collections = cols;
      return std::nullopt;
    }
    // Not null here: CheckSigned lets a signer other than the root through only if this same
    // lookup succeeded, and the lock has been held since.
    const member::Device* d = acct.state.Device(device);
    signer.SignPub = d->SignPub;
    signer.Collections = d->Collections;
    if (!signer.Allows(collection)) return Refusal{403, "forbidden", "this device may not use the collection"};
    return std::nullopt;
  }

  // A blob whose epoch cannot be read counts as a mismatch, so callers refuse it like one sealed
  // under another epoch.
  static bool BlobEpochIs(ByteView blob, uint32_t epoch) {
    auto e = envelope::KeyEpoch(blob);
    return e && *e == epoch;
  }

  std::optional<Refusal> Pull(const httplib::Request& req, std::string& out) {
    std::lock_guard lock(s_.mu);
    std::string account, device;
    if (auto r = CheckSigned(req, account, device)) return r;
    auto body = json::Decode<api::PullRequest>(req.body);
    if (!body) return Refusal{400, "bad_request", body.error().Message()};
    const auto& acct = s_.accounts.at(account);
    auth::Device signer;
    if (auto r = CollectionSigner(acct, account, device, body->Collection, signer)) return r;

    // An untouched collection is answered from this empty one, so reading does not create a
    // record. It is static because the reference below must outlive the branch.
    static const Collection kEmpty;
    auto it = acct.collections.find(body->Collection);
    const Collection& col = it == acct.collections.end() ? kEmpty : it->second;
    const uint64_t head_seq = col.commits.size();
    // At least one item per reply: with a page of 0 nothing would be sent while More stayed set,
    // and a client would ask forever.
    const size_t page = std::max<size_t>(o_.page_size, 1);

    api::PullResponse resp;
    resp.HeadSeq = head_seq;
    size_t budget = page;
    // A client that claims to be past the newest commit is brought back to it and simply gets no
    // commits.
    uint64_t next = std::min(body->Since, head_seq) + 1;  // the first commit to send
    const api::SnapshotData* snap = col.snapshots.empty() ? nullptr : &col.snapshots.back();
    bool done = false;
    if (snap && body->Since < snap->Seq) {
      // The client is behind the snapshot: the heads from its known head up to the snapshot,
      // then the snapshot with the commit it stands at.
      if (body->HeadsFrom != api::kNoHeads) {
        // Example with a page of 4, a snapshot at 10 and HeadsFrom 2: heads 3 to 6 go out with
        // More set. Asked again from 6, the reply holds heads 7 to 9, the snapshot and, with the
        // last unit of budget, commit 10.
        uint64_t q = std::min(body->HeadsFrom, snap->Seq) + 1;
        for (; q < snap->Seq && budget > 0; q++, budget--) resp.Heads.push_back(col.commits[q - 1].Head);
        // The snapshot also waits when the heads are complete but the budget is spent, since the
        // commit it stands at must travel in the same reply.
        if (q < snap->Seq || budget == 0) {
          resp.More = true;
          done = true;
        }
      }
      if (!done) {
        resp.Snapshot = *snap;
        next = snap->Seq == 0 ? 1 : snap->Seq;
      }
    }
    if (!done) {
      for (; next <= head_seq && budget > 0; next++, budget--) resp.Commits.push_back(col.commits[next - 1]);
      resp.More = next <= head_seq;
    }

    Tampers(req.path, resp);
    auto text = json::Encode(resp);
    if (!text) return Refusal{500, "internal", text.error().Message()};
    out = std::move(*text);
    return std::nullopt;
  }

  // Applies the tampering switches to a pull reply. Requires s_.mu.
  void Tampers(const std::string& path, api::PullResponse& resp) {
    if (auto t = s_.Take(s_.lower_head_seq, path)) {
      // Capped at the real value, so the number stops at 0 instead of wrapping round.
      resp.HeadSeq -= std::min(resp.HeadSeq, t->amount);
    }
    if (s_.Take(s_.alter_blob, path)) {
      // The snapshot's blob is preferred, then the first commit's. If the reply has neither, the
      // use is spent without effect.
      Bytes* blob = resp.Snapshot ? &resp.Snapshot->Blob : resp.Commits.empty() ? nullptr : &resp.Commits[0].Blob;
      if (blob && !blob->empty()) blob->back() ^= 0x01;
    }
    if (s_.Take(s_.commit_gap, path)) {
      // Next to a snapshot, the first commit is the one it stands at and is kept, so 5, 6, 7
      // becomes 5, 7; without a snapshot it becomes 6, 7. At least one commit must follow the
      // removed one, or the list would merely look shorter.
      size_t from = resp.Snapshot && resp.Snapshot->Seq > 0 ? 1 : 0;
      if (resp.Commits.size() >= from + 2) resp.Commits.erase(resp.Commits.begin() + static_cast<ptrdiff_t>(from));
    }
    if (s_.Take(s_.heads_only, path)) {
      // The head of the snapshot's commit moves to the heads before the snapshot goes. With More
      // cleared, the reply then looks complete although the snapshot never comes.
      if (resp.Snapshot && resp.Snapshot->Seq > 0 && !resp.Commits.empty() &&
          resp.Commits[0].Seq == resp.Snapshot->Seq) {
        resp.Heads.push_back(resp.Commits[0].Head);
        resp.Commits.erase(resp.Commits.begin());
      }
      resp.Snapshot.reset();
      resp.More = false;
    }
    if (s_.Take(s_.stall, path)) {
      // This comes last and discards the other changes except the head number. The reply brings
      // nothing yet promises more, so a client that loops on More alone would not finish.
      api::PullResponse empty;
      empty.HeadSeq = resp.HeadSeq;
      empty.More = true;
      resp = std::move(empty);
    }
  }

  std::optional<Refusal> Commit(const httplib::Request& req) {
    std::lock_guard lock(s_.mu);
    std::string account, device;
    if (auto r = CheckSigned(req, account, device)) return r;
    auto body = json::Decode<api::CommitRequest>(req.body);
    if (!body) return Refusal{400, "bad_request", body.error().Message()};
    auto& acct = s_.accounts.at(account);
    if (device == member::kRootSigner) return Refusal{403, "forbidden", "only devices commit"};
    auth::Device signer;
    if (auto r = CollectionSigner(acct, account, device, body->Collection, signer)) return r;
    const auth::Head& h = body->Head;
    // The account, collection, device and epoch are each named twice, in the signed head and
    // around it. They must agree, because later checks use the two copies interchangeably.
    if (h.Version != auth::kHeadVersion || h.AccountID != account || h.Collection != body->Collection ||
        h.DeviceID != device || h.Epoch != body->Epoch) {
      return Refusal{400, "bad_request", "the head does not match the request"};
    }
    Collection& col = acct.collections[body->Collection];
    const uint64_t head_seq = col.commits.size();
    if (h.Seq == 0) return Refusal{400, "bad_request", "commits start at sequence number 1"};
    // With 7 commits stored, number 7 is a conflict, 8 is accepted and 9 is refused as not
    // following. The equality keeps commits[i].Seq at i + 1, which Pull and StoreSnapshot use for
    // indexing.
    if (h.Seq <= head_seq) return Refusal{409, "conflict", "another commit took this sequence number first"};
    if (h.Seq != head_seq + 1) return Refusal{400, "bad_request", "the commit does not follow the newest one"};
    if (acct.state.NeedsRotation) return Refusal{409, "rotation_required", "the keys must be rotated first"};
    // A commit must name the exact end of the membership log, so one prepared before a device was
    // added or removed has to be made again.
    if (h.LogSeq != acct.state.Seq || h.LogHash != acct.state.Head) {
      return Refusal{409, "log_changed", "the membership log has moved on"};
    }
    if (h.Epoch != acct.state.Epoch || !BlobEpochIs(body->Blob, h.Epoch)) {
      return Refusal{400, "bad_request", "the commit is not sealed under the current epoch"};
    }
    if (crypto::Sha256(body->Blob) != h.EntryHash) {
      return Refusal{400, "bad_request", "the blob does not match its head"};
    }
    const auth::Head* prev = head_seq == 0 ? nullptr : &col.commits.back().Head;
    // All zero bytes stand for "no predecessor", so the first commit's Prev must be zero.
    auth::Hash32 prev_hash{};
    if (prev) prev_hash = prev->Hash();
    if (h.Prev != prev_hash) return Refusal{400, "bad_request", "the head does not extend the newest one"};
    if (Error err = auth::VerifyHead(signer, h, prev)) return Refusal{400, "bad_signature", err.Message()};
    uint64_t snap_seq = col.snapshots.empty() ? 0 : col.snapshots.back().Seq;
    // With snapshot_every at 10 and the newest snapshot at 20, commit 30 is still accepted; commit
    // 31 waits for a new snapshot. Without a snapshot the count starts at 0, and a setting of 0
    // turns the rule off.
    if (o_.snapshot_every > 0 && head_seq - snap_seq >= o_.snapshot_every) {
      return Refusal{409, "snapshot_required", "upload a snapshot first"};
    }
    if (body->Blob.size() > o_.max_collection_bytes) {
      return Refusal{413, "too_big", "the collection is over the size limit"};
    }
    // The blob is moved out of the request, so the hash, epoch and size checks all have to come
    // before this line. The head h stays readable.
    col.commits.push_back(api::CommitData{h.Seq, h, std::move(body->Blob)});
    if (Error err = s_.Save(o_)) {
      col.commits.pop_back();
      return NotSaved(err);
    }
    return std::nullopt;
  }

  std::optional<Refusal> StoreSnapshot(const httplib::Request& req) {
    std::lock_guard lock(s_.mu);
    std::string account, device;
    if (auto r = CheckSigned(req, account, device)) return r;
    auto body = json::Decode<api::SnapshotRequest>(req.body);
    if (!body) return Refusal{400, "bad_request", body.error().Message()};
    auto& acct = s_.accounts.at(account);
    auth::Device signer;
    if (auto r = CollectionSigner(acct, account, device, body->Collection, signer)) return r;
    const auth::SnapshotStatement& st = body->Statement;
    if (st.AccountID != account || st.Collection != body->Collection || st.Seq != body->Seq || st.DeviceID != device) {
      return Refusal{400, "bad_request", "the statement does not match the request"};
    }
    Collection& col = acct.collections[body->Collection];
    // This bound must precede the lookup of commits[Seq - 1] below. Sequence number 0 is allowed
    // and stands before the first commit, with an all-zero head hash.
    if (body->Seq > col.commits.size()) return Refusal{400, "bad_request", "no commit with that sequence number"};
    auth::Hash32 head_hash{};
    if (body->Seq > 0) head_hash = col.commits[body->Seq - 1].Head.Hash();
    if (st.HeadHash != head_hash) return Refusal{400, "bad_request", "the statement names another head"};
    if (crypto::Sha256(body->Blob) != st.BlobHash) {
      return Refusal{400, "bad_request", "the blob does not match its statement"};
    }
    if (Error err = auth::VerifySnapshot(signer, st)) return Refusal{400, "bad_signature", err.Message()};
    if (st.LogSeq != acct.state.Seq || st.LogHash != acct.state.Head) {
      return Refusal{409, "log_changed", "the membership log has moved on"};
    }
    if (st.Epoch != acct.state.Epoch || !BlobEpochIs(body->Blob, st.Epoch)) {
      return Refusal{400, "bad_request", "the snapshot is not sealed under the current epoch"};
    }
    if (!col.snapshots.empty()) {
      const auto& newest = col.snapshots.back();
      // A snapshot at the same commit is accepted unless the stored one names a later log
      // position, so a commit can get a fresh snapshot after the membership log has moved.
      if (newest.Seq > st.Seq || (newest.Seq == st.Seq && newest.Statement.LogSeq > st.LogSeq)) {
        return Refusal{409, "conflict", "a newer snapshot is stored"};
      }
    }
    if (body->Blob.size() > o_.max_collection_bytes) {
      return Refusal{413, "too_big", "the collection is over the size limit"};
    }
    // Earlier snapshots stay in the list, while Pull and Snapshot read only the last. The checks
    // above keep the newest at the end.
    col.snapshots.push_back(api::SnapshotData{st.Seq, st.Epoch, std::move(body->Blob), st});
    if (Error err = s_.Save(o_)) {
      col.snapshots.pop_back();
      return NotSaved(err);
    }
    return std::nullopt;
  }

  // A change that could not be written was undone: the request is refused.
  Refusal NotSaved(const Error& err) const {
    return Refusal{500, "internal", "the server could not save the change: " + err.Message()};
  }

  // Both references lead into the AccountServer that made this handler, so it must not be used
  // after that object is gone.
  AccountServer::Impl& s_;
  const ServerOptions& o_;
};

struct PemFree {
  void operator()(BIO* b) const { BIO_free(b); }
};

}  // namespace

Error AccountServer::Start() {
  if (!opts_.data_file.empty()) {
    // Loading comes before anything is bound, so a data file that cannot be used means the port is
    // never opened.
    std::lock_guard lock(impl_->mu);
    VN_CHECK(impl_->Load(opts_));
  }
  if (opts_.tls) {
    // A memory BIO reads the PEM text in place without copying it, so the strings in opts_ must
    // stay unchanged while it is in use.
    std::unique_ptr<BIO, PemFree> cb(
        BIO_new_mem_buf(opts_.tls->cert_pem.data(), static_cast<int>(opts_.tls->cert_pem.size())));
    std::unique_ptr<BIO, PemFree> kb(
        BIO_new_mem_buf(opts_.tls->key_pem.data(), static_cast<int>(opts_.tls->key_pem.size())));
    X509* cert = cb ? PEM_read_bio_X509(cb.get(), nullptr, nullptr, nullptr) : nullptr;
    EVP_PKEY* key = kb ? PEM_read_bio_PrivateKey(kb.get(), nullptr, nullptr, nullptr) : nullptr;
    if (!cert || !key) {
      // One of the two may have been parsed; both OpenSSL free functions accept null, so neither
      // case needs a test.
      X509_free(cert);
      EVP_PKEY_free(key);
      return ErrCert;
    }
    auto server = std::make_unique<httplib::SSLServer>(cert, key);
    // The server's TLS context holds references of its own to the certificate and key, so ours are
    // given up here whether or not the server turns out valid.
    X509_free(cert);
    EVP_PKEY_free(key);
    if (!server->is_valid()) return ErrCert;
    impl_->http = std::move(server);
    impl_->tls = true;
  } else {
    impl_->http = std::make_unique<httplib::Server>();
  }
  auto& http = *impl_->http;
  http.set_tcp_nodelay(true);
  http.set_payload_max_length(size_t{80} << 20);
  // One request per connection ("Connection: close"). httplib looks for a stop only between two
  // requests of a connection, so a connection a client keeps open and idle (the process-wide
  // HTTP client caches them) would hold Stop for the whole keep-alive timeout, 5 s.
  http.set_keep_alive_max_count(1);
  auto handler = std::make_shared<Handler>(*impl_, opts_);
  // The pattern takes every path, so an unknown one also passes through Serve, is recorded and
  // gets Route's JSON 404. Requests with other methods do not reach Serve.
  http.Post(R"(/.*)", [handler](const httplib::Request& req, httplib::Response& res) { handler->Serve(req, res); });
  // Binding happens in the caller's thread, so a port in use is reported by Start itself, and
  // port() and BaseURL() are right as soon as it returns.
  int port = opts_.port == 0 ? http.bind_to_any_port(opts_.bind)
                             : (http.bind_to_port(opts_.bind, opts_.port) ? opts_.port : -1);
  if (port <= 0) return OSErr("bind", opts_.bind, errno);
  impl_->port = port;
  impl_->thread = std::thread([this] {
    impl_->http->listen_after_bind();
    // Set however the loop ended, even if it never got going. Stop would otherwise spin forever
    // waiting for is_running() to become true.
    impl_->serving_ended = true;
  });
  return {};
}

}  // namespace vn::testing
