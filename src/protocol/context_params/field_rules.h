#pragma once
// Which fields of ContextParams a reader must find, shared by the MessagePack
// and the JSON reader. Internal to this component.
#include <array>
#include <cstddef>

#include "protocol/context_params/context_params.h"

namespace qor::protocol::context::params::detail {

inline constexpr std::size_t FIELD_COUNT = record::detail::field_count<ContextParams>();
inline constexpr auto FIELD_NAMES = record::field_names<ContextParams>();
inline constexpr std::size_t TTL = 6;
inline constexpr std::size_t TEMPLATE_ID = 9;

// Fields 1 to 10, but for ttl and template_id, which a map may leave out.
constexpr bool required_in_map(std::size_t i) {
  return i < CONTEXT_PARAMS_REQUIRED_POSITIONS && i != TTL && i != TEMPLATE_ID;
}

// "missing field `x`" for the first required field not seen, in field order.
inline record::Status first_missing(const std::array<bool, FIELD_COUNT>& seen) {
  for (std::size_t i = 0; i < FIELD_COUNT; ++i) {
    if (required_in_map(i) && !seen[i]) return record::fail(record::missing_field(FIELD_NAMES[i]));
  }
  return {};
}

// "invalid length n, expected struct ContextParams with 26 elements".
inline record::Error short_array(std::size_t n) {
  return record::invalid_length(n, record::struct_len_expecting(ContextParams::record_name, FIELD_COUNT));
}

// Reads field `i` of `out` with its codec; `read_one<C>(member)` does the reading.
template <class ReadOne>
record::Status read_field(ContextParams& out, std::size_t i, ReadOne&& read_one) {
  constexpr auto fields = ContextParams::fields();
  return record::detail::with_field(fields, i, [&](const auto& f) -> record::Status {
    using C = typename std::decay_t<decltype(f)>::codec;
    return read_one.template operator()<C>(out.*(f.member));
  });
}

}  // namespace qor::protocol::context::params::detail
