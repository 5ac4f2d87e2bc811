#include "protocol/outlets/registry.h"

#include "bytes/hex.h"
#include "jcs/jcs.h"
#include "primitives/primitives.h"

namespace qor::protocol::context::outlets::registry {

const OutletRegistration* OutletRegistry::get(std::string_view outlet_id) const {
  auto it = outlets_.find(outlet_id);
  return it == outlets_.end() ? nullptr : &it->second;
}

std::optional<OutletRegistration> OutletRegistry::insert(OutletRegistration reg) {
  std::string id = reg.outlet_id;
  auto it = outlets_.find(id);
  if (it == outlets_.end()) {
    outlets_.emplace(std::move(id), std::move(reg));
    return std::nullopt;
  }
  OutletRegistration previous = std::move(it->second);
  it->second = std::move(reg);
  return previous;
}

std::vector<std::string> OutletRegistry::outlet_ids() const {
  std::vector<std::string> ids;
  ids.reserve(outlets_.size());
  for (const auto& [id, reg] : outlets_) ids.push_back(id);
  return ids;
}

tl::expected<std::pair<std::string, OutletRegisteredEvent>, OutletError> register_outlet(
    OutletRegistry& registry, const roles::ContextRoleState& roles, OutletRegistration reg,
    std::string_view registrant_did) {
  using K = OutletError::Kind;
  if (!roles.member_has_capability(registrant_did, roles::Capability{roles::capability::OutletRegister{}})) {
    return tl::unexpected(OutletError::with_text(K::RegistrantNotAuthorized, std::string(registrant_did)));
  }
  if (reg.kind == OutletKind::Query && reg.cost) {
    if (reg.cost->amount.value != 0) {
      return tl::unexpected(OutletError::with_text(
          K::QueryOutletCostViolation, "Query outlet \"" + reg.outlet_id + "\" declares positive cost.amount = " +
                                           reg.cost->amount.to_string() +
                                           " (requires cost == None || cost.amount == 0)"));
    }
    if (reg.cost->cost_formula) {
      return tl::unexpected(OutletError::with_text(
          K::QueryOutletCostViolation, "Query outlet \"" + reg.outlet_id +
                                           "\" declares cost.cost_formula (forbids dynamic pricing on Query "
                                           "outlets)"));
    }
  }
  if (auto s = schema::validate_schema(reg.schema.input_schema); !s) {
    return tl::unexpected(OutletError::schema(K::InvalidInputSchema, s.error()));
  }
  if (auto s = schema::validate_schema(reg.schema.output_schema); !s) {
    return tl::unexpected(OutletError::schema(K::InvalidOutputSchema, s.error()));
  }
  if (auto s = schema::validate_specificity_floor(reg.schema.input_schema, reg.schema.output_schema); !s) {
    return tl::unexpected(OutletError::with_numbers(K::SpecificityFloorNotMet, s.error().count, SPECIFICITY_MINIMUM,
                                                    0, std::string(s.error().side)));
  }
  if (!reg.operator_did.starts_with("did:")) {
    return tl::unexpected(OutletError::with_text(K::OperatorDidNotResolvable, reg.operator_did));
  }
  if (registry.contains(reg.outlet_id)) {
    return tl::unexpected(OutletError::with_text(K::OutletAlreadyRegistered, reg.outlet_id));
  }
  OutletRegisteredEvent event{reg.outlet_id,
                              reg.name,
                              reg.description,
                              reg.operator_did,
                              did::DID::from(registrant_did),
                              reg.implementation_hash,
                              static_cast<std::uint64_t>(reg.test_vectors.size())};
  std::string id = reg.outlet_id;
  registry.insert(std::move(reg));
  return std::pair{std::move(id), std::move(event)};
}

tl::expected<std::pair<OutletVerificationResult, OutletVerifiedEvent>, OutletError> verify_outlet(
    const OutletRegistry& registry, std::string_view outlet_id, const Executor& executor) {
  const OutletRegistration* reg = registry.get(outlet_id);
  if (reg == nullptr) {
    return tl::unexpected(OutletError::with_text(OutletError::Kind::OutletNotFound, std::string(outlet_id)));
  }
  OutletVerificationResult result{std::string(outlet_id), {}, true};
  std::uint64_t passed = 0;
  for (const auto& vector : reg->test_vectors) {
    nlohmann::json actual = executor(vector.input);
    bool ok = json_values_equal(actual, vector.expected_output);
    VectorResult r{vector.description, ok, std::nullopt};
    if (ok) {
      ++passed;
    } else {
      r.actual_output = std::move(actual);
    }
    result.results.push_back(std::move(r));
  }
  std::uint64_t total = reg->test_vectors.size();
  result.all_passed = passed == total;
  OutletVerifiedEvent event{result.outlet_id, passed, total - passed, result.all_passed,
                            result.all_passed ? OutletVerifiedReason::AllVectorsPassed
                                              : OutletVerifiedReason::VectorsFailed};
  return std::pair{std::move(result), std::move(event)};
}

}  // namespace qor::protocol::context::outlets::registry

namespace qor::protocol::context::outlets {

namespace cap = roles::capability;

bool has_outlet_call_capability(const roles::ContextRoleState& roles, std::string_view member,
                                std::string_view outlet_id) {
  return roles.member_has_capability(member, roles::Capability{cap::OutletCallAll{}}) ||
         roles.member_has_capability(member, roles::Capability{cap::OutletCall{{std::string(outlet_id)}}});
}

bool has_outlet_query_capability(const roles::ContextRoleState& roles, std::string_view member,
                                 std::string_view outlet_id) {
  return roles.member_has_capability(member, roles::Capability{cap::OutletQueryAll{}}) ||
         roles.member_has_capability(member, roles::Capability{cap::OutletQuery{{std::string(outlet_id)}}});
}

bool has_outlet_invocation_capability(const roles::ContextRoleState& roles, std::string_view member,
                                      std::string_view outlet_id, OutletKind kind) {
  return kind == OutletKind::Action ? has_outlet_call_capability(roles, member, outlet_id)
                                    : has_outlet_query_capability(roles, member, outlet_id);
}

}  // namespace qor::protocol::context::outlets

namespace qor::protocol::context::outlets::lifecycle {

std::string sha256_json(const nlohmann::json& value) {
  std::string text = jcs::to_string(value).value_or(std::string());
  auto digest = primitives::sha256(util::as_bytes(text));
  return util::hex_encode(digest);
}

}  // namespace qor::protocol::context::outlets::lifecycle
