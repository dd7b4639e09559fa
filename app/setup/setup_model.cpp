/*
 * Drives the setup flow, for a new account or for joining an existing one, by moving `step`
 * forward as calls to vantrel-core succeed. The button handlers return early while `busy` is set;
 * most hand an action to Run, which holds `busy` and turns a returned Error into the fields the
 * view shows. Creating and joining both end in Store, which keeps the new identity in `unsaved_`
 * until it is saved and vantrel-core is unlocked. While `unsaved_` is set, ConfirmAndCreate and
 * Join only retry that last part.
 */
#include "setup/setup_model.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <numeric>
#include <random>

#include "coreclient/messages.h"
#include "coreclient/rpc_client.h"
#include "keys/words.h"
#include "model/core_calls.h"
#include "model/keychain.h"
#include "setup/recovery_text.h"

namespace vn::app {

namespace {

// Adapts a callback-style core method to something that can be awaited. The closure owns the core
// pointer and the call, so arguments moved into `call` travel with it.
template <class T, class Call>
auto CallCore(MainExecutor& e, std::shared_ptr<CoreAPI> c, Call call) {
  return AwaitDone<T>(e, [c = std::move(c), call = std::move(call)](Done<T> d) mutable { call(*c, std::move(d)); });
}

// The root locale keeps the result independent of the user's language (a Turkish locale would
// lower "I" differently). NormalizeTyped lowers the same way, so the two results can be compared.
std::string LowerRoot(std::string_view s) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// Unicode punctuation counts as well as whitespace; digits and symbols such as "+" do not.
bool IsTrimmed(UChar32 c) { return u_isUWhiteSpace(c) || (U_GET_GC_MASK(c) & U_GC_P_MASK) != 0; }

// Has vantrel-core forget the account it set up; nobody waits for the answer.
Async<void> ForgetTask(MainExecutor& e, std::shared_ptr<CoreAPI> core) {
  auto forget = CallCore<void>(e, std::move(core), [](CoreAPI& c, Done<void> d) { c.Forget(std::move(d)); });
  Result<void> forgot = co_await forget;
  IgnoreError(forgot, "nothing is left to tell: the flow was left");
}

// Gives a number from 0 to bound - 1. `bound` must be at least 1, because 0 - 1 would wrap to the
// largest 64-bit value.
uint64_t SystemDraw(uint64_t bound) {
  static thread_local std::random_device rd;
  std::uniform_int_distribution<uint64_t> dist(0, bound - 1);
  return dist(rd);
}

}  // namespace

SetupModel::SetupModel(AppModel& app, Deps deps) : changes(app.exec()), app_(app), deps_(std::move(deps)) {
  // ToConfirm calls this without checking it, so it must be set from the start.
  if (!deps_.random) deps_.random = SystemDraw;
}

void SetupModel::ClearError() {
  error = std::nullopt;
  errorFix = std::nullopt;
  wordsRefused = false;
  storeRetry = false;
}

void SetupModel::Reset() {
  if (unsaved_) {
    // The flow is left with an account whose identity nobody keeps: vantrel-core forgets it (the
    // account itself stays reachable with the recovery words).
    unsaved_.reset();
    // The detached task gets the core pointer and the executor but nothing of this model, so it
    // doesn't depend on the model's later state.
    if (std::shared_ptr<CoreAPI> core = app_.core) {
      Spawn(app_.exec(), ForgetTask(app_.exec(), std::move(core)));
    }
  }
  step = Step::kWelcome;
  mode = Mode::kCreate;
  busy = false;
  ClearError();
  words.set(std::vector<std::string>{});
  kit = std::nullopt;
  checkIndices.set(std::vector<int>{});
  checkEntries = std::vector<std::string>(3);
  wroteDown = false;
  joinText = std::string();
  joinChoice = JoinChoice::kReplace;
  safariBookmarks = 0;
  safariSkipped = false;
  automation = std::nullopt;
  replaced = false;
}

// Wraps an action with the busy flag and error reporting. Old errors are cleared before the action
// is awaited, so an action may also set `error` itself and return an empty Error, as
// UseFolderAction does for an unreadable folder; that message then stays, without a fix.
Async<void> SetupModel::Run(Async<Error> action) {
  if (busy) co_return;  // the first press is already under way
  busy = true;
  ClearError();
  Error err = co_await action;
  if (err) {
    error = err.Message();
    if (const CoreError* ce = As<CoreError>(err)) {
      if (ce->kind == CoreError::Kind::Rejected) errorFix = Problem::Fix::kCheckForUpdates;
      // The words are typed at kJoin but used later, at kFolder or kJoinChoice, so an Unknown
      // error counts as refused words only in join mode and past the typing step.
      wordsRefused = ce->kind == CoreError::Kind::Unknown && mode == Mode::kJoin && step != Step::kJoin;
    }
  }
  busy = false;
}

Async<void> SetupModel::StartNew() {
  if (busy) co_return;
  mode = Mode::kCreate;
  auto action = NewSecretAction();
  auto run = Run(std::move(action));
  co_await run;
}

// The step changes only once the secret has arrived, so a failure leaves the user where they were,
// with the error shown by Run.
Async<Error> SetupModel::NewSecretAction() {
  auto core = app_.core;
  if (!core) co_return Error();
  auto call = CallCore<app::NewSecret>(app_.exec(), core,
                                       [](CoreAPI& c, Done<app::NewSecret> d) { c.NewSecret(std::move(d)); });
  Result<app::NewSecret> secret = co_await call;
  if (!secret) co_return secret.error();
  words = secret->words;
  kit = secret->kit;
  wroteDown = false;
  step = Step::kShowWords;
  co_return Error();
}

void SetupModel::StartJoin() {
  mode = Mode::kJoin;
  ClearError();
  step = Step::kJoin;
}

// Picks the word positions the user must retype. With 24 words, the positions 0 to 23 are
// shuffled, the first three are kept and then sorted, so a draw of 17, 2, 9 is asked as 2, 9, 17.
// With three words or fewer, all positions are kept.
void SetupModel::ToConfirm() {
  std::vector<int> positions(words.get().size());
  std::iota(positions.begin(), positions.end(), 0);
  for (size_t i = positions.size(); i > 1; --i) {  // Fisher-Yates
    const size_t j = static_cast<size_t>(deps_.random(i));
    // A draw of `i` or more from a supplied random function is replaced by i - 1, which swaps the
    // element with itself instead of indexing past the end.
    std::swap(positions[i - 1], positions[j < i ? j : i - 1]);
  }
  if (positions.size() >= 4) positions.resize(3);
  std::sort(positions.begin(), positions.end());
  checkIndices = positions;
  checkEntries = std::vector<std::string>(3);
  ClearError();
  step = Step::kConfirmWords;
}

// Trims whitespace and punctuation from both ends, then lowers, so " Kayak. " becomes "kayak".
// Characters inside the word are kept, and input with nothing else in it gives an empty string.
std::string SetupModel::NormalizeTyped(std::string_view typed) {
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(typed.data(), static_cast<int32_t>(typed.size())));
  int32_t start = 0, end = u.length();
  while (start < end && IsTrimmed(u.char32At(start))) start = u.moveIndex32(start, 1);
  // Steps back by whole code points, so a character stored as a surrogate pair is never cut in
  // half.
  while (end > start) {
    const int32_t prev = u.moveIndex32(end, -1);
    if (!IsTrimmed(u.char32At(prev))) break;
    end = prev;
  }
  // This substring may borrow the buffer of `u`, so `u` must stay alive and unchanged while `kept`
  // is in use.
  icu::UnicodeString kept = u.tempSubStringBetween(start, end);
  kept.toLower(icu::Locale::getRoot());
  std::string out;
  kept.toUTF8String(out);
  return out;
}

// Tests only that something was typed: an entry of "..." normalizes to nothing and counts as
// empty. Whether the words match is decided in ConfirmAndCreate.
bool SetupModel::ConfirmReady() const {
  for (const std::string& e : checkEntries.get()) {
    if (NormalizeTyped(e).empty()) return false;
  }
  return true;
}

Async<void> SetupModel::ConfirmAndCreate() {
  if (busy) co_return;
  if (unsaved_) {  // the account exists: only its identity is still to be stored
    auto retry = RetryStore();
    co_await retry;
    co_return;
  }
  const std::vector<int>& idx = checkIndices.get();
  const std::vector<std::string>& w = words.get();
  const std::vector<std::string>& typed = checkEntries.get();
  for (size_t i = 0; i < idx.size(); ++i) {
    // A position outside the words or the entries is a mismatch, never a read out of range.
    const bool inside = idx[i] >= 0 && static_cast<size_t>(idx[i]) < w.size() && i < typed.size();
    if (!inside || NormalizeTyped(typed[i]) != LowerRoot(w[static_cast<size_t>(idx[i])])) {
      // Positions count from zero but the message counts from one, so index 9 is reported as "Word
      // 10".
      error = "Word " + std::to_string(static_cast<int64_t>(idx[i]) + 1) +
              " doesn't match. Check what you wrote down (or go back to see the words again).";
      co_return;
    }
  }
  std::string secret;
  for (size_t i = 0; i < w.size(); ++i) {
    if (i > 0) secret.push_back(' ');
    secret += w[i];
  }
  auto action = CreateAction(std::move(secret));
  auto run = Run(std::move(action));
  co_await run;
}

// Run before a secret is sent, by both CreateAction and JoinAction. A missing keyring is logged
// here with its detail; that error and others go back to the caller to stop the action.
Async<Error> SetupModel::PrepareStore() {
  auto prepare = PrepareOffMain(app_.store);
  Error err = co_await prepare;
  if (const NoKeyringError* nk = As<NoKeyringError>(err)) {
    app_.logger.Error(LogCategory::kApp, "no keyring can keep the device identity: {}", Private(nk->detail));
  }
  co_return err;
}

Async<Error> SetupModel::CreateAction(std::string secret) {
  auto core = app_.core;
  if (!core) co_return Error();
  // Nothing is sent unless the identity it gives can be kept.
  auto prepare = PrepareStore();
  if (Error err = co_await prepare) co_return err;
  auto call = CallCore<JSONValue>(app_.exec(), core, [s = std::move(secret)](CoreAPI& c, Done<JSONValue> d) mutable {
    c.Create(std::move(s), std::move(d));
  });
  Result<JSONValue> identity = co_await call;
  if (!identity) co_return identity.error();
  auto store = Store(std::move(*identity));
  // If this fails the account already exists and `unsaved_` is set. The step stays put, so
  // pressing the button again reaches RetryStore rather than a second Create.
  Error err = co_await store;
  if (err) co_return err;
  step = Step::kFolder;
  co_return Error();
}

Async<void> SetupModel::RetryStore() {
  if (busy || !unsaved_) co_return;
  auto action = StoreAction();
  auto run = Run(std::move(action));
  co_await run;
}

// Repeats the tail of CreateAction or JoinAction, from Store onwards. Its choice of next step must
// stay in line with theirs.
Async<Error> SetupModel::StoreAction() {
  if (!unsaved_) co_return Error();
  // Copied, not moved: Store returns early when there is no core, and `unsaved_` must still hold
  // the identity then.
  JSONValue identity = *unsaved_;
  auto store = Store(std::move(identity));
  Error err = co_await store;
  if (err) co_return err;
  if (mode == Mode::kCreate) {
    step = Step::kFolder;
  } else {
    // Uses the choice recorded when the join was sent, since `joinChoice` may have changed by the
    // time of the retry.
    replaced = unsaved_replace_;
    step = iCloud ? Step::kAllow : Step::kDone;
  }
  co_return Error();
}

// Checks the count only, not whether the words are valid. Numbers are not counted, so "1. orbit 2.
// maple" is reported as 2 words; text containing the recovery code prefix skips the count.
void SetupModel::WordsEntered() {
  const std::string& text = joinText.get();
  if (!recovery::Kit(text)) {
    const size_t n = recovery::Words(text).size();
    if (n != 24) {
      error = "That's " + std::to_string(n) + " word" + (n == 1 ? "" : "s") + ". Your recovery words are 24 words.";
      return;
    }
  }
  ClearError();
  step = Step::kFolder;
}

// `busy` is not held while the picker is open. If another action has started by the time a folder
// comes back, UseFolder sees `busy` and does nothing.
Async<void> SetupModel::ChooseFolder() {
  if (busy) co_return;
  ClearError();
  std::shared_ptr<FolderPicker> picker = deps_.picker;
  if (!picker) co_return;
  auto choose = ChooseSafariFolder(picker);
  FolderCheck check = co_await choose;
  switch (check.kind) {
    case FolderCheck::Case::kOk: {
      auto use = UseFolder(check.folder);
      co_await use;
      break;
    }
    case FolderCheck::Case::kWrongFolder:
      error = check.message;
      break;
    case FolderCheck::Case::kCancelled:
      break;
  }
}

Async<void> SetupModel::UseFolder(std::string folder) {
  if (busy) co_return;
  auto action = UseFolderAction(std::move(folder));
  auto run = Run(std::move(action));
  co_await run;
  // With no Safari bookmarks there is nothing to choose, so the join follows directly; with 214,
  // say, the action has already moved to kJoinChoice. This has to come after Run has returned,
  // because Join does nothing while `busy` is set.
  if (mode == Mode::kJoin && step == Step::kFolder && !error.get() && safariBookmarks == 0) {
    auto join = Join();
    co_await join;
  }
}

Async<Error> SetupModel::UseFolderAction(std::string folder) {
  auto core = app_.core;
  if (!core) co_return Error();
  auto call = CallCore<SafariPathResult>(app_.exec(), core,
                                         [f = std::move(folder)](CoreAPI& c, Done<SafariPathResult> d) mutable {
                                           c.SetSafariPath(std::move(f), std::move(d));
                                         });
  Result<SafariPathResult> r = co_await call;
  if (!r) co_return r.error();
  if (!r->readable) {
    error = kUnreadableFolder;
    co_return Error();
  }
  iCloud = r->iCloud;
  if (mode == Mode::kJoin) {
    auto status = CallStatus(app_.exec(), core);
    Result<CoreStatus> s = co_await status;
    safariBookmarks = s ? s->safari.bookmarks : 0;  // no count: as if Safari were empty
    if (safariBookmarks > 0) {
      joinChoice = JoinChoice::kReplace;
      step = Step::kJoinChoice;
    }
  } else {
    step = iCloud ? Step::kAllow : Step::kDone;
  }
  co_return Error();
}

Async<void> SetupModel::SkipSafari() {
  if (busy) co_return;
  auto action = SkipSafariAction();
  auto run = Run(std::move(action));
  co_await run;
  // In join mode SkipSafariAction leaves the step at kFolder, which is what lets a successful skip
  // go straight on to Join.
  if (mode == Mode::kJoin && step == Step::kFolder && !error.get()) {
    auto join = Join();
    co_await join;
  }
}

Async<Error> SetupModel::SkipSafariAction() {
  auto core = app_.core;
  if (!core) co_return Error();
  auto call = CallCore<void>(app_.exec(), core, [](CoreAPI& c, Done<void> d) { c.SetSafariOff(true, std::move(d)); });
  Result<void> r = co_await call;
  if (!r) co_return r.error();
  safariSkipped = true;
  // Makes JoinAction and StoreAction go to kDone rather than to the Safari permission step.
  iCloud = false;
  safariBookmarks = 0;
  if (mode == Mode::kCreate) step = Step::kDone;
  co_return Error();
}

// A recovery code wins over words when the text has its prefix. Otherwise the words are joined by
// single spaces, in number order for a complete numbered list: "2. maple 1. orbit" gives "orbit
// maple".
std::string SetupModel::SecretOf(const std::string& text) {
  if (std::optional<std::string> code = recovery::Kit(text)) return *code;
  std::string secret;
  for (const std::string& w : recovery::Words(text)) {
    if (!secret.empty()) secret.push_back(' ');
    secret += w;
  }
  return secret;
}

Error SetupModel::CheckWords(const std::vector<std::string>& words) {
  std::string phrase;
  for (const std::string& w : words) {
    if (!phrase.empty()) phrase.push_back(' ');
    phrase += w;
  }
  Result<keys::RecoverySecret> secret = keys::ParseMnemonic(phrase);
  // Wiped before the result is examined, so the joined copy is cleared on both the failing and the
  // successful return.
  detail::Wipe(phrase);
  if (!secret) return secret.error();
  return {};
}

Async<void> SetupModel::Join() {
  if (busy) co_return;
  if (unsaved_) {  // this Mac has joined: only its identity is still to be stored
    auto retry = RetryStore();
    co_await retry;
    co_return;
  }
  // `joinChoice` starts as kReplace even if the user was never asked, so the bookmark count is
  // tested too: with 0 bookmarks this is false.
  const bool replace = safariBookmarks > 0 && joinChoice == JoinChoice::kReplace;
  auto action = JoinAction(replace);
  auto run = Run(std::move(action));
  co_await run;
}

Async<Error> SetupModel::JoinAction(bool replace) {
  auto core = app_.core;
  if (!core) co_return Error();
  auto prepare = PrepareStore();
  if (Error err = co_await prepare) co_return err;
  // Recorded before the call so that StoreAction can still report it if storing fails after the
  // join went through.
  unsaved_replace_ = replace;
  auto call =
      CallCore<JSONValue>(app_.exec(), core, [s = SecretOf(joinText), replace](CoreAPI& c, Done<JSONValue> d) mutable {
        c.Join(std::move(s), replace, std::move(d));
      });
  Result<JSONValue> identity = co_await call;
  if (!identity) co_return identity.error();
  auto store = Store(std::move(*identity));
  Error err = co_await store;
  if (err) co_return err;
  replaced = replace;
  step = iCloud ? Step::kAllow : Step::kDone;
  co_return Error();
}

// Saves the identity, then unlocks vantrel-core with it. Failure at either stage sets `storeRetry`
// and keeps `unsaved_`, and a retry goes through both stages again.
Async<Error> SetupModel::Store(JSONValue identity) {
  auto core = app_.core;
  if (!core) co_return Error();
  // Until it is stored and vantrel-core is unlocked with it, the identity is kept here: the user
  // can try again without making another account, which the server would refuse as taken.
  unsaved_ = identity;
  auto save = SaveOffMain(app_.store, identity);
  Error saved = co_await save;
  // `saved` is an Error, so it is true when saving failed.
  if (saved) {
    app_.logger.Error(LogCategory::kApp, "the device identity could not be stored: {}", Private(saved.Message()));
    storeRetry = true;
    co_return Wrap(kNotStored, {saved});
  }
  auto unlock = CallUnlock(app_.exec(), core, std::move(identity));
  Result<void> unlocked = co_await unlock;
  if (!unlocked) {
    storeRetry = true;
    co_return unlocked.error();
  }
  unsaved_.reset();
  if (deps_.settings) deps_.settings->SetBool(AppSettings::kPasswordsNewsSeen, true);
  // The secret's copies in the model are emptied only now, because a Create or Join that fails
  // earlier is tried again from them.
  words.set(std::vector<std::string>{});
  kit = std::nullopt;
  joinText = std::string();
  checkEntries = std::vector<std::string>(3);
  co_return Error();
}

// Manages `busy` itself instead of using Run, because the outcome is a TriggerResult kept in
// `automation`, not just an Error.
Async<void> SetupModel::AllowSafari() {
  ClearError();
  if (app_.isDemo) {
    automation = TriggerResult{TriggerResult::Case::kOk, {}};
    step = Step::kDone;
    co_return;
  }
  busy = true;
  std::shared_ptr<SafariBridge> safari = deps_.safari ? deps_.safari : std::make_shared<NoSafariBridge>();
  auto run = AwaitDone<TriggerResult>(app_.exec(), [safari, e = &app_.exec()](Done<TriggerResult> d) mutable {
    safari->RunTrigger(*e, [d = std::move(d)](TriggerResult r) mutable { d(std::move(r)); });
  });
  Result<TriggerResult> got = co_await run;
  busy = false;
  const TriggerResult r = got ? *got : TriggerResult{TriggerResult::Case::kFailed, got.error().Message()};
  automation = r;
  switch (r.kind) {
    case TriggerResult::Case::kOk:
      step = Step::kDone;
      break;
    // A refusal is not put in `error`; the step stays as it is and `automation` carries the
    // result.
    case TriggerResult::Case::kDenied:
      break;
    case TriggerResult::Case::kFailed:
      error = "Safari didn't respond (" + r.message + "). Make sure Safari can open, then try again.";
      break;
  }
}

// Reset has vantrel-core forget an identity still in `unsaved_`, so this must come after Store has
// succeeded.
void SetupModel::Finish() {
  Reset();
  app_.FinishSetup();
  if (onFinish) onFinish();
}

// Fills the fields with sample state and calls nothing; `step` is left to the caller. The indices
// count from zero, so they ask for words 3, 10 and 18, and `sample` needs at least 18 words to
// cover them.
void SetupModel::SetPreview(std::vector<std::string> sample) {
  words = std::move(sample);
  checkIndices = std::vector<int>{2, 9, 17};
  checkEntries = std::vector<std::string>{"kayak", "", ""};
  joinText = std::string("orbit maple kayak lantern velvet harbor");
  mode = Mode::kJoin;
  safariBookmarks = 214;
  iCloud = true;
  automation = TriggerResult{TriggerResult::Case::kOk, {}};
  replaced = true;
}

}  // namespace vn::app
