#pragma once
// k-of-n attestation requirements with an independence score over the
// attestors' shared contexts and mutual endorsements.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "clock/clock.h"
#include "protocol/trust/attestation.h"
#include "record/record.h"

namespace qor::protocol::trust {

// Unvalidated twin, as read from the wire; converted by try_from.
struct ThresholdRequirementRaw {
  std::uint32_t required_count = 0;
  std::uint32_t total_attestors = 0;
  double independence_threshold = 0.0;
  double shared_context_penalty = 0.1;
  double shared_context_penalty_cap = 0.5;
  double mutual_endorsement_penalty = 0.2;
};

struct ThresholdRequirement {
  std::uint32_t required_count = 0;
  std::uint32_t total_attestors = 0;
  double independence_threshold = 0.0;
  double shared_context_penalty = 0.1;
  double shared_context_penalty_cap = 0.5;
  double mutual_endorsement_penalty = 0.2;

  // The first rule broken, by its text.
  tl::expected<void, std::string> validate() const;
  static tl::expected<ThresholdRequirement, std::string> try_from(const ThresholdRequirementRaw& raw);
  bool operator==(const ThresholdRequirement&) const = default;
};

struct AttestorInfo {
  std::string did;
  std::set<std::string> context_memberships;
  std::set<std::string> endorsements;  // DIDs this attestor has endorsed
  std::optional<Attestation> attestation;
  bool operator==(const AttestorInfo&) const = default;

  // Only ever read (from JSON): all four in an array, or by name with the
  // attestation optional.
  static constexpr std::string_view record_name = "AttestorInfo";
  static constexpr auto fields() {
    return std::tuple{record::field("did", &AttestorInfo::did),
                      record::field("context_memberships", &AttestorInfo::context_memberships),
                      record::field("endorsements", &AttestorInfo::endorsements),
                      record::field("attestation", &AttestorInfo::attestation)};
  }
};

struct ThresholdAttestationResult {
  double independence_score = 1.0;
  double independence_threshold = 0.0;
  std::uint32_t qualifying_attestors = 0;
  std::uint32_t required_count = 0;
  bool satisfied = false;
};

// What an attestor's attestation is checked against before it counts.
struct ThresholdVerification {
  std::string subject;  // the identity being evaluated
  const DidPublicKeyResolver& resolver;
  const clock::Clock& clock;
  const AttestationRevocationChecker* revocations = nullptr;
};

// An attestor qualifies only when its attestation is of the requested type,
// was issued by the attestor itself about `check.subject`, and verifies in
// full (signature, evidence, expiry, revocation). Each issuer counts once,
// by its first qualifying entry, however many entries name it.
ThresholdAttestationResult check_threshold_attestation(AttestationType type, const std::vector<AttestorInfo>& attestors,
                                                       const ThresholdRequirement& requirement,
                                                       const ThresholdVerification& check);

// Plain decimal, shortest round trip, never an exponent; "NaN", "inf", "-inf".
std::string format_real(double v);

}  // namespace qor::protocol::trust

namespace record {

// Counts as the shortest unsigned integers, reals always as 64-bit floats.
// Reading takes a map or an array of at least three values (missing penalties
// take their defaults) and refuses a requirement that breaks a rule.
template <>
struct Codec<qor::protocol::trust::ThresholdRequirement> {
  static void write(msgpack::Writer& w, const qor::protocol::trust::ThresholdRequirement& v, const WriteOptions& o);
  static Status read(msgpack::Reader& r, qor::protocol::trust::ThresholdRequirement& out);
  static Json to_json(const qor::protocol::trust::ThresholdRequirement& v);
  static Status read_json(jsonio::Reader& r, qor::protocol::trust::ThresholdRequirement& out);
};

}  // namespace record
