#include "protocol/outlets/registration.h"

#include "jcs/jcs.h"

namespace qor::protocol::context::outlets::registration {

bool operator==(const OutletRegistration& a, const OutletRegistration& b) {
  auto schema_eq = [](const OutletSchema& x, const OutletSchema& y) {
    if (x.aggregate_schema.has_value() != y.aggregate_schema.has_value()) return false;
    return registry::json_values_equal(x.input_schema, y.input_schema) &&
           registry::json_values_equal(x.output_schema, y.output_schema) &&
           (!x.aggregate_schema || registry::json_values_equal(*x.aggregate_schema, *y.aggregate_schema));
  };
  return a.outlet_id == b.outlet_id && a.kind == b.kind && a.name == b.name && a.description == b.description &&
         schema_eq(a.schema, b.schema) && a.implementation_hash == b.implementation_hash &&
         a.test_vectors == b.test_vectors && a.operator_did == b.operator_did && a.cost == b.cost &&
         a.message_catalog == b.message_catalog && a.registered_at == b.registered_at &&
         a.signature == b.signature;
}

tl::expected<util::Bytes, std::string> to_canonical_json(const OutletRegistration& reg) {
  auto value = record::to_json_value(reg);
  if (!value) return tl::unexpected(value.error().message);
  return jcs::to_vec(*value);
}

}  // namespace qor::protocol::context::outlets::registration
