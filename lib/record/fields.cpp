#include "record/fields.h"

namespace record::detail {

Result<std::optional<std::size_t>> read_field_key(msgpack::Reader& r,
                                                  std::span<const std::string_view> names) {
  auto id = read_identifier(r, "field identifier", false);
  if (!id) return fail(id.error());
  if (id->index) {
    if (*id->index < names.size()) return std::optional<std::size_t>(*id->index);
    return std::optional<std::size_t>();
  }
  std::string_view key = id->name;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == key) return std::optional<std::size_t>(i);
  }
  return std::optional<std::size_t>();
}

}  // namespace record::detail
