#pragma once
// A context's outlet registry: admission of new outlets under the capability,
// cost, schema, operator and uniqueness checks, replay of an outlet's test
// vectors, and the capability tests for invoking an outlet. The registry is
// a plain value owned by its caller, one per context.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "did/did.h"
#include "protocol/outlets/error.h"
#include "protocol/outlets/registration.h"
#include "protocol/roles/state.h"

namespace qor::protocol::context::outlets::registry {

using registration::OutletRegistration;

class OutletRegistry {
 public:
  const OutletRegistration* get(std::string_view outlet_id) const;
  bool contains(std::string_view outlet_id) const { return get(outlet_id) != nullptr; }
  // Stores under a copy of the registration's id; yields what was there.
  std::optional<OutletRegistration> insert(OutletRegistration reg);
  // In no particular order.
  std::vector<std::string> outlet_ids() const;
  std::size_t size() const { return outlets_.size(); }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, OutletRegistration, Hash, std::equal_to<>> outlets_;
};

struct OutletRegisteredEvent {
  std::string outlet_id;
  std::string name;
  std::string description;
  std::string operator_did;
  did::DID registered_by;  // as given, unchecked
  std::array<std::uint8_t, 32> implementation_hash{};
  std::uint64_t test_vector_count = 0;
  bool operator==(const OutletRegisteredEvent&) const = default;
};

struct VectorResult {
  std::string description;
  bool passed = false;
  std::optional<nlohmann::json> actual_output;  // only when the vector failed
};

struct OutletVerificationResult {
  std::string outlet_id;
  std::vector<VectorResult> results;  // in test-vector order
  bool all_passed = true;
};

enum class OutletVerifiedReason : std::uint8_t { AllVectorsPassed, VectorsFailed };

struct OutletVerifiedEvent {
  std::string outlet_id;
  std::uint64_t vectors_passed = 0;
  std::uint64_t vectors_failed = 0;
  bool all_passed = true;
  OutletVerifiedReason reason = OutletVerifiedReason::AllVectorsPassed;
};

inline constexpr std::uint64_t SPECIFICITY_MINIMUM = 2;

// Admits `reg` into `registry` when the registrant holds OutletRegister, a
// Query outlet is free of charge, both schemas pass, the specificity floor is
// met, the operator is a "did:" text and the id is new. The first failed check
// is returned and the registry is left unchanged.
tl::expected<std::pair<std::string, OutletRegisteredEvent>, OutletError> register_outlet(
    OutletRegistry& registry, const roles::ContextRoleState& roles, OutletRegistration reg,
    std::string_view registrant_did);

using Executor = std::function<nlohmann::json(const nlohmann::json& input)>;

// Replays the outlet's test vectors through `executor`, in order. Failing
// vectors are reported in the result, never as errors.
tl::expected<std::pair<OutletVerificationResult, OutletVerifiedEvent>, OutletError> verify_outlet(
    const OutletRegistry& registry, std::string_view outlet_id, const Executor& executor);

}  // namespace qor::protocol::context::outlets::registry

namespace qor::protocol::context::outlets {

// "outlet:call:*", else "outlet:call:{id}".
bool has_outlet_call_capability(const roles::ContextRoleState& roles, std::string_view member,
                                std::string_view outlet_id);
// "outlet:query:*", else "outlet:query:{id}".
bool has_outlet_query_capability(const roles::ContextRoleState& roles, std::string_view member,
                                 std::string_view outlet_id);
// The call test for an Action outlet, the query test for a Query outlet.
bool has_outlet_invocation_capability(const roles::ContextRoleState& roles, std::string_view member,
                                      std::string_view outlet_id, OutletKind kind);

}  // namespace qor::protocol::context::outlets

namespace qor::protocol::context::outlets::lifecycle {

// Lowercase hex SHA-256 of the value's canonical JSON text (of the empty
// text when the value has no canonical form).
std::string sha256_json(const nlohmann::json& value);

}  // namespace qor::protocol::context::outlets::lifecycle
