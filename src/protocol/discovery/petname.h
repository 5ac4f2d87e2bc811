#pragma once
// One participant's private names for DIDs and contexts, kept in both
// directions. A DID or context has at most one petname; a name may name
// several (an ambiguity, not an error).
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "protocol/discovery/addressing.h"

namespace qor::protocol::discovery {

struct SetPetname {
  DID did;
  std::string name;
  bool operator==(const SetPetname&) const = default;
};
struct RemovePetname {
  DID did;
  bool operator==(const RemovePetname&) const = default;
};
struct SetContextPetname {
  std::string context_id;
  std::string name;
  bool operator==(const SetContextPetname&) const = default;
};
struct RemoveContextPetname {
  std::string context_id;
  bool operator==(const RemoveContextPetname&) const = default;
};
using PetnameEvent = std::variant<SetPetname, RemovePetname, SetContextPetname, RemoveContextPetname>;

class PetnameMap final : public PetnameStore {
 public:
  void apply_event(const PetnameEvent& event);

  void set_petname(const DID& did, std::string name) { apply_event(SetPetname{did, std::move(name)}); }
  void remove_petname(const DID& did) { apply_event(RemovePetname{did}); }
  void set_context_petname(std::string context_id, std::string name) {
    apply_event(SetContextPetname{std::move(context_id), std::move(name)});
  }
  void remove_context_petname(std::string context_id) { apply_event(RemoveContextPetname{std::move(context_id)}); }

  std::vector<DID> resolve_did(std::string_view name) const;
  std::optional<std::string> petname_for_did(const DID& did) const;
  std::vector<std::string> resolve_context(std::string_view name) const;
  std::optional<std::string> petname_for_context(std::string_view context_id) const;
  std::size_t did_petname_count() const { return name_by_did_.size(); }
  std::size_t context_petname_count() const { return name_by_context_.size(); }

  std::vector<AddressResolution> resolve_petname(std::string_view name, const clock::Clock& clock) const override;

 private:
  std::unordered_map<std::string, std::vector<DID>> dids_by_name_;
  std::unordered_map<std::string, std::string> name_by_did_;
  std::unordered_map<std::string, std::vector<std::string>> contexts_by_name_;
  std::unordered_map<std::string, std::string> name_by_context_;
};

}  // namespace qor::protocol::discovery
