// Any bytes as a broadcast envelope, a sender-key distribution message, a
// sender-key frame header, or the access-key records: refused cleanly, or read into a record that writes
// and reads back unchanged; opening with a fixed key fails cleanly.
#include "fuzz_support.h"
#include "protocol/crypto/access_keys.h"
#include "protocol/crypto/broadcast.h"
#include "protocol/crypto/key_messages.h"
#include "protocol/crypto/sender_keys_encrypt.h"
#include "record/record.h"

namespace {

namespace ck = qor::protocol::crypto;
namespace bc = ck::sender_keys::broadcast;
namespace km = ck::sender_keys::key_protocol_verify;
namespace ak = ck::access_keys;

const util::Bytes& author_key() {
  static const util::Bytes key(32, 0x22);
  return key;
}

// A record in both forms: what is read writes, and what is written reads back equal.
template <class T>
void record_round_trip(util::ByteView in) {
  auto value = record::from_msgpack<T>(in);
  if (!value) return;
  for (auto form : {record::Form::Named, record::Form::Positional}) {
    auto bytes = record::to_msgpack(*value, {form});
    fuzzing::check(bytes.has_value(), "a read record cannot be written");
    auto back = record::from_msgpack<T>(*bytes);
    fuzzing::check(back.has_value(), "a written record does not read back");
    fuzzing::check(*back == *value, "a record changed on a round trip");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  util::ByteView in(data, size);

  if (auto env = bc::decode_broadcast_envelope(in)) {
    auto bytes = bc::encode_broadcast_envelope(*env);
    fuzzing::check(bytes.has_value(), "a read broadcast envelope cannot be written");
    auto back = bc::decode_broadcast_envelope(*bytes);
    fuzzing::check(back.has_value() && *back == *env, "broadcast envelope changed on a round trip");
    (void)bc::validate_broadcast_version(*env);
    (void)bc::envelope_signing_hash(*env);
    bc::BroadcastKey key(std::array<std::uint8_t, 32>{}, env->key_epoch, env->author_did);
    fuzzing::check(!bc::open_broadcast(key, *env, author_key()), "opened with a wrong key");
    (void)bc::open_broadcast_trusted(key, *env);
  }

  if (auto msg = km::SenderKeyDistributionMessage::from_bytes(in)) {
    auto bytes = msg->to_bytes();
    fuzzing::check(bytes.has_value(), "a read key message cannot be written");
    auto back = km::SenderKeyDistributionMessage::from_bytes(*bytes);
    fuzzing::check(back.has_value(), "a written key message does not read back");
    using V = km::SenderKeyDistributionMessage::variant;
    fuzzing::check(static_cast<const V&>(*back) == static_cast<const V&>(*msg), "key message changed on a round trip");
    if (std::holds_alternative<km::SenderKeyResponse>(*msg)) {
      auto& r = std::get<km::SenderKeyResponse>(*msg);
      std::array<std::uint8_t, 32> secret{};
      secret[0] = 1;
      (void)km::accept_key_response(*msg, r.sender_did, "context", secret);
    }
  }

  // The sender-key frame header: read back as it was built.
  if (auto header = ck::sender_keys::encrypt::parse_sender_header(in)) {
    auto rebuilt = ck::sender_keys::encrypt::build_sender_header(header->epoch, header->sequence, header->body);
    fuzzing::check(util::ByteView(rebuilt).size() == in.size() && std::equal(rebuilt.begin(), rebuilt.end(), in.begin()),
                   "a sender-key header changed on a round trip");
  } else {
    fuzzing::check(in.size() < ck::sender_keys::encrypt::HEADER_LEN, "a long enough header was refused");
  }

  record_round_trip<ak::WrappedContent>(in);
  record_round_trip<ak::AccessKey>(in);
  if (auto content = record::from_msgpack<ak::WrappedContent>(in)) {
    ak::AccessKey key(std::array<std::uint8_t, 32>{}, "context", "did:member", 0);
    (void)ak::unwrap_content(*content, "did:member", key, "context", "did:author", 1, 2);
  }
  return 0;
}
