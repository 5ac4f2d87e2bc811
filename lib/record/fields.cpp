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

Result<std::optional<std::size_t>> read_field_key(msgpack::Reader& r, std::span<const std::string_view> names,
                                                  const Rules& rules, std::optional<std::string>& unknown_name,
                                                  std::optional<std::string_view> passed_over) {
  unknown_name.reset();
  if (rules.names_only || rules.skip_keys_not_names) {
    auto fam = r.peek_family();
    if (!fam) return fail(fam.error());
    if (rules.skip_keys_not_names && *fam != msgpack::Family::Str && *fam != msgpack::Family::Bin) {
      if (auto s = r.skip(); !s) return fail(s.error());
      return std::optional<std::size_t>();
    }
    if (*fam == msgpack::Family::UInt) return fail(type_error_here(r, "field identifier"));
  }
  auto id = read_identifier(r, "field identifier", false);
  if (!id) return fail(id.error());
  if (id->index) {
    if (*id->index < names.size()) return std::optional<std::size_t>(*id->index);
    if (rules.refuse_unknown) {
      return fail(invalid_value(msgpack::describe_unsigned(*id->index),
                                "field index 0 <= i < " + std::to_string(names.size())));
    }
    return std::optional<std::size_t>();
  }
  if (passed_over && *passed_over == id->name) return std::optional<std::size_t>();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == id->name) return std::optional<std::size_t>(i);
  }
  if (rules.refuse_unknown) return fail(unknown_field_error(id->name, names));
  unknown_name.emplace(id->name);
  return std::optional<std::size_t>();
}

Error unknown_field_error(std::string_view name, std::span<const std::string_view> names) {
  // Worded as an unknown variant is, with "field" for "variant".
  Error e = unknown_variant(name, names);
  std::string text = e.message;
  text.replace(0, std::string_view("unknown variant").size(), "unknown field");
  if (names.empty()) text = "unknown field `" + std::string(name) + "`, there are no fields";
  return Error(ErrorKind::UnknownField, std::move(text));
}

namespace {
bool has_ext(const msgpack::Value& v) {
  if (v.is<msgpack::Ext>()) return true;
  if (v.is<msgpack::Array>()) {
    for (const auto& e : v.as<msgpack::Array>())
      if (has_ext(e)) return true;
  }
  if (v.is<msgpack::Map>()) {
    for (const auto& [k, e] : v.as<msgpack::Map>())
      if (has_ext(k) || has_ext(e)) return true;
  }
  return false;
}

Status keep(std::string key, msgpack::Value value, UnknownEntries& into) {
  if (!util::is_utf8(key)) return fail(invalid_type("byte array", "a string key"));
  for (auto& [k, v] : into) {
    if (k == key) {
      v = std::move(value);
      return {};
    }
  }
  into.emplace_back(std::move(key), std::move(value));
  return {};
}
}  // namespace

Status keep_unknown_entry(msgpack::Reader& r, std::string key, UnknownEntries& into) {
  auto v = r.read_value();
  if (!v) return fail(v.error());
  if (has_ext(*v)) return fail(custom("extension types are not accepted in unknown fields"));
  return keep(std::move(key), std::move(*v), into);
}

Status keep_unknown_json_entry(jsonio::Reader& r, std::string key, UnknownEntries& into) {
  msgpack::Value v;
  if (auto s = Codec<msgpack::Value>::read_json(r, v); !s) return s;
  return keep(std::move(key), std::move(v), into);
}

void write_unknown_entries(msgpack::Writer& w, const UnknownEntries& entries) {
  for (const auto& [k, v] : entries) {
    w.str(k);
    msgpack::write_value(w, v);
  }
}

}  // namespace record::detail
