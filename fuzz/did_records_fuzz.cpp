// Any bytes as the records of did:dht identities: a DID record blob found on
// a relay, the stored identity record and state, the identity record in
// MessagePack. Refused cleanly, or read into a value that writes back and
// reads back equal; a relay blob that reads is put through the checks a
// resolver runs on it.
#include "fuzz_support.h"
#include "identity/did_dht.h"
#include "identity/relay_layer.h"
#include "identity/service/identity_service.h"
#include "platform/store_value.h"
#include "record/record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  util::ByteView bytes(data, size);
  using namespace qor::identity;

  if (auto blob = record::from_msgpack<DidRelayBlob>(bytes)) {
    auto again = record::to_msgpack(*blob);
    fuzzing::check(again.has_value(), "a read DID record blob cannot be written");
    auto back = record::from_msgpack<DidRelayBlob>(*again);
    fuzzing::check(back && back->did == blob->did && back->seq == blob->seq && back->value == blob->value &&
                       back->signature == blob->signature,
                   "a DID record blob changed on a round trip");
    if (auto key = extract_public_key(blob->did); key && blob->signature.size() == 64) {
      qor::dht::ItemSignature sig{};
      std::copy_n(blob->signature.begin(), 64, sig.begin());
      (void)verify_and_deserialize(blob->did, *key, blob->value, sig, blob->seq);
    }
  }
  if (auto id = record::from_msgpack<QorIdentity>(bytes)) {
    for (auto form : {record::Form::Named, record::Form::Positional}) {
      auto written = record::to_msgpack(*id, {form});
      fuzzing::check(written.has_value(), "a read identity record cannot be written");
      auto back = record::from_msgpack<QorIdentity>(*written);
      fuzzing::check(back && *back == *id, "an identity record changed on a round trip");
    }
  }
  if (auto stored = qor::platform::from_stored_value_bytes<service::PersistedIdentity>(bytes)) {
    auto written = qor::platform::to_stored_value_bytes(*stored);
    fuzzing::check(written.has_value(), "a read stored identity cannot be written");
    auto back = qor::platform::from_stored_value_bytes<service::PersistedIdentity>(*written);
    fuzzing::check(back && back->identity == stored->identity && back->value == stored->value &&
                       back->signature == stored->signature && back->seq == stored->seq,
                   "a stored identity changed on a round trip");
  }
  if (auto state = service::deserialize_identity_state(bytes)) {
    auto joined = state->first + "\n" + state->second;
    fuzzing::check(joined == std::string_view(reinterpret_cast<const char*>(data), size),
                   "an identity state does not split back into its bytes");
  }
  return 0;
}
