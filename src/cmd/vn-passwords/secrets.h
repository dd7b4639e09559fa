// The secrets of the configured accounts, kept sealed in secrets.enc in the data folder: one
// JSON object whose members map "<connector id>/<name>" to the secret.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.h"
#include "pw/model/connector.h"
#include "pw/store/files.h"
#include "pw/store/store.h"

namespace vn::pw::service {

using store::kSecretsFile;

// Every operation holds one lock for its whole length, the file write included. The map is
// replaced whole, never edited in place: a change is made on a copy that becomes current only
// once it is on disk.
class FileSecrets final : public model::Secrets {
 public:
  FileSecrets() = default;
  ~FileSecrets() override;

  // Reads secrets.enc of the keyed store (a missing file is an empty map) and binds to the
  // store. A failure leaves the record as it was.
  Error Attach(std::shared_ptr<store::Store> st);
  bool Attached() const;

  // Before Attach: ErrNoKeyYet. A missing secret: ErrNoSecret.
  Result<std::string> Get(std::string_view connector, std::string_view name) override;
  Error Set(std::string_view connector, std::string_view name, std::string_view value) override;
  // Removing a missing secret still writes the file.
  Error Delete(std::string_view connector, std::string_view name) override;

 private:
  using Map = std::map<std::string, std::string>;
  Error Change(const std::string& key, const std::string* value);
  static std::string Key(std::string_view connector, std::string_view name);
  static void Wipe(Map& m);

  mutable std::mutex mu_;
  std::shared_ptr<store::Store> st_;
  Map m_;
};

}  // namespace vn::pw::service
