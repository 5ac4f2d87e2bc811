#include "record/enums.h"

namespace record::detail {

Result<VariantKey> read_variant_key(msgpack::Reader& r, std::span<const std::string_view> names,
                                    std::span<const std::pair<std::string_view, std::size_t>> aliases,
                                    std::span<const std::string_view> expected) {
  auto id = read_identifier(r, "variant identifier", true);
  if (!id) return fail(id.error());
  if (id->index) {
    if (*id->index >= names.size()) {
      return fail(invalid_value(msgpack::describe_unsigned(*id->index),
                                "variant index 0 <= i < " + std::to_string(names.size())));
    }
    return VariantKey{static_cast<std::size_t>(*id->index)};
  }
  std::string_view key = id->name;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == key) return VariantKey{i};
  }
  for (const auto& [alias, index] : aliases) {
    if (alias == key) return VariantKey{index};
  }
  // A bin name is shown as text, each invalid sequence replaced.
  if (!util::is_utf8(key)) return fail(unknown_variant(util::to_utf8_lossy(key), expected));
  return fail(unknown_variant(key, expected));
}

}  // namespace record::detail

namespace record::detail {

Result<std::size_t> json_variant_index(std::string_view name, std::span<const std::string_view> names,
                                       std::span<const std::pair<std::string_view, std::size_t>> aliases,
                                       std::span<const std::string_view> expected) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  for (const auto& [alias, index] : aliases) {
    if (alias == name) return index;
  }
  return fail(unknown_variant(name, expected));
}

Result<JsonVariantStart> json_variant_start(jsonio::Reader& r, std::string_view enum_name,
                                            std::span<const std::string_view> names,
                                            std::span<const std::pair<std::string_view, std::size_t>> aliases,
                                            std::span<const std::string_view> expected,
                                            bool other_kind_is_syntax_error) {
  auto k = r.peek();
  if (!k) return fail(k.error());
  if (*k == jsonio::Kind::String) {
    auto s = r.read_string();
    if (!s) return fail(s.error());
    auto i = json_variant_index(*s, names, aliases, expected);
    if (!i) return fail(i.error());
    return JsonVariantStart{*i, false};
  }
  if (*k == jsonio::Kind::Object) {
    if (auto s = r.begin_object(); !s) return fail(s.error());
    auto key = r.next_key();
    if (!key) return fail(key.error());
    if (!*key) return fail(r.error_at_next("expected value"));
    auto i = json_variant_index(**key, names, aliases, expected);
    if (!i) return fail(i.error());
    return JsonVariantStart{*i, true};
  }
  if (other_kind_is_syntax_error) return fail(r.error_at_next("expected value"));
  return fail(json_type_error(r, "enum " + std::string(enum_name)));
}

}  // namespace record::detail
