#pragma once
// JSON shapes the handle and scope registries share: their entries, metadata
// and results differ only in the entry's name key and target.
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qor::protocol::discovery::entry_json {

template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

template <class Metadata>
nlohmann::ordered_json metadata(const Metadata& m) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["description"] = or_null(m.description);
  out["tags"] = or_null(m.tags);
  return out;
}

// `name` is the entry's key field ("handle" or "name"); `target` its target
// already rendered.
template <class Entry>
nlohmann::ordered_json entry(const Entry& e, std::string_view name_key, const std::string& name,
                             nlohmann::ordered_json target) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out[std::string(name_key)] = name;
  out["target"] = std::move(target);
  out["owner_did"] = e.owner_did.as_str();
  out["registered_at"] = e.registered_at;
  out["metadata"] = metadata(e.metadata);
  out["entry_id"] = e.entry_id;
  return out;
}

template <class Result>
nlohmann::ordered_json register_result(const Result& r) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["status"] = wire_name(r.status);
  out["entry_id"] = or_null(r.entry_id);
  return out;
}

template <class Lookup>
nlohmann::ordered_json lookup(const Lookup& r) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["results"] = nlohmann::ordered_json::array();
  for (const auto& e : r.results) out["results"].push_back(to_json(e));
  return out;
}

}  // namespace qor::protocol::discovery::entry_json
