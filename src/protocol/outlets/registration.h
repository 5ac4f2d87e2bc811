#pragma once
// The record by which a member offers an outlet inside a context. A plain
// value: copies are deep and share nothing. Every encoding carries all twelve
// fields in declared order; the registry's admission rules live elsewhere.
//
//   auto bytes = record::to_msgpack(reg);                 // map by field name
//   auto back  = record::from_msgpack<OutletRegistration>(bytes);
//   auto hash_input = to_canonical_json(reg);             // RFC 8785 bytes
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <tl/expected.hpp>

#include "bytes/bytes.h"
#include "protocol/outlets/message_catalog.h"
#include "protocol/outlets/outlet_cost.h"
#include "protocol/outlets/schema/outlet_kind.h"
#include "protocol/outlets/outlet_schema.h"
#include "protocol/outlets/test_vector.h"
#include "record/record.h"

namespace qor::protocol::context::outlets::registration {

using registry::OutletCost;
using registry::OutletSchema;
using registry::OutletTestVector;
using message_catalog::MessageTemplate;

struct OutletRegistration {
  std::string outlet_id;
  OutletKind kind = OutletKind::Action;
  std::string name;
  std::string description;
  OutletSchema schema;
  std::array<std::uint8_t, 32> implementation_hash{};  // declared by the registrant, carried unchanged
  std::vector<OutletTestVector> test_vectors;
  std::string operator_did;
  std::optional<OutletCost> cost;
  std::vector<MessageTemplate> message_catalog;
  std::uint64_t registered_at = 0;  // seconds since the Unix epoch
  util::Bytes signature;            // carried unchanged, may be empty

  static constexpr std::string_view record_name = "OutletRegistration";
  // A field left out takes its value here (the kind: Action). The cost may be
  // left out of a map, not of an array.
  static constexpr record::Rules rules() { return {.record_defaults = true}; }
  static constexpr auto fields() {
    return std::tuple{
        record::field("outlet_id", &OutletRegistration::outlet_id),
        record::field("kind", &OutletRegistration::kind, record::DEFAULT),
        record::field("name", &OutletRegistration::name),
        record::field("description", &OutletRegistration::description),
        record::field("schema", &OutletRegistration::schema),
        record::field("implementation_hash", &OutletRegistration::implementation_hash),
        record::field("test_vectors", &OutletRegistration::test_vectors),
        record::field("operator_did", &OutletRegistration::operator_did),
        record::field("cost", &OutletRegistration::cost),
        record::field("message_catalog", &OutletRegistration::message_catalog, record::DEFAULT),
        record::field("registered_at", &OutletRegistration::registered_at, record::DEFAULT),
        record::field("signature", &OutletRegistration::signature, record::DEFAULT),
    };
  }
};

bool operator==(const OutletRegistration& a, const OutletRegistration& b);

// RFC 8785 canonical JSON of the registration: the input of every hash over it.
tl::expected<util::Bytes, std::string> to_canonical_json(const OutletRegistration& reg);

}  // namespace qor::protocol::context::outlets::registration
