// SetupModel: the state behind the first-run setup window. It knows which step the window shows,
// whether the user creates an account or joins one, the recovery words shown or typed, the
// Safari choices and the error line; the step views read its members, bind their controls to
// them and call its operations. Every decision of the flow is made here: which step follows,
// which call goes to vantrel-core, and what the user is told when something fails.
//
// Main thread only. The asynchronous operations report nothing to their caller: a failure ends
// up in `error` (with `errorFix` and `wordsRefused`). An operation that talks to vantrel-core
// does nothing while another one is under way (`busy`), so a double click sends one request.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/app_model.h"
#include "model/problem.h"
#include "model/safari_bridge.h"
#include "runtime/async.h"
#include "runtime/observed.h"
#include "runtime/settings.h"

namespace vn::app {

class SetupModel {
 public:
  enum class Step { kWelcome, kShowWords, kConfirmWords, kJoin, kFolder, kJoinChoice, kAllow, kDone };
  enum class Mode { kCreate, kJoin };
  enum class JoinChoice { kReplace, kMerge };

  struct Deps {
    std::shared_ptr<AppSettings> settings;  // where "passwordsNewsSeen" is set
    std::shared_ptr<SafariBridge> safari;   // the automation request; unset: no Safari
    std::shared_ptr<FolderPicker> picker;   // asks for Safari's folder; unset: always cancelled
    // A uniform draw in [0, bound); unset: the system's random source.
    std::function<uint64_t(uint64_t bound)> random;
  };

  SetupModel(AppModel& app, Deps deps);
  SetupModel(const SetupModel&) = delete;
  SetupModel& operator=(const SetupModel&) = delete;

  static constexpr const char* kUnreadableFolder =
      "Vantrel still can't open that folder. Choose the “Safari” folder and click Allow Access.";
  static constexpr const char* kNotStored =
      "Your Vantrel account is ready, but this computer's key couldn't be kept in your keyring. Unlock your "
      "keyring, then click Try Again.";

  // ---- observed state --------------------------------------------------------------------
  ChangeBatch changes;
  Observed<Step> step{Step::kWelcome, &changes};
  Observed<Mode> mode{Mode::kCreate, &changes};
  Observed<bool> busy{false, &changes};
  Observed<std::optional<std::string>> error{std::nullopt, &changes};
  Observed<std::optional<Problem::Fix>> errorFix{std::nullopt, &changes};
  Observed<bool> wordsRefused{false, &changes};
  Observed<std::vector<std::string>> words{{}, &changes};
  Observed<std::optional<std::string>> kit{std::nullopt, &changes};
  Observed<std::vector<int>> checkIndices{{}, &changes};
  Observed<std::vector<std::string>> checkEntries{std::vector<std::string>(3), &changes};
  Observed<bool> wroteDown{false, &changes};
  Observed<std::string> joinText{std::string(), &changes};
  Observed<JoinChoice> joinChoice{JoinChoice::kReplace, &changes};
  Observed<int64_t> safariBookmarks{0, &changes};
  Observed<bool> iCloud{false, &changes};
  Observed<bool> safariSkipped{false, &changes};
  Observed<std::optional<TriggerResult>> automation{std::nullopt, &changes};
  Observed<bool> replaced{false, &changes};
  // The account was made (or joined) but this computer's identity is not stored yet: the error
  // line offers to store it again, and the step's own button does the same instead of asking
  // for another account.
  Observed<bool> storeRetry{false, &changes};

  // Run by the done step after finishing (the application closes the setup window).
  std::function<void()> onFinish;

  // ---- operations ------------------------------------------------------------------------
  void Reset();
  void ClearError();
  Async<void> StartNew();
  void StartJoin();
  // Picks three positions of `words` to ask back (all of them when there are fewer than four).
  void ToConfirm();
  bool ConfirmReady() const;
  Async<void> ConfirmAndCreate();
  void WordsEntered();
  Async<void> ChooseFolder();
  Async<void> UseFolder(std::string folder);
  Async<void> SkipSafari();
  Async<void> Join();
  Async<void> AllowSafari();
  // Stores the identity of an account made or joined whose storing failed, and goes on.
  Async<void> RetryStore();
  // Whether an account was made or joined whose identity is not stored yet.
  bool identityUnsaved() const { return unsaved_.has_value(); }
  // The done step: back to the start, the app model's ready phase, then onFinish.
  void Finish();
  // Sample state for screenshots; leaves `step` and the rest alone.
  void SetPreview(std::vector<std::string> sample);

  // A typed word as it is compared: punctuation and whitespace trimmed from both ends, lower case.
  static std::string NormalizeTyped(std::string_view typed);
  // The secret `join` sends for the entered text: the code when there is one, else the words.
  static std::string SecretOf(const std::string& text);
  // Whether the words are a recovery phrase: 24 words of the word list whose checksum holds (the
  // keys module's check). A misread word, or words put in another order, fail it.
  static Error CheckWords(const std::vector<std::string>& words);

  AppModel& app() { return app_; }

 private:
  // Runs a step that talks to vantrel-core: busy, error line from its failure. Refused (nothing
  // at all happens) while another one runs.
  Async<void> Run(Async<Error> action);
  Async<Error> NewSecretAction();
  Async<Error> CreateAction(std::string secret);
  Async<Error> UseFolderAction(std::string folder);
  Async<Error> SkipSafariAction();
  Async<Error> JoinAction(bool replace);
  Async<Error> Store(JSONValue identity);
  // Storing the unsaved identity, then the step that follows the flow it came from.
  Async<Error> StoreAction();
  // Makes sure the identity a create or join would give can be stored, before either is sent.
  Async<Error> PrepareStore();

  AppModel& app_;
  Deps deps_;
  // The identity of an account made or joined whose storing failed; in memory only, until it is
  // stored or the flow is left (then vantrel-core forgets the account it set up).
  std::optional<JSONValue> unsaved_;
  bool unsaved_replace_ = false;  // the join it came from replaced Safari's bookmarks
};

}  // namespace vn::app
