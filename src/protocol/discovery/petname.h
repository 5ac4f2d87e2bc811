#pragma once
// One participant's private names for DIDs and contexts, kept in both
// directions. A DID or context has at most one petname; a name may name
// several (an ambiguity, not an error).
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "did/did_codec.h"
#include "protocol/discovery/addressing.h"
#include "record/record.h"

namespace qor::protocol::discovery {

struct SetPetname {
  DID did;
  std::string name;
  bool operator==(const SetPetname&) const = default;
  static constexpr bool struct_variant = true;
  static constexpr std::string_view record_name = "SetPetname";
  static constexpr auto fields() { return std::tuple{record::field("did", &SetPetname::did), record::field("name", &SetPetname::name)}; }
};
struct RemovePetname {
  DID did;
  bool operator==(const RemovePetname&) const = default;
  static constexpr bool struct_variant = true;
  static constexpr std::string_view record_name = "RemovePetname";
  static constexpr auto fields() { return std::tuple{record::field("did", &RemovePetname::did)}; }
};
struct SetContextPetname {
  std::string context_id;
  std::string name;
  bool operator==(const SetContextPetname&) const = default;
  static constexpr bool struct_variant = true;
  static constexpr std::string_view record_name = "SetContextPetname";
  static constexpr auto fields() { return std::tuple{record::field("context_id", &SetContextPetname::context_id), record::field("name", &SetContextPetname::name)}; }
};
struct RemoveContextPetname {
  std::string context_id;
  bool operator==(const RemoveContextPetname&) const = default;
  static constexpr bool struct_variant = true;
  static constexpr std::string_view record_name = "RemoveContextPetname";
  static constexpr auto fields() { return std::tuple{record::field("context_id", &RemoveContextPetname::context_id)}; }
};
// JSON (as the bindings take it): {"SetPetname": {"did": "...", "name": "..."}}.
struct PetnameEvent : std::variant<SetPetname, RemovePetname, SetContextPetname, RemoveContextPetname> {
  using variant::variant;
};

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

template <>
struct record::EnumNames<qor::protocol::discovery::PetnameEvent> {
  static constexpr std::string_view name = "PetnameEvent";
  static constexpr std::array<std::string_view, 4> names{"SetPetname", "RemovePetname", "SetContextPetname",
                                                         "RemoveContextPetname"};
};
