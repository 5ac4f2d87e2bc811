#pragma once
// How a context's messages are routed: pseudonymously, with this member's own
// routing pseudonym and the pseudonyms members announced, or by broadcast.
// Tagged internally by the member "kind":
//   {"kind": "Pseudonymous", "local_pseudonym": bin(32), "pseudonym_registry": {did: [32 ints]}}
//   {"kind": "Broadcast"}
// and positionally [kind, local_pseudonym, pseudonym_registry] or ["Broadcast"].
// Readers take the kind's name (or index 0/1) anywhere in the map, ignore
// other entries, and need exactly the variant's fields (record/tagged.h).
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <variant>

#include "record/record.h"

namespace qor::runtime::context::state {

using RoutingPseudonym = std::array<std::uint8_t, 32>;
using PseudonymRegistry = std::map<std::string, RoutingPseudonym, std::less<>>;

namespace routing {
struct Pseudonymous {
  RoutingPseudonym local_pseudonym{};
  PseudonymRegistry pseudonym_registry;  // member DID text -> its announced pseudonym
  friend bool operator==(const Pseudonymous&, const Pseudonymous&) = default;
  static constexpr std::string_view record_name = "Pseudonymous";
  // Map keys are names only; the table is in routing.cpp, where the codec is.
  static constexpr record::Rules rules() { return {.skip_keys_not_names = true}; }
  static constexpr auto fields();
};
struct Broadcast : record::Unit {
  friend bool operator==(const Broadcast&, const Broadcast&) = default;
};
}  // namespace routing

// Broadcast by default, which is also what an absent snapshot field means.
// The alternatives stand in wire order (Pseudonymous is variant 0).
struct ContextRouting : std::variant<routing::Pseudonymous, routing::Broadcast> {
  using variant::variant;
  ContextRouting() : variant(routing::Broadcast{}) {}
  bool is_broadcast() const { return std::holds_alternative<routing::Broadcast>(*this); }
  friend bool operator==(const ContextRouting&, const ContextRouting&) = default;
};

}  // namespace qor::runtime::context::state

template <>
struct record::Codec<qor::runtime::context::state::ContextRouting> {
  using T = qor::runtime::context::state::ContextRouting;
  static void write(msgpack::Writer& w, const T& v, const WriteOptions& o);
  static Status read(msgpack::Reader& r, T& out);
  static Json to_json(const T& v);
  static Status read_json(jsonio::Reader& r, T& out);
};
