#pragma once
// The identity each context runs as, kept beside its snapshot so that a
// restore or a respawn brings the context back as the identity that created,
// joined or imported it (never as whichever local identity sorts first).
#include "platform/storage.h"
#include "protocol/context/context_error.h"

#include <tl/expected.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace qor::runtime::supervisor {

using protocol::context::ContextError;

class ContextOwners {
 public:
  virtual ~ContextOwners() = default;
  virtual tl::expected<void, ContextError> record(std::string_view context_id, std::string_view owner_did) = 0;
  virtual tl::expected<std::optional<std::string>, ContextError> owner_of(std::string_view context_id) = 0;
  virtual tl::expected<void, ContextError> forget(std::string_view context_id) = 0;
};

class InMemoryContextOwners final : public ContextOwners {
 public:
  tl::expected<void, ContextError> record(std::string_view context_id, std::string_view owner_did) override;
  tl::expected<std::optional<std::string>, ContextError> owner_of(std::string_view context_id) override;
  tl::expected<void, ContextError> forget(std::string_view context_id) override;

 private:
  std::mutex mu_;
  std::map<std::string, std::string, std::less<>> owners_;
};

// Under "context_owner/{context id}" in the platform store (blocking: call
// from the blocking pool).
class StorageContextOwners final : public ContextOwners {
 public:
  explicit StorageContextOwners(std::shared_ptr<platform::Storage> storage) : storage_(std::move(storage)) {}
  tl::expected<void, ContextError> record(std::string_view context_id, std::string_view owner_did) override;
  tl::expected<std::optional<std::string>, ContextError> owner_of(std::string_view context_id) override;
  tl::expected<void, ContextError> forget(std::string_view context_id) override;

 private:
  std::shared_ptr<platform::Storage> storage_;
};

}  // namespace qor::runtime::supervisor
