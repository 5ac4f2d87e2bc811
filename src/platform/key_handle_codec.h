#pragma once
// A KeyHandle in stored records: the bare number as a MessagePack unsigned
// integer; any integer that fits 64 unsigned bits reads back.
#include "msgpack/describe.h"
#include "platform/key_custody.h"
#include "record/codec.h"

namespace record {

template <>
struct Codec<qor::platform::KeyHandle> {
  static constexpr std::string_view EXPECTING = "tuple struct KeyHandle";
  static void write(msgpack::Writer& w, const qor::platform::KeyHandle& h, const WriteOptions&) { w.uint(h.value); }
  static Status read(msgpack::Reader& r, qor::platform::KeyHandle& out) {
    auto f = r.peek_family();
    if (!f) return fail(f.error());
    if (*f != msgpack::Family::UInt && *f != msgpack::Family::SInt) return fail(type_error_here(r, EXPECTING));
    auto v = r.read_integer();
    if (!v) return fail(v.error());
    if (v->negative) return fail(invalid_type(msgpack::describe_signed(v->i), EXPECTING));
    out.value = v->u;
    return {};
  }
  static Json to_json(const qor::platform::KeyHandle& h) { return Json(h.value); }
};

}  // namespace record
