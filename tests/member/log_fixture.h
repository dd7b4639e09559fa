// A small account built entry by entry through the real entry makers, for the membership tests.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/random.h"
#include "keys/keys.h"
#include "member/device.h"
#include "member/log.h"
#include "support/error_matchers.h"

namespace vn::member::testing {

using vn::testing::IsOk;

class LogFixture {
 public:
  explicit LogFixture(std::string_view seed = "member log fixture") : random_(seed) {
    random_.Fill(secret.bytes);
    root = RootSigner(secret.MasterKey());
  }

  keys::RecoverySecret secret;
  Signer root;
  std::vector<Entry> entries;
  State state;
  EpochKeys keys;  // the current epoch's keys
  std::map<std::string, DeviceKeys> devices;
  int64_t now = 1'760'000'000;

  RandomSource& random() { return random_; }

  void Create(std::vector<std::string> collections) {
    auto made = NewAccount(collections, now++, secret, random_);
    ASSERT_TRUE(made.has_value()) << made.error().Message();
    keys = made->second;
    Push(made->first);
  }

  // Makes fresh device keys (not yet added).
  DeviceKeys NewKeys() {
    auto dk = NewDeviceKeys(random_);
    EXPECT_TRUE(dk.has_value());
    return *dk;
  }

  // Adds a device with the given collections, signed by `by`; returns its identifier.
  std::string Add(const Signer& by, std::vector<std::string> collections) {
    DeviceKeys dk = NewKeys();
    Device d = dk.Public(state.AccountID, collections);
    auto e = state.AddDevice(by, d, keys, now++, random_);
    EXPECT_TRUE(e.has_value()) << e.error().Message();
    Push(*e);
    devices.emplace(d.ID(), dk);
    return d.ID();
  }

  void Remove(const Signer& by, const std::string& id) { Push(state.RemoveDevice(by, id, now++)); }

  void Rotate(const Signer& by, std::vector<std::string> add = {}) {
    auto r = state.Rotate(by, add, now++, random_);
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    keys = r->second;
    Push(r->first);
  }

  Signer Dev(const std::string& id) const { return devices.at(id).Signer(); }

  // The private key that signs as `signer` ("root" or a device identifier).
  keys::PrivateKey KeyOf(const std::string& signer) const {
    return signer == kRootSigner ? root.Key : devices.at(signer).Sign;
  }

  // Signs e again with the key of its own signer.
  void Resign(Entry& e) const { e.Sign(KeyOf(e.Signer)); }

  void Push(const Entry& e) {
    Error err = state.Apply(e);
    ASSERT_THAT(err, IsOk()) << err.Message();
    entries.push_back(e);
  }

 private:
  DeterministicRandom random_;
};

}  // namespace vn::member::testing
