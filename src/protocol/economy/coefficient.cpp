#include "protocol/economy/coefficient.h"

#include "msgpack/describe.h"
#include "protocol/economy/amount.h"

namespace record {

using qor::protocol::economy::types::COEFFICIENT_EXPECTING;

Status Codec<qor::protocol::economy::types::Coefficient>::read(msgpack::Reader& r, C& out) {
  auto f = r.peek_family();
  if (!f) return fail(f.error());
  if (*f != msgpack::Family::UInt && *f != msgpack::Family::SInt) {
    return fail(number_error_here(r, COEFFICIENT_EXPECTING));
  }
  auto v = r.read_integer();
  if (!v) return fail(v.error());
  if (v->negative) {
    out = C(v->i);
    return {};
  }
  if (v->u > static_cast<std::uint64_t>(INT64_MAX)) {
    return fail(invalid_value(msgpack::describe_unsigned(v->u), COEFFICIENT_EXPECTING));
  }
  out = C(static_cast<std::int64_t>(v->u));
  return {};
}

Status Codec<qor::protocol::economy::types::Coefficient>::read_json(jsonio::Reader& r, C& out) {
  auto k = r.peek();
  if (!k) return fail(k.error());
  if (*k != jsonio::Kind::String) return fail(json_type_error(r, COEFFICIENT_EXPECTING));
  auto s = r.read_string();
  if (!s) return fail(s.error());
  auto v = qor::protocol::economy::types::parse_canonical_i64_str(*s);
  if (!v) return fail(invalid_value(msgpack::describe_string(*s), COEFFICIENT_EXPECTING));
  out = C(*v);
  return {};
}

}  // namespace record
