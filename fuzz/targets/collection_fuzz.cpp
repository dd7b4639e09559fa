// Pull pages as a collection's verified fetch reads them. A small HTTP server on a loopback port
// answers the fetch's pull requests with the input's pages, one per request, and refuses every
// request after the last. The fetch runs against a fixed membership log: the root adds devices
// A (this one) and B, A removes B and starts a new epoch; keys of both epochs are known.
//
// The first input byte picks the collection (bit 0: "vault", else "bookmarks") and how the
// pages are taken (bit 1); the rest is the pages, JSON, separated by lines "--":
//   - as they are;
//   - made to pass the checks the input does not aim at: every head and snapshot statement is
//     given this account and collection, a log point (the one its LogSeq names when there is
//     one, else the newest) with that point's epoch unless the input names a known one, the
//     previous served head's hash as Prev, and a signature by A (by B when its DeviceID is
//     "B"); each blob is taken as the plaintext, sealed at its place, and its hash put in the
//     head or statement. Sequence numbers, cursors, signers and plaintexts stay the input's.
//
// A fetch either fails with the errors of the checks and readers, or leaves a valid remote document; with
// the pages made valid, that document is the last snapshot served with the commits after it
// applied in order.
#include <httplib.h>

#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/api.h"
#include "auth/head.h"
#include "base/context.h"
#include "base/crypto/crypto.h"
#include "base/json/json.h"
#include "base/random.h"
#include "client/client.h"
#include "client/collection.h"
#include "client/logview.h"
#include "envelope/envelope.h"
#include "fuzz.h"
#include "http/http.h"
#include "keys/keys.h"
#include "member/device.h"
#include "member/log.h"

namespace {

using namespace vn::client;
using vn::member::Entry;

// Serves queued pages to /v1/pull, one per request.
class PullServer {
 public:
  PullServer() {
    srv_.Post("/v1/pull", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mu_);
      if (pages_.empty()) {
        res.status = 404;
        res.set_content(R"({"Error":"no more pages","Code":"not_found"})", "application/json");
        return;
      }
      res.status = 200;
      res.set_content(std::move(pages_.front()), "application/json");
      pages_.pop_front();
      served_++;
    });
    port_ = srv_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) vn::fuzz::Fail(__FILE__, __LINE__, "bind", "no port");
    thread_ = std::thread([this] { srv_.listen_after_bind(); });
  }
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void Serve(std::vector<std::string> pages) {
    std::lock_guard lock(mu_);
    pages_.assign(std::make_move_iterator(pages.begin()), std::make_move_iterator(pages.end()));
    served_ = 0;
  }
  size_t Served() {
    std::lock_guard lock(mu_);
    return served_;
  }

 private:
  httplib::Server srv_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  std::deque<std::string> pages_;
  size_t served_ = 0;
};

struct Setup {
  PullServer server;
  std::vector<Entry> entries;
  vn::member::State state;
  vn::client::LogView view;
  std::string account;
  vn::member::DeviceKeys a, b;
  std::map<std::string, KeyMap> keys;  // collection -> epoch -> key
  Client client;
};

#define SETUP_OK(r)                                                          \
  do {                                                                       \
    if (!(r)) vn::fuzz::Fail(__FILE__, __LINE__, #r, (r).error().Message()); \
  } while (0)

Setup& Get() {
  static Setup* s = [] {
    auto* s = new Setup;
    vn::DeterministicRandom random(std::string_view("collection fuzz"));
    vn::keys::RecoverySecret secret;
    random.Fill(secret.bytes);
    std::vector<std::string> cols{"bookmarks", "vault"};
    auto made = vn::member::NewAccount(cols, 1000, secret, random);
    SETUP_OK(made);
    s->account = made->first.AccountID;
    vn::member::Signer root = vn::member::RootSigner(secret.MasterKey());
    auto a = vn::member::NewDeviceKeys(random);
    auto b = vn::member::NewDeviceKeys(random);
    SETUP_OK(a);
    SETUP_OK(b);
    s->a = *a;
    s->b = *b;

    auto append = [&](const Entry& e) {
      if (vn::Error err = s->state.Apply(e)) vn::fuzz::Fail(__FILE__, __LINE__, "append", err.Message());
      s->entries.push_back(e);
    };
    append(made->first);
    for (auto& [name, key] : made->second) s->keys[name][s->state.Epoch] = key;
    for (const auto* d : {&s->a, &s->b}) {
      auto add = s->state.AddDevice(root, d->Public(s->account, cols), made->second, 1001, random);
      SETUP_OK(add);
      append(*add);
    }
    append(s->state.RemoveDevice(s->a.Signer(), s->b.Signer().ID, 1002));
    auto rot = s->state.Rotate(s->a.Signer(), {}, 1003, random);
    SETUP_OK(rot);
    append(rot->first);
    for (auto& [name, key] : rot->second) s->keys[name][s->state.Epoch] = key;
    auto view = NewLogView(s->entries);
    SETUP_OK(view);
    s->view = *view;

    s->client.BaseURL = s->server.URL();
    s->client.Host = "vantrel.test";
    s->client.HTTP = std::make_shared<vn::http::HTTPClient>();
    s->client.Account = s->account;
    s->client.Signer = s->a.Signer();
    return s;
  }();
  return *s;
}

// The errors a fetch may end with: the verification's, the server's refusal (after the last
// page), the readers' of the page, the document and the change, and the envelope's.
bool FetchError(const vn::Error& e) {
  using namespace vn::json;
  return vn::As<APIError>(e) || vn::Is(e, ErrServerData) || vn::Is(e, ErrOlderData) || vn::Is(e, ErrRotating) ||
         vn::Is(e, ErrNoEpochKey) || vn::Is(e, ErrSyntax) || vn::Is(e, ErrType) || vn::Is(e, ErrBase64) ||
         vn::Is(e, ErrMissing) || vn::Is(e, ErrTooLarge) || vn::Is(e, ErrUnsupported) ||
         vn::Is(e, vn::tree::ErrInvalidTree) || vn::Is(e, vn::vault::ErrInvalid) ||
         vn::Is(e, vn::envelope::ErrMalformed) || vn::Is(e, vn::envelope::ErrUnsupported);
}

// ---- making pages pass the checks they do not aim at ---------------------------------

struct Maker {
  Setup& s;
  std::string name;
  std::map<uint64_t, vn::auth::Hash32> served;  // head hashes by sequence, as served so far

  // The log point a head or statement names: its own when it names one, else the newest.
  const LogPoint& Point(uint64_t log_seq) const {
    if (log_seq >= 1 && log_seq <= s.view.size()) return s.view[log_seq - 1];
    return s.view.back();
  }
  uint32_t Epoch(uint32_t asked, const LogPoint& p) const { return s.keys.at(name).contains(asked) ? asked : p.Epoch; }
  const vn::keys::PrivateKey& Key(const std::string& device) const { return device == "B" ? s.b.Sign : s.a.Sign; }
  // Seals the blob's bytes as the plaintext at its place under the epoch's key.
  vn::Bytes Seal(uint8_t kind, uint64_t seq, uint32_t epoch, const vn::Bytes& plain) const {
    vn::envelope::Location loc{s.account, name, kind, seq, epoch};
    auto blob = vn::envelope::Seal(loc, s.keys.at(name).at(epoch), plain);
    if (!blob) vn::fuzz::Fail(__FILE__, __LINE__, "seal", blob.error().Message());
    return *blob;
  }
  void FixHead(vn::auth::Head& h, const vn::Bytes* blob) {
    const LogPoint& p = Point(h.LogSeq);
    h.Version = vn::auth::kHeadVersion;
    h.AccountID = s.account;
    h.Collection = name;
    h.LogSeq = p.Seq;
    h.LogHash = p.Head;
    h.Epoch = Epoch(h.Epoch, p);
    if (blob) h.EntryHash = vn::crypto::Sha256(*blob);
    auto prev = h.Seq > 0 ? served.find(h.Seq - 1) : served.end();
    h.Prev = prev != served.end() ? prev->second : vn::auth::Hash32{};
    vn::auth::SignHead(Key(h.DeviceID), h);
    served[h.Seq] = h.Hash();
  }

  // The page made valid; `plain` collects what its blobs hold.
  struct Plain {
    std::optional<std::string> snapshot;
    std::vector<std::string> commits;  // of the commits after the snapshot's head
  };
  std::string Fix(vn::api::PullResponse& page, Plain& plain) {
    for (auto& h : page.Heads) FixHead(h, nullptr);
    size_t first = 0;
    if (page.Snapshot) {
      auto& snap = *page.Snapshot;
      plain.snapshot = std::string(vn::AsChars(snap.Blob));
      const vn::auth::Head* at = nullptr;
      if (snap.Seq > 0 && !page.Commits.empty()) {
        // The head the snapshot stands at comes as the first commit.
        auto& cd = page.Commits[0];
        cd.Blob = Seal(vn::envelope::kKindCommit, cd.Seq, Epoch(cd.Head.Epoch, Point(cd.Head.LogSeq)), cd.Blob);
        FixHead(cd.Head, &cd.Blob);
        at = &cd.Head;
        first = 1;
      }
      auto& st = snap.Statement;
      const LogPoint& p = Point(st.LogSeq);
      st.AccountID = s.account;
      st.Collection = name;
      st.LogSeq = p.Seq;
      st.LogHash = p.Head;
      st.Epoch = Epoch(st.Epoch, p);
      snap.Blob = Seal(vn::envelope::kKindSnapshot, snap.Seq, st.Epoch, snap.Blob);
      st.BlobHash = vn::crypto::Sha256(snap.Blob);
      st.HeadHash = at ? at->Hash() : vn::auth::Hash32{};
      std::string signer = st.DeviceID == "B" ? s.b.Signer().ID : s.a.Signer().ID;
      vn::auth::SignSnapshot(Key(st.DeviceID), signer, st);
    }
    for (size_t i = first; i < page.Commits.size(); i++) {
      auto& cd = page.Commits[i];
      plain.commits.emplace_back(vn::AsChars(cd.Blob));
      uint32_t epoch = Epoch(cd.Head.Epoch, Point(cd.Head.LogSeq));
      cd.Blob = Seal(vn::envelope::kKindCommit, cd.Seq, epoch, cd.Blob);
      cd.Head.Epoch = epoch;
      FixHead(cd.Head, &cd.Blob);
    }
    auto text = vn::json::Encode(page);
    if (!text) vn::fuzz::Fail(__FILE__, __LINE__, "encode", text.error().Message());
    return *text;
  }
};

// The remote document a fetch of the made pages should end at: the newest snapshot with the
// commits after it applied in order.
template <class K>
std::optional<typename K::Doc> Expected(const std::vector<Maker::Plain>& pages) {
  typename K::Doc doc = K::New();
  for (const auto& p : pages) {
    if (p.snapshot) {
      typename K::Doc d = K::New();
      if (d.UnmarshalJSON(*p.snapshot)) return std::nullopt;
      doc = std::move(d);
    }
    for (const auto& c : p.commits) {
      typename K::Change ch;
      if (ch.UnmarshalJSON(c) || doc.Apply(ch)) return std::nullopt;
    }
  }
  return doc;
}

template <class K>
void Fetch(Setup& s, const std::string& name, bool make, vn::fuzz::Input& in) {
  Maker maker{s, name, {}};
  std::vector<std::string> pages;
  std::vector<Maker::Plain> plains;
  while (!in.empty() && pages.size() < 64) {
    std::string_view part = in.Part();
    if (make) {
      auto page = vn::json::Decode<vn::api::PullResponse>(part);
      if (!page) continue;
      plains.emplace_back();
      pages.push_back(maker.Fix(*page, plains.back()));
    } else {
      pages.emplace_back(part);
    }
  }
  if (vn::fuzz::Verbose() && make) {
    for (const auto& p : pages) std::fprintf(stderr, "served: %s\n", p.c_str());
  }
  s.server.Serve(pages);

  CollectionOf<K> col(s.client, name);
  col.keys = s.keys.at(name);
  auto [ctx, cancel] = vn::WithTimeout(vn::Context::Background(), std::chrono::seconds(5));
  vn::Error err = col.Fetch(ctx, s.state, s.entries);
  cancel();
  size_t served = s.server.Served();
  if (vn::fuzz::Verbose()) std::fprintf(stderr, "%zu of %zu pages: %s\n", served, pages.size(), err.Message().c_str());
  if (err) {
    VN_FUZZ_EXPECT(!vn::Is(err, vn::ErrDeadlineExceeded), "fetch did not end: " + err.Message());
    VN_FUZZ_EXPECT(FetchError(err), err.Message());
    return;
  }
  VN_FUZZ_EXPECT(col.remote.has_value(), "no remote document after a fetch");
  VN_FUZZ_EXPECT(col.remote->Validate().ok(), col.remote->Validate().Message());
  if (make) {
    plains.resize(served);
    auto want = Expected<K>(plains);
    VN_FUZZ_EXPECT(want.has_value(), "a fetch read pages that do not apply");
    VN_FUZZ_EXPECT(want->MarshalJSON() == col.remote->MarshalJSON(),
                   "fetched " + col.remote->MarshalJSON() + " for " + want->MarshalJSON());
  }
}

}  // namespace

VN_FUZZ_TARGET(data) {
  Setup& s = Get();
  vn::fuzz::Input in(data);
  uint8_t how = in.Byte();
  bool make = how & 2;
  if (how & 1)
    Fetch<VaultKind>(s, "vault", make, in);
  else
    Fetch<TreeKind>(s, "bookmarks", make, in);
}
