// Any bytes as a relay wire record, client or relay side: refused cleanly,
// or read into a record that writes and reads back unchanged.
#include "fuzz_support.h"
#include "transport/protocol/protocol.h"

namespace {

using namespace qor::transport::native::protocol;

template <class M>
void round_trip(util::ByteView in) {
  auto msg = M::from_bytes(in);
  if (!msg) return;
  auto bytes = msg->to_bytes();
  fuzzing::check(bytes.has_value(), "a read relay record cannot be written");
  auto back = M::from_bytes(*bytes);
  fuzzing::check(back.has_value(), "a written relay record does not read back");
  fuzzing::check(*back == *msg, "a relay record changed on a round trip");
  auto again = back->to_bytes();
  fuzzing::check(again && *again == *bytes, "relay record bytes changed on a second round");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  util::ByteView in(data, size);
  round_trip<ClientMessage>(in);
  round_trip<RelayMessage>(in);
  return 0;
}
