// Any bytes as an outer (routing) or inner (signed) envelope: refused
// cleanly, or read into a record that writes and reads back unchanged.
#include "fuzz_support.h"
#include "msgpack/value.h"
#include "msgpack/writer.h"
#include "protocol/envelope/outer.h"
#include "protocol/envelope/padding.h"

namespace {

using namespace qor::protocol::envelope;

// A fixed verifying key: signatures fail, but every check before them runs.
const util::Bytes& verify_key() {
  static const util::Bytes key(32, 0x11);
  return key;
}

// Kept unknown entries compared by their encoding: a float NaN among them
// never equals itself as a value, yet it is kept exactly.
util::Bytes encoded(const inner::Extensions& extensions) {
  msgpack::Writer w;
  for (const auto& [key, value] : extensions) {
    w.str(key);
    msgpack::write_value(w, value);
  }
  return w.take();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  util::ByteView in(data, size);

  if (auto outer = outer::OuterEnvelope::from_bytes(in)) {
    auto bytes = outer->to_bytes();
    fuzzing::check(bytes.has_value(), "a read outer envelope cannot be written");
    auto back = outer::OuterEnvelope::from_bytes(*bytes);
    fuzzing::check(back.has_value(), "a written outer envelope does not read back");
    auto again = back->to_bytes();
    fuzzing::check(again && *again == *bytes, "outer envelope bytes changed on a second round");
    fuzzing::check(back->routing_id == outer->routing_id && back->encrypted_blob == outer->encrypted_blob &&
                       back->recipient_hint == outer->recipient_hint && back->blob_ttl == outer->blob_ttl &&
                       encoded(back->extensions) == encoded(outer->extensions),
                   "outer envelope fields changed on a round trip");
  }

  if (auto env = inner::from_bytes(in)) {
    auto bytes = inner::to_bytes(*env);
    fuzzing::check(bytes.has_value(), "a read inner envelope cannot be written");
    auto back = inner::from_bytes(*bytes);
    fuzzing::check(back.has_value(), "a written inner envelope does not read back");
    auto fields_back = *back;
    auto fields_read = *env;
    fields_back.extensions.clear();
    fields_read.extensions.clear();
    fuzzing::check(fields_back == fields_read && encoded(back->extensions) == encoded(env->extensions),
                   "inner envelope changed on a round trip");
    (void)inner::verify_inner_signature(*env, verify_key());
    (void)padding::strip_padding(env->payload);
  }
  return 0;
}
