// The screenshot driver's sample recovery words against the setup model's own sample state.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "harness/snapshot.h"
#include "model/app_model.h"
#include "runtime/main_executor.h"
#include "setup/setup_model.h"
#include "support/temp_dir.h"

namespace vn::app::harness {
namespace {

// Passes the driver's sample words to SetPreview and reads back the fields it fills, so a change
// to the word list or to the preview state that breaks their match fails here.
TEST(SnapshotSampleWords, AgreeWithTheSetupModelsSampleState) {
  vn::testing::TempDir dir("vn-sample-words");
  AppModel::Deps d;
  d.settings = std::make_shared<AppSettings>(dir.path());
  d.env = Environment{};
  d.exe_dir = dir.path();
  d.locale = "en_US";
  // The factory hands back a null pointer, so the model gets no wake source in this test.
  d.wake = [](std::function<void()>) { return std::unique_ptr<WakeSource>(); };
  AppModel app(std::move(d));
  SetupModel setup(app, SetupModel::Deps{});
  const std::vector<std::string> words(Snapshot::kSampleWords.begin(), Snapshot::kSampleWords.end());
  setup.SetPreview(words);

  EXPECT_EQ(setup.words.get(), words);
  std::string first_six;
  // Joins words 0 to 5 with single spaces and no leading one; the list must hold at least six.
  for (size_t i = 0; i < 6; i++) first_six += (i == 0 ? "" : " ") + words[i];
  EXPECT_EQ(setup.joinText.get(), first_six);
  ASSERT_FALSE(setup.checkEntries.get().empty());
  // The first check entry is the third word, index 2.
  EXPECT_EQ(setup.checkEntries.get()[0], words[2]);

  // Ordinary lower-case words of five to seven letters, none twice.
  for (const std::string& w : words) {
    EXPECT_TRUE(w.size() >= 5 && w.size() <= 7) << w;
    EXPECT_TRUE(std::all_of(w.begin(), w.end(), [](char c) { return c >= 'a' && c <= 'z'; })) << w;
    // The count includes w itself, so 1 means unique.
    EXPECT_EQ(std::count(words.begin(), words.end(), w), 1) << w;
  }
  app.Stop();
  // Runs what is still queued on the shared executor while app and setup exist, not in a later
  // test.
  MainExecutor::Shared()->RunPending();
}

}  // namespace
}  // namespace vn::app::harness
