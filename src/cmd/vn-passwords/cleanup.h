// The answers of the foreign-field methods: how many items of each container of an account carry
// fields an older copying tool left behind, and what a clean-up of one container did.
#pragma once

#include <string>
#include <vector>

#include "base/json/json.h"
#include "pw/engine/foreign.h"

namespace vn::pw::service {

// One container of foreignFieldsPreview; a failed count leaves the counts 0 and says why.
struct ForeignContainer {
  std::string id;
  std::string name;
  engine::ForeignCount count;
  std::string error;
  static constexpr auto kJsonFields = std::make_tuple(
      json::Field("id", &ForeignContainer::id), json::Field("name", &ForeignContainer::name),
      json::Embed(&ForeignContainer::count), json::Field("error", &ForeignContainer::error, json::kOmitEmpty));
};

struct ForeignPreview {
  std::string connector;
  std::vector<ForeignContainer> containers;
  int64_t with = 0;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("connector", &ForeignPreview::connector),
                      json::Field("containers", &ForeignPreview::containers, json::kEmptyNotNull),
                      json::Field("with", &ForeignPreview::with));
};

// What cleanForeignFields did, and why it stopped early when it did.
struct CleanupAnswer {
  engine::CleanupResult counts;
  std::string stopped;
  static constexpr auto kJsonFields = std::make_tuple(
      json::Embed(&CleanupAnswer::counts), json::Field("stopped", &CleanupAnswer::stopped, json::kOmitEmpty));
};

}  // namespace vn::pw::service
