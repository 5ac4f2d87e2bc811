#pragma once
// Signed participation profiles, as a subject presents them where
// participation is demanded, and the check of a context's participation
// requirements against them.
//
// A profile names the key that signed it; the check proves only that the
// holder of that key made the statement and counts distinct keys. Callers
// that know which issuers they trust pass those keys, and profiles signed
// by any other key then count for nothing.
#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <tl/expected.hpp>

#include "bytes/bytes.h"
#include "protocol/participation/requirement.h"
#include "record/record.h"

namespace qor::protocol::trust::participation {

using PublicKey32 = std::array<std::uint8_t, 32>;
using Signature64 = std::array<std::uint8_t, 64>;

// 64 signature bytes: in JSON an array of 64 integers or a string of 64
// bytes; any other length fails with "invalid length {n}, expected a byte
// array of length 64".
struct SignatureBytesCodec {
  static void write(msgpack::Writer& w, const Signature64& v, const record::WriteOptions& o) {
    record::Codec<Signature64>::write(w, v, o);
  }
  static record::Status read(msgpack::Reader& r, Signature64& out) { return record::Codec<Signature64>::read(r, out); }
  static record::Json to_json(const Signature64& v) { return record::Codec<Signature64>::to_json(v); }
  static record::Status read_json(jsonio::Reader& r, Signature64& out);
};

struct ParticipationProfile {
  std::string subject_did;
  std::uint64_t participation_duration_secs = 0;
  std::uint64_t governance_actions_against = 0;
  std::uint64_t governance_actions_by = 0;
  std::uint64_t outlet_invocation_count = 0;
  bool outlet_invocation_count_anchored = false;  // signed, read by nothing here
  std::uint64_t context_creation_count = 0;
  std::uint64_t role_progression_count = 0;
  std::uint64_t attestation_count = 0;
  std::uint64_t updated_at = 0;  // Unix seconds the profile was made
  PublicKey32 event_log_root{};  // signed, compared with nothing here
  PublicKey32 signer_public_key{};
  Signature64 signature{};
  bool operator==(const ParticipationProfile&) const = default;

  static constexpr std::string_view record_name = "ParticipationProfile";
  static constexpr auto fields() {
    using P = ParticipationProfile;
    return std::tuple{record::field("subject_did", &P::subject_did),
                      record::field("participation_duration_secs", &P::participation_duration_secs),
                      record::field("governance_actions_against", &P::governance_actions_against),
                      record::field("governance_actions_by", &P::governance_actions_by),
                      record::field("outlet_invocation_count", &P::outlet_invocation_count),
                      record::field("outlet_invocation_count_anchored", &P::outlet_invocation_count_anchored),
                      record::field("context_creation_count", &P::context_creation_count),
                      record::field("role_progression_count", &P::role_progression_count),
                      record::field("attestation_count", &P::attestation_count),
                      record::field("updated_at", &P::updated_at),
                      record::field("event_log_root", &P::event_log_root),
                      record::field("signer_public_key", &P::signer_public_key),
                      record::field("signature", &P::signature, SignatureBytesCodec{})};
  }

  // What the signature covers: "QOR-PARTICIPATION-V1:", the subject's length
  // (u32) and bytes, then every other field but the signature in declared
  // order, integers big-endian, the flag as one byte. 154 + subject bytes.
  util::Bytes signable_bytes() const;

  // The counter a requirement's fact reads.
  std::uint64_t count_of(ParticipationFact fact) const;
};

struct ParticipationAdmissionError {
  enum class Kind { EmptyExpectedSubject, InvalidSignature, ThresholdNotMet, AllRecordsStale, InsufficientContexts };
  Kind kind = Kind::EmptyExpectedSubject;
  std::string subject;  // InvalidSignature
  std::string signer;   // InvalidSignature: hex of the key's first 8 bytes
  std::string reason;   // InvalidSignature
  ParticipationFact fact = ParticipationFact::ParticipationDuration;
  ParticipationThreshold threshold;  // ThresholdNotMet
  std::uint64_t value = 0;           // ThresholdNotMet: the largest fresh count
  std::uint64_t newest_updated_at = 0, current_time = 0, max_age_secs = 0;  // AllRecordsStale
  std::uint32_t need = 0, found = 0;                                        // InsufficientContexts

  static ParticipationAdmissionError empty_expected_subject();
  static ParticipationAdmissionError invalid_signature(std::string subject, std::string signer, std::string reason);
  static ParticipationAdmissionError threshold_not_met(ParticipationFact fact, ParticipationThreshold threshold,
                                                       std::uint64_t value);
  static ParticipationAdmissionError all_records_stale(ParticipationFact fact, std::uint64_t newest_updated_at,
                                                       std::uint64_t current_time, std::uint64_t max_age_secs);
  static ParticipationAdmissionError insufficient_contexts(ParticipationFact fact, std::uint32_t need,
                                                           std::uint32_t found);

  std::string to_string() const;
  bool operator==(const ParticipationAdmissionError&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const ParticipationAdmissionError& e) { return os << e.to_string(); }

// A profile dated more than this ahead of the check's time is not counted.
inline constexpr std::uint64_t MAX_FUTURE_SKEW_SECS = 300;

// Checks `requirements` in order against the profiles about
// `expected_subject` (byte-for-byte match; others are ignored, their
// signatures unread). Every matching profile's signature is verified before
// any requirement; then each requirement needs a fresh profile meeting its
// threshold, from at least `min_contexts` (at least one) distinct signing
// keys. `trusted_signers`, when given, limits the profiles that count to
// those signed by one of its keys.
tl::expected<void, ParticipationAdmissionError> verify_participation_requirements(
    std::uint64_t current_time, std::string_view expected_subject, const std::vector<RequireParticipation>& requirements,
    const std::vector<ParticipationProfile>& profiles,
    const std::optional<std::set<PublicKey32>>& trusted_signers = std::nullopt);

}  // namespace qor::protocol::trust::participation
