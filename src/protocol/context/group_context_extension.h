#pragma once
// The record that binds a context's MLS group to the context: the MLS
// group-context extension "qor_context_params" (type 0xFF02), whose data are
// the record's canonical JSON (RFC 8785). It names the context and its
// creator, its mode and ceiling policy (declaration indexes), and carries
// SHA-256 digests of the canonical JSON of the governance model and of the
// capability ceiling. Every member holds the same bytes, so a member handed a
// group can check that it belongs to the context it was told about.
#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "bytes/bytes.h"
#include "did/did.h"
#include "protocol/params/ceiling_policy.h"
#include "protocol/params/context_mode.h"
#include "protocol/params/governance_model.h"
#include "protocol/roles/capability/capability.h"
#include "protocol/roles/ceiling.h"
#include "record/record.h"

namespace qor::protocol::context::group_context_extension {

inline constexpr std::uint16_t EXTENSION_TYPE = 0xFF02;
inline constexpr std::string_view EXTENSION_NAME = "qor_context_params";

using Digest = std::array<std::uint8_t, 32>;

enum class BindingErrorKind : std::uint8_t {
  ContextIdMismatch,
  CreatorMismatch,
  GovernancePolicyHashMismatch,
  CeilingHashMismatch,
  CeilingPolicyMismatch,
  ContextModeMismatch,
  InvalidParentStructure,
  CanonicalSerialization,
  CanonicalDeserialization,
};

class QorContextBindingError {
 public:
  // extension's value first, then the context's / the parameters'
  static QorContextBindingError context_id_mismatch(std::string extension, std::string context);
  static QorContextBindingError creator_mismatch(std::string extension, std::string presented);
  static QorContextBindingError governance_policy_hash_mismatch();
  static QorContextBindingError ceiling_hash_mismatch();
  static QorContextBindingError ceiling_policy_mismatch(std::uint8_t extension, std::uint8_t params);
  static QorContextBindingError context_mode_mismatch(std::uint8_t extension, std::uint8_t params);
  static QorContextBindingError invalid_parent_structure(std::string reason);
  static QorContextBindingError canonical_serialization(std::string error);
  static QorContextBindingError canonical_deserialization(std::string error);

  BindingErrorKind kind() const { return kind_; }
  std::string to_string() const;
  bool operator==(const QorContextBindingError&) const = default;

 private:
  QorContextBindingError(BindingErrorKind kind, std::string a = {}, std::string b = {})
      : kind_(kind), first_(std::move(a)), second_(std::move(b)) {}

  BindingErrorKind kind_;
  std::string first_, second_;  // the payload texts of the kind, in order
};

inline std::ostream& operator<<(std::ostream& os, const QorContextBindingError& e) { return os << e.to_string(); }

template <class T>
using Result = tl::expected<T, QorContextBindingError>;

struct QorContextExtension {
  std::string context_id;   // hexadecimal text form, as the context handle holds it
  std::string creator_did;  // not checked when read
  std::uint8_t context_mode = 0;  // ContextMode index: 0 Encrypted, 1 Broadcast
  Digest governance_policy_hash{};
  std::uint8_t ceiling_policy = 0;  // CeilingPolicy index: 0 Immutable, 1 Governed
  Digest ceiling_hash{};
  std::vector<std::string> parent_context_ids;  // empty for a root; strictly ascending for a child
  std::optional<Digest> parent_governance_hash;  // present exactly for a child

  bool operator==(const QorContextExtension&) const = default;
  static constexpr std::string_view record_name = "QorContextExtension";
  static constexpr auto fields() {
    using Q = QorContextExtension;
    return std::tuple{record::field("context_id", &Q::context_id),
                      record::field("creator_did", &Q::creator_did),
                      record::field("context_mode", &Q::context_mode),
                      record::field("governance_policy_hash", &Q::governance_policy_hash),
                      record::field("ceiling_policy", &Q::ceiling_policy),
                      record::field("ceiling_hash", &Q::ceiling_hash),
                      record::field("parent_context_ids", &Q::parent_context_ids),
                      record::field("parent_governance_hash", &Q::parent_governance_hash)};
  }
};

// SHA-256 of a governance model's canonical JSON ("SingleAdmin" hashes the 13
// bytes of the quoted string).
Result<Digest> governance_policy_hash(const params::GovernanceModel& governance);
// SHA-256 of the canonical JSON of the ceiling made of these capabilities:
// neither their order nor repeats change it.
Result<Digest> ceiling_hash(std::span<const roles::Capability> ceiling);
Result<Digest> ceiling_hash(const roles::CapabilityCeiling& ceiling);

// The extension of a root context (no parents).
Result<QorContextExtension> for_root(std::string context_id, std::string creator_did, params::ContextMode mode,
                                     const params::GovernanceModel& governance, params::CeilingPolicy ceiling_policy,
                                     const roles::CapabilityCeiling& ceiling);

// Root: no ids and no hash; child: ids strictly ascending as byte strings and
// a hash (whose value is not checked here).
Result<void> verify_parent_structure(const QorContextExtension& ext);

// Checks the extension against what the context holds, stopping at the first
// mismatch, in this order: id, creator, governance digest, ceiling digest,
// ceiling policy, mode, parent structure.
Result<void> verify_against(const QorContextExtension& ext, std::string_view context_id, const did::DID& creator,
                            params::ContextMode mode, const params::GovernanceModel& governance,
                            params::CeilingPolicy ceiling_policy, std::span<const roles::Capability> ceiling);

// The same against a context's parameters (anything with `mode`,
// `governance`, `ceiling_policy` and a `ceiling` list).
template <class Params>
Result<void> verify_against(const QorContextExtension& ext, std::string_view context_id, const did::DID& creator,
                            const Params& params) {
  return verify_against(ext, context_id, creator, params.mode, params.governance, params.ceiling_policy,
                        std::span<const roles::Capability>(params.ceiling));
}

// The extension's data: its canonical JSON.
Result<util::Bytes> to_canonical_bytes(const QorContextExtension& ext);
// Reads the extension's data: one JSON object (members in any order, unknown
// members ignored) or an array of the eight values.
Result<QorContextExtension> from_canonical_bytes(util::ByteView bytes);

}  // namespace qor::protocol::context::group_context_extension
