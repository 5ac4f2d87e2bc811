#include "record/fields.h"

namespace record::detail {

Result<std::optional<std::size_t>> read_field_key(msgpack::Reader& r,
                                                  std::span<const std::string_view> names) {
  auto m = r.peek();
  if (!m) return fail(m.error());
  std::string_view key;
  switch (msgpack::family_of(*m)) {
    case msgpack::Family::Str: {
      auto s = r.read_str_bytes();
      if (!s) return fail(s.error());
      key = *s;
      break;
    }
    case msgpack::Family::Bin: {
      auto b = r.read_bin();
      if (!b) return fail(b.error());
      key = std::string_view(reinterpret_cast<const char*>(b->data()), b->size());
      break;
    }
    case msgpack::Family::UInt: {
      auto v = r.read_integer();
      if (!v) return fail(v.error());
      if (v->u < names.size()) return std::optional<std::size_t>(v->u);
      return std::optional<std::size_t>();
    }
    default: return fail(type_error_here(r, "field identifier"));
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == key) return std::optional<std::size_t>(i);
  }
  return std::optional<std::size_t>();
}

}  // namespace record::detail
