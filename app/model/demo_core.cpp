/*
 * Simulates an account and its bookmark syncs with a few counters and flags. Slow operations pass
 * through After, which pairs a timer with a cancel callback in delayed_; the others answer at
 * once. Sync needs an account and then Unlock, and after its delay SyncNow picks the outcome, with
 * NextBatch handling large writes in portions. Successful sync answers go through Store, which
 * keeps the copy that Status reports later.
 */
#include "model/demo_core.h"

#include <algorithm>

#include "base/context.h"
#include "base/time.h"
#include "runtime/build_info.h"

namespace vn::app {

namespace {

using Kind = CoreError::Kind;

constexpr std::string_view kNotSetUp = "This Mac isn't set up yet.";
constexpr std::string_view kNotUnlocked = "Vantrel isn't unlocked.";
constexpr std::string_view kICloudBusy =
    "Safari is still setting up iCloud Bookmarks. Vantrel will continue when it's finished.";

Error Fail(Kind kind, std::string_view message) { return MakeCoreError(kind, std::string(message)); }

// Only the exact text "1" counts; "true", "01" or an absent variable leaves the flag off.
bool IsOne(const Environment& env, std::string_view name) {
  return Setting(env, name) == std::optional<std::string_view>("1");
}

SyncResult Answer(std::string status, int64_t bookmarks) {
  SyncResult r;
  r.status = std::move(status);
  r.bookmarks = bookmarks;
  return r;
}

}  // namespace

const std::array<std::string_view, 27> DemoCore::kWordPool = {
    "harbor", "anchor", "kayak",  "island", "lantern", "meadow",  "copper", "willow",  "pepper",
    "canvas", "orbit",  "maple",  "rocket", "violin",  "garden",  "summit", "pebble",  "thunder",
    "velvet", "falcon", "marble", "breeze", "cactus",  "dolphin", "ember",  "glacier", "jungle"};

// The clock and the random source are kept as references, so both must outlive this object, while
// the scheduler is shared.
DemoCore::DemoCore(const Environment& env, const Clock& clock, std::shared_ptr<Scheduler> scheduler,
                   RandomSource& random)
    : clock_(clock),
      scheduler_(std::move(scheduler)),
      random_(random),
      account_(IsOne(env, "VANTREL_DEMO_ACCOUNT")),
      safariPath_(std::string(Setting(env, "HOME").value_or("")) + "/Library/Safari"),
      pendingDeletes_(CountOf(Setting(env, "VANTREL_DEMO_DELETES"))),
      batchStart_(CountOf(Setting(env, "VANTREL_DEMO_BATCH"))),
      iCloudBusyLeft_(CountOf(Setting(env, "VANTREL_DEMO_ICLOUD_BUSY"))),
      passwords_(IsOne(env, "VANTREL_DEMO_PASSWORDS")) {
  if (std::optional<std::string_view> f = Setting(env, "VANTREL_DEMO_FAIL")) fail_ = CoreError::KindFromRaw(*f);
}

DemoCore::~DemoCore() {
  // Nothing may fire into a core that is gone; callers still waiting hear that it ended.
  Stop([] {});
}

JSONValue DemoCore::DemoDevice() { return JSONValue::Object({{"demo", JSONValue::Bool(true)}}); }

int64_t DemoCore::CountOf(std::optional<std::string_view> text) {
  if (!text) return 0;
  std::string_view s = *text;
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // A sign with no digits after it counts as 0.
  if (s.empty()) return 0;
  // The value grows only while it is at most a billion, so one more digit can take it to
  // 10,000,000,009 at the very most, far inside int64_t. Scanning still goes on, so that a stray
  // character at the end of a long number is noticed.
  int64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    // Past the largest count the rest only has to be digits.
    if (value <= kLargestCount) value = value * 10 + (c - '0');
  }
  if (negative || value > kLargestCount) return 0;
  return value;
}

std::string DemoCore::SetupRefusal(std::string_view mailbox) {
  return "Vantrel's server didn't accept this set-up request (pow). Make sure Vantrel for Mac is up to date; if this "
         "keeps happening, contact " +
         std::string(mailbox) + ".";
}

std::string DemoCore::SetupRefusal() {
  return SetupRefusal(AppInfoOf(BuildInfo()).Get(info_key::kSupportMail).value_or(""));
}

std::string DemoCore::FailureMessage(Kind kind) {
  switch (kind) {
    case Kind::NoAccess:
      return "Vantrel can't open Safari's bookmarks.";
    case Kind::Network:
      return "Can't reach Vantrel's server. Check your internet connection.";
    case Kind::Conflict:
      return "Safari was changing its bookmarks at the same time. Vantrel will try again shortly.";
    case Kind::Format:
      return "Safari's bookmarks file has a layout Vantrel doesn't recognise, so Vantrel stopped without changing it.";
    case Kind::Server:
      return "Vantrel's server had a problem. Vantrel will try again shortly.";
    case Kind::Removed:
      return "This Mac was removed from your Vantrel account.";
    case Kind::Rejected:
      return SetupRefusal();
    default:
      return "Something went wrong (demo).";
  }
}

// Only spaces separate words, and runs of them or spaces at either end add nothing: "  a b " gives
// 2. A tab or line break counts as part of a word.
size_t DemoCore::WordCount(std::string_view secret) {
  size_t n = 0;
  size_t i = 0;
  while (i < secret.size()) {
    while (i < secret.size() && secret[i] == ' ') i++;
    if (i == secret.size()) break;
    n++;
    while (i < secret.size() && secret[i] != ' ') i++;
  }
  return n;
}

// The bound must be from 1 to 256: 0 would divide by zero, and a larger one makes the limit 0, so
// the loop would never end. For 27 the limit is 243, and bytes 243 to 255 are drawn again.
int64_t DemoCore::Draw(uint32_t bound) {
  // Rejection sampling over one byte keeps every outcome equally likely.
  const uint32_t limit = 256 - 256 % bound;
  for (;;) {
    uint8_t b = 0;
    random_.Fill(std::span<uint8_t>(&b, 1));
    if (b < limit) return b % bound;
  }
}

std::string DemoCore::NowText() const { return FormatRFC3339(Time::FromUnix(clock_.Now().Unix())); }

void DemoCore::After(Duration delay, std::move_only_function<void()> work, std::move_only_function<void()> cancel) {
  // The timer's id is known only once the scheduler returns, yet the callback needs it, so both
  // share this cell. The scheduler must not run the callback inside its own After, or the erase
  // would come before the entry exists.
  auto id = std::make_shared<Scheduler::TimerId>(0);
  *id = scheduler_->After(delay, [this, id, work = std::move(work)]() mutable {
    // Removing the entry before the work runs means a Stop called from within the work can't also
    // cancel this requirement.
    delayed_.erase(*id);
    work();
  });
  delayed_.emplace(*id, std::move(cancel));
}

void DemoCore::Version(Done<std::string> done) { done(std::string("demo")); }

void DemoCore::Status(Done<CoreStatus> done) {
  CoreStatus s;
  s.account = account_;
  s.unlocked = unlocked_;
  s.safari.path = safariPath_;
  s.safari.readable = readable_;
  s.safari.iCloud = true;
  s.safari.bookmarks = bookmarks_;
  s.safari.iCloudState = iCloudBusyLeft_ >= 1 ? "busy" : "ok";
  if (safariOff_) s.safari.off = true;
  s.lastSync = lastSync_;
  s.lastResult = lastResult_;
  // The rest of a batch is reported only while unlocked, although the counter itself survives a
  // Forget.
  if (unlocked_ && batchLeft_ >= 1) s.pending = batchLeft_;
  s.passwords = account_ && passwords_;
  done(std::move(s));
}

void DemoCore::NewSecret(Done<app::NewSecret> done) {
  app::NewSecret s;
  s.words.reserve(24);
  // Draws are independent, so a word may appear more than once.
  for (int i = 0; i < 24; i++) s.words.emplace_back(kWordPool[static_cast<size_t>(Draw(kWordPool.size()))]);
  done(std::move(s));
}

void DemoCore::Create(std::string secret, Done<JSONValue> done) {
  // The work and cancel closures both need the one callback, so they share it; After and Stop see
  // to it that only one of them runs.
  auto shared = std::make_shared<Done<JSONValue>>(std::move(done));
  After(
      kCreateDelay,
      [this, shared, secret = std::move(secret)] {
        if (fail_ == Kind::Rejected) return (*shared)(Unexpected(Fail(Kind::Rejected, SetupRefusal())));
        if (WordCount(secret) != 24) {
          return (*shared)(Unexpected(Fail(Kind::Format, "The recovery words aren't complete.")));
        }
        account_ = true;
        (*shared)(DemoDevice());
      },
      [shared] { (*shared)(Unexpected(Error(ErrCanceled))); });
}

void DemoCore::Join(std::string secret, bool replace, Done<JSONValue> done) {
  auto shared = std::make_shared<Done<JSONValue>>(std::move(done));
  After(
      kJoinDelay,
      [this, shared, secret = std::move(secret), replace] {
        if (fail_ == Kind::Rejected) return (*shared)(Unexpected(Fail(Kind::Rejected, SetupRefusal())));
        if (WordCount(secret) != 24) {
          return (*shared)(Unexpected(Fail(Kind::Unknown, "No Vantrel account uses those words.")));
        }
        account_ = true;
        if (replace) {
          pendingReplace_ = true;
          // Replaces any count scripted earlier. From 128 bookmarks this gives 108 deletions, and
          // the lower limit of 1 makes sure a confirmation is asked even with 20 or fewer.
          pendingDeletes_ = std::max<int64_t>(bookmarks_ - 20, 1);
        }
        (*shared)(DemoDevice());
      },
      [shared] { (*shared)(Unexpected(Error(ErrCanceled))); });
}

void DemoCore::Unlock(JSONValue /*device*/, Done<void> done) {
  if (!account_) return done(Unexpected(Fail(Kind::NoAccount, kNotSetUp)));
  unlocked_ = true;
  done({});
}

// The bookmark count, pending deletions and batch counters stay as they are; only the account, the
// lock and the last sync's traces are cleared.
void DemoCore::Forget(Done<void> done) {
  account_ = false;
  unlocked_ = false;
  lastSync_.reset();
  lastResult_.reset();
  done({});
}

void DemoCore::SetSafariPath(std::string path, Done<SafariPathResult> done) {
  safariPath_ = std::move(path);
  // Undoes the unreadable state that a sync failing with NoAccess leaves behind.
  readable_ = true;
  safariOff_ = false;  // choosing a folder turns Safari back on, as vantrel-core does
  done(SafariPathResult{true, true, true});
}

void DemoCore::SetSafariOff(bool off, Done<void> done) {
  safariOff_ = off;
  done({});
}

void DemoCore::Sync(bool confirm_deletes, Done<SyncResult> done) {
  if (!account_) return done(Unexpected(Fail(Kind::NoAccount, kNotSetUp)));
  if (!unlocked_) return done(Unexpected(Fail(Kind::Locked, kNotUnlocked)));
  auto shared = std::make_shared<Done<SyncResult>>(std::move(done));
  After(
      kSyncDelay, [this, shared, confirm_deletes] { (*shared)(SyncNow(confirm_deletes)); },
      [shared] { (*shared)(Unexpected(Error(ErrCanceled))); });
}

// The order of the checks decides the outcome: scripted failure, iCloud wait, running batch, new
// batch, confirmation, then the plain sync. A running batch comes before the confirmation, so
// pending deletions wait until it is done.
Result<SyncResult> DemoCore::SyncNow(bool confirm_deletes) {
  if (fail_ && *fail_ != Kind::Rejected) {
    if (*fail_ == Kind::NoAccess) readable_ = false;
    return Unexpected(Fail(*fail_, FailureMessage(*fail_)));
  }
  if (iCloudBusyLeft_ >= 1) {
    // Each refused sync uses up one, so with a count of 2 the third sync goes ahead.
    iCloudBusyLeft_--;
    return Unexpected(Fail(Kind::ICloudBusy, kICloudBusy));
  }
  if (batchLeft_ >= 1) return NextBatch();
  if (batchStart_ >= 1) {
    // Zeroing the start count makes the scripted batch begin only once.
    batchLeft_ = std::exchange(batchStart_, 0);
    batchFinal_ = Final{bookmarks_ + 12, false};
    return NextBatch();
  }
  // The pending count is left untouched here, so unconfirmed syncs keep asking.
  if (pendingDeletes_ >= 1 && !confirm_deletes) {
    SyncResult r = Answer("confirm", bookmarks_);
    r.deletes = pendingDeletes_;
    if (pendingReplace_) r.replace = true;
    return Store(std::move(r));
  }
  const int64_t d = std::exchange(pendingDeletes_, 0);
  const bool replace = std::exchange(pendingReplace_, false);
  // After a replacing Join from 128 bookmarks, 108 deletions plus 322 additions make 430 edits,
  // written in nine batches. The final 342 is the 20 that are kept plus those 322.
  const int64_t n = d + (replace ? 322 : 0);
  if (n > kBatchSize) {
    batchLeft_ = n;
    batchFinal_ = Final{replace ? 342 : std::max<int64_t>(bookmarks_ - d, 0), replace};
    return NextBatch();
  }
  // Replacements never get here, since their 322 additions alone exceed a batch.
  bookmarks_ = std::max<int64_t>(bookmarks_ - d, 0);
  SyncResult r = Answer("ok", bookmarks_);
  r.changedSafari = d + Draw(3);
  r.changedCloud = Draw(2);
  r.triggerSafari = r.changedSafari > 0;
  lastSync_ = NowText();
  return Store(std::move(r));
}

SyncResult DemoCore::NextBatch() {
  // Each batch but the last makes the next two syncs answer that they are waiting. With 120 edits
  // the syncs write 50, wait, wait, write 50, wait, wait, then write 20.
  if (agentBusy_ >= 1) {
    agentBusy_--;
    SyncResult r = Answer("ok", bookmarks_);
    r.pending = batchLeft_;
    r.waiting = true;
    return Store(std::move(r));
  }
  const int64_t k = std::min(batchLeft_, kBatchSize);
  batchLeft_ -= k;
  agentBusy_ = 2;
  SyncResult r = Answer("ok", bookmarks_);
  // The bookmark count changes only with the last batch; earlier answers repeat the old one.
  if (batchLeft_ == 0 && batchFinal_) {
    bookmarks_ = batchFinal_->bookmarks;
    r.bookmarks = bookmarks_;
    agentBusy_ = 0;
    if (batchFinal_->replace) r.replace = true;
    batchFinal_.reset();
  }
  r.changedSafari = k;
  r.triggerSafari = true;
  if (batchLeft_ >= 1) r.pending = batchLeft_;
  lastSync_ = NowText();
  return Store(std::move(r));
}

// Failed syncs don't come through here, so Status goes on showing the last successful answer.
SyncResult DemoCore::Store(SyncResult r) {
  lastResult_ = r;
  return r;
}

void DemoCore::Devices(Done<std::vector<Device>> done) {
  // One reading of the clock serves all three devices, added 10 minutes, 40 days and 3 days before
  // it.
  const int64_t now = clock_.Now().Unix();
  auto added = [now](int64_t before) { return FormatRFC3339(Time::FromUnix(now - before)); };
  done(std::vector<Device>{{"Safari on this Mac", true, added(600), std::nullopt},
                           {"Chrome on Windows", false, added(3'456'000), std::nullopt},
                           {"Firefox on Linux", false, added(259'200), std::nullopt}});
}

void DemoCore::TurnOnPasswords(std::string secret, Done<JSONValue> done) {
  auto shared = std::make_shared<Done<JSONValue>>(std::move(done));
  After(
      kTurnOnDelay,
      [this, shared, secret = std::move(secret)] {
        if (WordCount(secret) != 24) {
          return (*shared)(Unexpected(
              Fail(Kind::Unknown, "Those aren't valid Vantrel recovery words. Check each word and try again.")));
        }
        // No account is required here, but Status reports passwords as on only when there is one.
        passwords_ = true;
        (*shared)(DemoDevice());
      },
      [shared] { (*shared)(Unexpected(Error(ErrCanceled))); });
}

void DemoCore::FinishTurnOn(Done<bool> done) { done(false); }

void DemoCore::TurnOffPasswords(Done<void> done) {
  passwords_ = false;
  done({});
}

void DemoCore::Stop(std::move_only_function<void()> done) {
  // The map is emptied before any callback runs, because a callback may start a new operation and
  // add an entry. Such an entry lands in delayed_ and isn't ended by this call.
  auto waiting = std::move(delayed_);
  delayed_.clear();
  // All timers are cancelled before the first callback, so none of the old work can still run once
  // callers begin to react.
  for (auto& [id, cancel] : waiting) scheduler_->Cancel(id);
  for (auto& [id, cancel] : waiting) cancel();
  done();
}

}  // namespace vn::app
