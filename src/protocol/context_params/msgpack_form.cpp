// The MessagePack reader of ContextParams: a map by field name or position,
// or an array of 10 to 26 values; the writer is the field table's.
#include "protocol/context_params/context_params.h"
#include "protocol/context_params/field_rules.h"

namespace record {

using qor::protocol::context::params::ContextParams;
using qor::protocol::context::params::CONTEXT_PARAMS_REQUIRED_POSITIONS;
using namespace qor::protocol::context::params::detail;

Status Codec<ContextParams>::read(msgpack::Reader& r, ContextParams& out) {
  auto reader = [&r]<class C>(auto& member) -> Status { return C::read(r, member); };
  auto family = r.peek_family();
  if (!family) return fail(family.error());
  ContextParams v;  // what every field left out holds
  if (*family == msgpack::Family::Map) {
    auto n = r.enter_map();
    if (!n) return fail(n.error());
    std::array<bool, FIELD_COUNT> seen{};
    for (std::uint32_t e = 0; e < *n; ++e) {
      auto idx = detail::read_field_key(r, FIELD_NAMES);
      if (!idx) return fail(idx.error());
      if (!*idx) {
        if (auto s = r.skip(); !s) return fail(s.error());
        continue;
      }
      const std::size_t i = **idx;
      // Reported before the second value is looked at.
      if (seen[i]) return fail(duplicate_field(FIELD_NAMES[i]));
      seen[i] = true;
      if (auto s = read_field(v, i, reader); !s) return s;
    }
    r.leave();
    if (auto s = first_missing(seen); !s) return s;
  } else if (*family == msgpack::Family::Array || *family == msgpack::Family::Bin) {
    // A bin is read as the array of its bytes; no byte is a context mode.
    auto n = r.enter_array();
    if (!n) return fail(n.error());
    if (*n < CONTEXT_PARAMS_REQUIRED_POSITIONS) {
      // The values present are read first: a faulty one is reported as such.
      for (std::size_t i = 0; i < *n; ++i) {
        if (auto s = read_field(v, i, reader); !s) return s;
      }
      return fail(short_array(*n));
    }
    for (std::size_t i = 0; i < FIELD_COUNT && i < *n; ++i) {
      if (auto s = read_field(v, i, reader); !s) return s;
    }
    if (*n > FIELD_COUNT) return fail(length_mismatch(FIELD_COUNT));
    r.leave();
  } else {
    return fail(type_error_here(r, struct_expecting(ContextParams::record_name)));
  }
  out = std::move(v);
  return {};
}

}  // namespace record
