#pragma once
// Every key this runtime writes to the platform store, built from fixed
// templates and checked components:
//   context/{id}/full_snapshot                 the context's whole snapshot
//   context/{id}/merkle_event_log/{seq}        one event, seq as 20 digits
//   context/{id}/merkle_event_log_base         where a pruned log's numbering starts
//   context/{id}/governance_engine_state       the engine's open proposals and votes
//   trust/{a}/attestation/{subject}/{id}       a cached attestation
//   trust/{a}/challenge/{subject}/{id}         a challenge result
//   trust/{a}/revocation/{attestation}/{issuer} an issuer's revocation notice
//   trust/{a}/revocation_state                 attestation id -> revoked flag
// A component may not hold "/", "\", "..", NUL, nor be empty or ".", so no
// component can reach outside its own place in the hierarchy.
#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/store/store_error.h"

namespace qor::runtime::store::keys {

// The component unchanged, or SerializationFailed "invalid key component:
// contains forbidden characters: " and the component in quoted debug form.
StoreResult<std::string_view> check_component(std::string_view component);

// Double quotes around the text; `"` and `\` escaped, NUL as \0, other
// control characters as \u{hex}.
std::string quoted(std::string_view text);

// Twenty zero-padded decimal digits, so key order is numeric order.
std::string sequence_digits(std::uint64_t seq);

StoreResult<std::string> context_prefix(std::string_view id);
StoreResult<std::string> full_snapshot_key(std::string_view id);
StoreResult<std::string> merkle_event_log_prefix(std::string_view id);
StoreResult<std::string> merkle_event_log_entry_key(std::string_view id, std::uint64_t seq);
StoreResult<std::string> merkle_event_log_base_key(std::string_view id);
StoreResult<std::string> governance_engine_state_key(std::string_view id);
StoreResult<std::string> mls_prefix(std::string_view id);
StoreResult<std::string> trust_prefix(std::string_view id);

StoreResult<std::string> attestation_key(std::string_view a, std::string_view subject, std::string_view id);
StoreResult<std::string> challenge_key(std::string_view a, std::string_view subject, std::string_view id);
StoreResult<std::string> attestation_prefix(std::string_view a, std::string_view subject);
StoreResult<std::string> attestation_context_prefix(std::string_view a);
StoreResult<std::string> challenge_prefix(std::string_view a, std::string_view subject);
StoreResult<std::string> revocation_notice_key(std::string_view a, std::string_view attestation_id,
                                               std::string_view issuer);
StoreResult<std::string> revocation_notice_prefix(std::string_view a);
StoreResult<std::string> revocation_state_key(std::string_view a);

inline constexpr std::string_view CONTEXT_ROOT = "context/";
inline constexpr std::string_view SNAPSHOT_SUFFIX = "/full_snapshot";

}  // namespace qor::runtime::store::keys
