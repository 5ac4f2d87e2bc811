// Any bytes as the trust records peers exchange (attestations, evidence,
// revocations' subjects, challenges, attestor descriptions, cached
// attestations) in MessagePack or JSON, and as a qor:// URI. Refused cleanly,
// or read into a record whose encoding is stable: writing what was read and
// reading it again gives the same bytes.
#include "fuzz_support.h"
#include "protocol/trust/aggregate.h"
#include "protocol/trust/attestation.h"
#include "protocol/trust/challenge.h"
#include "protocol/trust/threshold.h"
#include "protocol/uri/qor_uri.h"
#include "record/record.h"

namespace {

namespace tr = qor::protocol::trust;

template <class T>
void msgpack_stable(util::ByteView in) {
  auto value = record::from_msgpack<T>(in);
  if (!value) return;
  for (auto form : {record::Form::Named, record::Form::Positional}) {
    auto bytes = record::to_msgpack(*value, {form});
    fuzzing::check(bytes.has_value(), "a read trust record cannot be written");
    auto back = record::from_msgpack<T>(*bytes);
    fuzzing::check(back.has_value(), "a written trust record does not read back");
    auto again = record::to_msgpack(*back, {form});
    fuzzing::check(again && *again == *bytes, "trust record bytes changed on a second round");
  }
}

template <class T>
void json_stable(std::string_view text) {
  auto value = record::from_json<T>(text);
  if (!value) return;
  auto written = record::to_json_string(*value);
  if (!written) return;  // a number JSON cannot hold, read from elsewhere
  auto back = record::from_json<T>(*written);
  fuzzing::check(back.has_value(), "a written trust record does not read back from JSON");
  auto again = record::to_json_string(*back);
  fuzzing::check(again && *again == *written, "trust record JSON changed on a second round");
}

template <class T>
void both(util::ByteView in) {
  msgpack_stable<T>(in);
  json_stable<T>(fuzzing::as_text(in));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  util::ByteView in(data, size);
  both<tr::Attestation>(in);
  both<tr::AttestationEvidence>(in);
  both<tr::challenge::ChallengeRequest>(in);
  both<tr::challenge::ChallengeResponse>(in);
  both<tr::AttestorInfo>(in);
  both<tr::CachedAttestation>(in);
  if (auto a = record::from_msgpack<tr::Attestation>(in)) (void)tr::canonical_attestation_bytes(*a);
  if (auto r = record::from_msgpack<tr::challenge::ChallengeRequest>(in)) (void)tr::challenge::canonical_challenge_request_bytes(*r);
  if (auto r = record::from_msgpack<tr::challenge::ChallengeResponse>(in)) (void)tr::challenge::canonical_challenge_response_bytes(*r);

  auto text = fuzzing::as_text(in);
  (void)qor::protocol::uri::QorUri::from_str(text);
  (void)qor::protocol::uri::percent_decode(text);
  (void)tr::challenge::ChallengeType::parse(text);
  return 0;
}
