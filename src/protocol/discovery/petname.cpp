#include "protocol/discovery/petname.h"

#include <algorithm>

namespace qor::protocol::discovery {
namespace {

// Removes `key` from the name it had and drops the name when nothing is left.
template <class Item, class Key>
void unlink(std::unordered_map<std::string, std::string>& name_by_key,
            std::unordered_map<std::string, std::vector<Item>>& items_by_name, const Key& key_text,
            const Item& item) {
  auto old = name_by_key.find(key_text);
  if (old == name_by_key.end()) return;
  auto list = items_by_name.find(old->second);
  if (list != items_by_name.end()) {
    std::erase(list->second, item);
    if (list->second.empty()) items_by_name.erase(list);
  }
  name_by_key.erase(old);
}

}  // namespace

void PetnameMap::apply_event(const PetnameEvent& event) {
  std::visit(
      [this](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, SetPetname>) {
          unlink(name_by_did_, dids_by_name_, e.did.as_str(), e.did);
          dids_by_name_[e.name].push_back(e.did);
          name_by_did_[e.did.as_str()] = e.name;
        } else if constexpr (std::is_same_v<T, RemovePetname>) {
          unlink(name_by_did_, dids_by_name_, e.did.as_str(), e.did);
        } else if constexpr (std::is_same_v<T, SetContextPetname>) {
          unlink(name_by_context_, contexts_by_name_, e.context_id, e.context_id);
          contexts_by_name_[e.name].push_back(e.context_id);
          name_by_context_[e.context_id] = e.name;
        } else {
          unlink(name_by_context_, contexts_by_name_, e.context_id, e.context_id);
        }
      },
      static_cast<const PetnameEvent::variant&>(event));
}

std::vector<DID> PetnameMap::resolve_did(std::string_view name) const {
  auto it = dids_by_name_.find(std::string(name));
  return it == dids_by_name_.end() ? std::vector<DID>{} : it->second;
}

std::optional<std::string> PetnameMap::petname_for_did(const DID& did) const {
  auto it = name_by_did_.find(did.as_str());
  if (it == name_by_did_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> PetnameMap::resolve_context(std::string_view name) const {
  auto it = contexts_by_name_.find(std::string(name));
  return it == contexts_by_name_.end() ? std::vector<std::string>{} : it->second;
}

std::optional<std::string> PetnameMap::petname_for_context(std::string_view context_id) const {
  auto it = name_by_context_.find(std::string(context_id));
  if (it == name_by_context_.end()) return std::nullopt;
  return it->second;
}

std::vector<AddressResolution> PetnameMap::resolve_petname(std::string_view name, const clock::Clock& clock) const {
  const auto now = clock.now_secs();
  const ResolutionPath path{ResolutionLayer::Petname, "local", std::nullopt, now};
  const TrustLevel trust{TrustLevel::Kind::LocalPetname, {}};
  std::vector<AddressResolution> out;
  for (const auto& did : resolve_did(name)) out.push_back(IdentityResolution{did, trust, path});
  for (const auto& ctx : resolve_context(name)) {
    out.push_back(ContextResolution{ctx, {}, std::nullopt, trust, path});
  }
  return out;
}

}  // namespace qor::protocol::discovery
