// Any text as a DID or a signing-key id: refused cleanly, or read into a key
// that writes back to exactly the same text.
#include "did/did.h"
#include "fuzz_support.h"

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

  auto did = DID::from(text);
  (void)did_routing_id(did);
  auto debug = debug_text(did);
  fuzzing::check(debug.size() >= text.size() + 7, "debug text lost characters");
  return 0;
}
