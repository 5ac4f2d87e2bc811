#include "protocol/economy/currency.h"

#include "bytes/utf8.h"

namespace qor::protocol::economy::types {

CurrencyCode CurrencyCode::from_text(std::string_view text) {
  CurrencyCode c;
  for (std::size_t i = 0; i < c.bytes.size() && i < text.size(); ++i) c.bytes[i] = static_cast<std::uint8_t>(text[i]);
  return c;
}

std::string_view CurrencyCode::as_str() const {
  std::size_t n = 0;
  while (n < bytes.size() && bytes[n] != 0) ++n;
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), n);
  return util::is_utf8(text) ? text : std::string_view();
}

}  // namespace qor::protocol::economy::types

namespace record {

Status Codec<qor::protocol::economy::types::CurrencyCode>::read(msgpack::Reader& r, CC& out) {
  auto f = r.peek_family();
  if (!f) return fail(f.error());
  // A lone integer where the code stands (a byte of a bin read as the record's
  // array) names the code's own type.
  if (*f == msgpack::Family::UInt || *f == msgpack::Family::SInt) {
    return fail(type_error_here(r, "tuple struct CurrencyCode"));
  }
  return Codec<std::array<std::uint8_t, 4>>::read(r, out.bytes);
}

}  // namespace record
