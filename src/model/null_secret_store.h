#pragma once
// A secret store that keeps nothing: for tools and benchmarks whose workspaces hold no secrets.
#include "model/secret_store.h"

namespace quorvel {

class NullSecretStore final : public SecretStore {
 public:
  std::string backend_name() const override { return "no secret store"; }
  Status read(const std::string&, std::optional<std::string>& out) override {
    out.reset();
    return Status::ok();
  }
  Status write(const std::string&, const std::string&) override { return Status::ok(); }
  Status remove(const std::string&) override { return Status::ok(); }
};

}  // namespace quorvel
