// Any text as a DID, a signing-key id, a multibase key or a DID document
// (JSON, or MessagePack for the document record): refused cleanly, or read
// into a value that writes back to the same text or reads back equal.
#include "did/did.h"
#include "did/did_codec.h"
#include "did/document.h"
#include "fuzz_support.h"
#include "record/record.h"

namespace {

void use_document(const qor::did::DidDocument& doc) {
  (void)doc.has_agent_key();
  (void)doc.agent_verification_method();
  (void)doc.verification_method_by_fragment("active");
  (void)doc.relay_service_urls();
  (void)doc.pre_rotation_service();
  (void)doc.broadcast_context_entries();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace qor::did;

  if (auto key = extract_public_key_from_did(text)) {
    auto back = did_from_ed25519_public_key(*key);
    fuzzing::check(back.as_str() == text, "a DID's key gives back another DID text");
    auto again = extract_public_key_from_did(back);
    fuzzing::check(again && *again == *key, "a written DID does not read back");
  }
  if (auto id = parse_signing_key_id(text)) fuzzing::check(to_text(*id) == text, "signing key id text changed");

  if (auto key = decode_multibase_key(text))
    fuzzing::check(multibase_encode(*key) == text, "a multibase key has a second spelling");

  if (auto doc = DidDocument::from_json(text)) {
    auto json = doc->to_json();
    auto back = DidDocument::from_json(json);
    fuzzing::check(back.has_value(), "a written DID document does not read back");
    fuzzing::check(*back == *doc, "a DID document changed on a round trip");
    use_document(*doc);
  }
  if (auto doc = record::from_msgpack<DidDocument>(util::ByteView(data, size))) {
    for (auto form : {record::Form::Named, record::Form::Positional}) {
      auto bytes = record::to_msgpack(*doc, {form});
      fuzzing::check(bytes.has_value(), "a read DID document cannot be written");
      auto back = record::from_msgpack<DidDocument>(*bytes);
      fuzzing::check(back.has_value() && *back == *doc, "a DID document changed on a MessagePack round trip");
    }
    use_document(*doc);
  }

  auto did = DID::from(text);
  (void)did_routing_id(did);
  auto debug = debug_text(did);
  fuzzing::check(debug.size() >= text.size() + 7, "debug text lost characters");
  return 0;
}
