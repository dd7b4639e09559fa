// What the keyring tests share: running a keyring operation on the keychain queue, and an
// account made through a vantrel-core of its own with its identity stored in the keyring.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "../model/model_helpers.h"
#include "coreclient/rpc_core.h"
#include "model/keychain.h"

namespace vn::app::testing {

// Waits on the main executor for a keyring operation run on the keychain queue.
template <class Fn>
auto OnKeychainQueue(Fn fn) {
  using R = std::invoke_result_t<Fn&>;
  std::optional<R> out;
  auto task = [](Fn f, std::optional<R>* slot) -> Async<void> {
    auto run = KeychainQueue::Run(std::move(f));
    slot->emplace(co_await run);
  };
  EXPECT_TRUE(RunToEnd(task(std::move(fn), &out)));
  return std::move(*out);
}

// A Safari folder `folder`/Safari with a minimal bookmarks file, and an account made through a
// core of its own (started as `env` says), whose identity is stored in the keyring; gives the
// account's recovery words.
inline std::string CreateAccountWithACore(const Environment& env, const std::filesystem::path& folder,
                                          std::shared_ptr<LogSink> log) {
  std::filesystem::create_directories(folder / "Safari");
  std::filesystem::copy_file(std::string(VN_TESTDATA) + "/safaribm/minimal.bplist", folder / "Safari/Bookmarks.plist");
  std::string words;
  [&] {
    Result<RPCClient::Launch> launch = RPCClient::Locate(env, false, "");
    ASSERT_TRUE(launch) << launch.error().Message();
    auto core = std::make_shared<RPCCore>(RPCClient::Make(*launch, {.log = log}), MainExecutor::Shared());
    Result<NewSecret> secret = Unexpected(Error());
    core->NewSecret([&](Result<NewSecret> r) { secret = std::move(r); });
    ASSERT_TRUE(PumpUntil([&] { return secret || secret.error(); }));
    ASSERT_TRUE(secret) << secret.error().Message();
    for (const std::string& w : secret->words) words += (words.empty() ? "" : " ") + w;
    std::optional<Result<JSONValue>> identity;
    core->Create(words, [&](Result<JSONValue> r) { identity = std::move(r); });
    ASSERT_TRUE(PumpUntil([&] { return identity.has_value(); }));
    ASSERT_TRUE(*identity) << identity->error().Message();
    DeviceKeychain store;
    ASSERT_FALSE(OnKeychainQueue([&] { return store.Save(**identity); }));
    bool stopped = false;
    core->Stop([&] { stopped = true; });
    ASSERT_TRUE(PumpUntil([&] { return stopped; }));
  }();
  return words;
}

}  // namespace vn::app::testing
