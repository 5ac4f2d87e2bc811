// Any bytes as the trust records peers exchange (attestations, evidence,
// revocations' subjects, challenges, attestor descriptions, cached
// attestations) in MessagePack or JSON, and as a qor:// URI. Refused cleanly,
// or read into a record whose encoding is stable: writing what was read and
// reading it again gives the same bytes.
#include "round_trip.h"
#include "protocol/trust/aggregate.h"
#include "protocol/trust/attestation.h"
#include "protocol/trust/challenge.h"
#include "protocol/trust/threshold.h"
#include "protocol/uri/qor_uri.h"

namespace {

namespace tr = qor::protocol::trust;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  util::ByteView in(data, size);
  fuzzing::both_stable<tr::Attestation>(in);
  fuzzing::both_stable<tr::AttestationEvidence>(in);
  fuzzing::both_stable<tr::challenge::ChallengeRequest>(in);
  fuzzing::both_stable<tr::challenge::ChallengeResponse>(in);
  fuzzing::both_stable<tr::AttestorInfo>(in);
  fuzzing::both_stable<tr::CachedAttestation>(in);
  if (auto a = record::from_msgpack<tr::Attestation>(in)) (void)tr::canonical_attestation_bytes(*a);
  if (auto r = record::from_msgpack<tr::challenge::ChallengeRequest>(in)) (void)tr::challenge::canonical_challenge_request_bytes(*r);
  if (auto r = record::from_msgpack<tr::challenge::ChallengeResponse>(in)) (void)tr::challenge::canonical_challenge_response_bytes(*r);

  auto text = fuzzing::as_text(in);
  (void)qor::protocol::uri::QorUri::from_str(text);
  (void)qor::protocol::uri::percent_decode(text);
  (void)tr::challenge::ChallengeType::parse(text);
  return 0;
}
