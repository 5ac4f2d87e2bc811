#include "protocol/envelope/records.h"

namespace qor::protocol::envelope::detail {

namespace fc = field_codecs;
using inner::MessageType;

void message_type_codec::write(msgpack::Writer& w, const MessageType& v, const record::WriteOptions&) {
  w.str(inner::to_name(v));
}

record::Status message_type_codec::read(msgpack::Reader& r, MessageType& out) {
  auto fam = r.peek_family();
  if (!fam) return record::fail(fam.error());
  if (*fam == msgpack::Family::Str || *fam == msgpack::Family::Bin) {
    auto id = record::read_identifier(r, "variant identifier", false);
    if (!id) return record::fail(id.error());
    for (std::size_t i = 0; i < MESSAGE_TYPE_NAMES.size(); ++i) {
      if (MESSAGE_TYPE_NAMES[i] == id->name) {
        out = static_cast<MessageType>(i);
        return {};
      }
    }
    return record::fail(record::unknown_variant(id->name, MESSAGE_TYPE_NAMES));
  }
  if (*fam == msgpack::Family::UInt) {
    auto v = r.read_integer();
    if (!v) return record::fail(v.error());
    if (v->u >= MESSAGE_TYPE_NAMES.size())
      return record::fail(record::invalid_value("integer `" + std::to_string(v->u) + "`", "variant index 0 <= i < 6"));
    out = static_cast<MessageType>(v->u);
    return {};
  }
  if (*fam == msgpack::Family::Map) {
    auto n = r.enter_map();
    if (!n) return record::fail(n.error());
    if (*n != 1) return record::fail(record::length_mismatch(1));
    if (auto s = read(r, out); !s) return s;
    if (auto s = r.read_nil(); !s) return record::fail(s.error());
    r.leave();
    return {};
  }
  return record::fail(record::type_error_here(r, "variant identifier"));
}

record::Status routing_id_codec::read(msgpack::Reader& r, util::Bytes& out) {
  return fc::read_flexible_bytes(r, out, fc::ANY_BYTES, "a byte string");
}

void recipient_hint_codec::write(msgpack::Writer& w, const std::optional<util::Bytes>& v,
                                 const record::WriteOptions&) {
  if (!v) return w.nil();
  w.array_header(v->size());
  for (auto b : *v) w.uint(b);
}

record::Status recipient_hint_codec::read(msgpack::Reader& r, std::optional<util::Bytes>& out) {
  if (r.peek() == msgpack::marker::NIL) {
    out.reset();
    return r.read_nil();
  }
  util::Bytes hint;
  if (auto s = fc::read_flexible_bytes(r, hint, static_cast<unsigned>(fc::Accept::Array), "a sequence"); !s) return s;
  out = std::move(hint);
  return {};
}

}  // namespace qor::protocol::envelope::detail
