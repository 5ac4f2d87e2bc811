#include "protocol/crypto/key_messages.h"

#include "msgpack/reader.h"
#include "msgpack/value.h"
#include "msgpack/writer.h"
#include "protocol/crypto/key_protocol.h"

namespace qor::protocol::crypto::sender_keys::key_protocol_verify {

using K = SenderKeyError::Kind;

namespace {

constexpr std::array<std::string_view, 4> KINDS = {"epoch_advance", "key_request", "key_response",
                                                   "block_notification"};

SenderKeyError serialization(std::string text) { return SenderKeyError::with_text(K::SerializationFailed, std::move(text)); }

template <class R>
tl::expected<util::Bytes, SenderKeyError> encode_tagged(const R& rec, std::size_t kind) {
  auto body = record::to_msgpack(rec, {record::Form::Named, true});
  if (!body) return tl::unexpected(serialization(body.error().message));
  // The record's own fixmap header, widened by one for the tag written first.
  msgpack::Writer w;
  w.map_header(std::tuple_size_v<decltype(R::fields())> + 1);
  w.str("msg_type");
  w.str(KINDS[kind]);
  w.raw(util::ByteView(*body).subspan(1));
  if (!w.ok()) return tl::unexpected(serialization(w.error()->message));
  return w.take();
}

tl::expected<std::size_t, SenderKeyError> kind_of(const msgpack::Value& v) {
  std::string_view name;
  if (v.is<std::string>()) {
    name = v.as<std::string>();
  } else if (v.is<util::Bytes>()) {
    const auto& b = v.as<util::Bytes>();
    name = std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
  } else if (v.is<std::uint64_t>()) {
    auto i = v.as<std::uint64_t>();
    if (i < KINDS.size()) return static_cast<std::size_t>(i);
    return tl::unexpected(serialization(
        record::invalid_value("integer `" + std::to_string(i) + "`", "variant index 0 <= i < 4").message));
  } else {
    return tl::unexpected(serialization(record::invalid_type("a value", "variant identifier").message));
  }
  for (std::size_t i = 0; i < KINDS.size(); ++i)
    if (KINDS[i] == name) return i;
  return tl::unexpected(serialization(record::unknown_variant(name, KINDS).message));
}

template <class R>
tl::expected<SenderKeyDistributionMessage, SenderKeyError> decode_body(const msgpack::Value& body) {
  msgpack::Writer w;
  msgpack::write_value(w, body);
  auto rec = record::from_msgpack<R>(w.bytes());
  if (!rec) return tl::unexpected(serialization(rec.error().message));
  return SenderKeyDistributionMessage(std::move(*rec));
}

tl::expected<SenderKeyDistributionMessage, SenderKeyError> decode_kind(std::size_t kind, const msgpack::Value& body) {
  switch (kind) {
    case 0: return decode_body<SenderKeyEpochAdvance>(body);
    case 1: return decode_body<SenderKeyRequest>(body);
    case 2: return decode_body<SenderKeyResponse>(body);
    default: return decode_body<BlockNotification>(body);
  }
}

bool is_tag_key(const msgpack::Value& k) {
  if (k.is<std::string>()) return k.as<std::string>() == "msg_type";
  if (k.is<util::Bytes>()) return util::to_string(k.as<util::Bytes>()) == "msg_type";
  return false;
}

}  // namespace

tl::expected<util::Bytes, SenderKeyError> SenderKeyDistributionMessage::to_bytes() const {
  return std::visit([this](const auto& rec) { return encode_tagged(rec, index()); },
                    static_cast<const variant&>(*this));
}

tl::expected<SenderKeyDistributionMessage, SenderKeyError> SenderKeyDistributionMessage::from_bytes(
    util::ByteView bytes) {
  if (bytes.size() > MAX_DISTRIBUTION_MESSAGE_LEN)
    return tl::unexpected(SenderKeyError::numbers(K::MessageTooLarge, bytes.size(), MAX_DISTRIBUTION_MESSAGE_LEN));
  msgpack::Reader r(bytes);
  auto value = r.read_value();
  if (!value) return tl::unexpected(serialization(value.error().message));
  if (value->is<msgpack::Map>()) {
    const auto& entries = value->as<msgpack::Map>();
    const msgpack::Value* tag = nullptr;
    msgpack::Map rest;
    for (const auto& [k, v] : entries) {
      if (is_tag_key(k)) {
        if (tag) return tl::unexpected(serialization(record::duplicate_field("msg_type").message));
        tag = &v;
      } else {
        rest.emplace_back(k, v);
      }
    }
    if (!tag) return tl::unexpected(serialization(record::missing_field("msg_type").message));
    auto kind = kind_of(*tag);
    if (!kind) return tl::unexpected(kind.error());
    return decode_kind(*kind, msgpack::Value(std::move(rest)));
  }
  if (value->is<msgpack::Array>()) {
    const auto& items = value->as<msgpack::Array>();
    if (items.empty())
      return tl::unexpected(serialization(record::invalid_length(0, "tuple variant of SenderKeyDistributionMessage").message));
    auto kind = kind_of(items.front());
    if (!kind) return tl::unexpected(kind.error());
    return decode_kind(*kind, msgpack::Value(msgpack::Array(items.begin() + 1, items.end())));
  }
  return tl::unexpected(serialization(record::invalid_type("a value", "enum SenderKeyDistributionMessage").message));
}

tl::expected<SenderKey, SenderKeyError> accept_key_response(const SenderKeyDistributionMessage& message,
                                                            std::string_view authenticated_sender_did,
                                                            std::string_view context_id,
                                                            util::ByteView wrapping_secret) {
  const auto* resp = std::get_if<SenderKeyResponse>(&message);
  if (!resp) return tl::unexpected(SenderKeyError::with_text(K::VerificationFailed, "expected a key_response"));
  if (resp->sender_did != authenticated_sender_did)
    return tl::unexpected(SenderKeyError::with_text(
        K::VerificationFailed, "key_response sender_did does not match the authenticated sender"));
  return hpke_open_sender_key(resp->hpke_sealed_key, resp->ephemeral_pubkey, wrapping_secret, context_id,
                              authenticated_sender_did, resp->epoch);
}

}  // namespace qor::protocol::crypto::sender_keys::key_protocol_verify
