#include "protocol/economy/amount.h"

#include "msgpack/describe.h"

namespace qor::protocol::economy::types {
namespace {

std::optional<std::uint64_t> parse_digits(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  if (digits.size() > 1 && digits.front() == '0') return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  return value;
}

}  // namespace

std::optional<std::uint64_t> parse_canonical_u64_str(std::string_view text) { return parse_digits(text); }

std::optional<std::int64_t> parse_canonical_i64_str(std::string_view text) {
  const bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  auto magnitude = parse_digits(text);
  if (!magnitude) return std::nullopt;
  if (negative) {
    if (*magnitude == 0 || *magnitude > 9223372036854775808ULL) return std::nullopt;
    return static_cast<std::int64_t>(0 - *magnitude);
  }
  if (*magnitude > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<std::int64_t>(*magnitude);
}

}  // namespace qor::protocol::economy::types

namespace record {

using qor::protocol::economy::types::Amount;
using qor::protocol::economy::types::AMOUNT_EXPECTING;

Status Codec<Amount>::read(msgpack::Reader& r, Amount& out) {
  auto f = r.peek_family();
  if (!f) return fail(f.error());
  if (*f == msgpack::Family::SInt) {
    auto v = r.read_integer();
    if (!v) return fail(v.error());
    return fail(invalid_type(v->negative ? msgpack::describe_signed(v->i) : msgpack::describe_unsigned(v->u),
                             AMOUNT_EXPECTING));
  }
  if (*f != msgpack::Family::UInt) return fail(number_error_here(r, AMOUNT_EXPECTING));
  auto v = r.read_integer();
  if (!v) return fail(v.error());
  out = Amount(v->u);
  return {};
}

Status Codec<Amount>::read_json(jsonio::Reader& r, Amount& out) {
  auto k = r.peek();
  if (!k) return fail(k.error());
  if (*k != jsonio::Kind::String) return fail(json_type_error(r, AMOUNT_EXPECTING));
  auto s = r.read_string();
  if (!s) return fail(s.error());
  auto v = qor::protocol::economy::types::parse_canonical_u64_str(*s);
  if (!v) return fail(invalid_value(msgpack::describe_string(*s), AMOUNT_EXPECTING));
  out = Amount(*v);
  return {};
}

}  // namespace record
