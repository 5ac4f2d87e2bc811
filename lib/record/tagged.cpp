#include "record/tagged.h"

namespace record::detail {

Result<std::size_t> find_map_tag(msgpack::Reader& r, std::string_view tag, std::span<const std::string_view> names) {
  msgpack::Reader scan = r;
  // A failure is reported where the scan met it.
  auto failed = [&](Error e) {
    r = scan;
    return fail(std::move(e));
  };
  auto n = scan.enter_map();
  if (!n) return failed(n.error());
  std::optional<std::size_t> found;
  for (std::uint32_t e = 0; e < *n; ++e) {
    auto fam = scan.peek_family();
    if (!fam) return failed(fam.error());
    bool is_tag = false;
    if (*fam == msgpack::Family::Str) {
      auto k = scan.read_str_bytes();
      if (!k) return failed(k.error());
      is_tag = *k == tag;
    } else if (*fam == msgpack::Family::Bin) {
      auto k = scan.read_bin();
      if (!k) return failed(k.error());
      is_tag = std::string_view(reinterpret_cast<const char*>(k->data()), k->size()) == tag;
    } else if (auto s = scan.skip(); !s) {
      return failed(s.error());
    }
    if (!is_tag) {
      if (auto s = scan.skip(); !s) return failed(s.error());
      continue;
    }
    if (found) return failed(duplicate_field(tag));
    auto key = read_variant_key(scan, names, {}, names);
    if (!key) return failed(key.error());
    found = key->index;
  }
  if (!found) return failed(missing_field(tag));
  return *found;
}

Result<std::size_t> read_json_variant_name(jsonio::Reader& r, std::span<const std::string_view> names) {
  auto kind = r.peek();
  if (!kind) return fail(kind.error());
  if (*kind != jsonio::Kind::String) return fail(json_type_error(r, "variant identifier"));
  auto name = r.read_string();
  if (!name) return fail(name.error());
  return json_variant_index(*name, names, {}, names);
}

Result<std::size_t> find_json_tag(jsonio::Reader& r, std::string_view tag, std::span<const std::string_view> names) {
  jsonio::Reader scan = r;
  auto failed = [&](Error e) {
    r = scan;
    return fail(std::move(e));
  };
  if (auto s = scan.begin_object(); !s) return failed(s.error());
  std::optional<std::size_t> found;
  while (true) {
    auto key = scan.next_key();
    if (!key) return failed(key.error());
    if (!*key) break;
    if (**key != tag) {
      if (auto s = scan.skip(); !s) return failed(s.error());
      continue;
    }
    if (found) return failed(duplicate_field(tag));
    auto index = read_json_variant_name(scan, names);
    if (!index) return failed(index.error());
    found = *index;
  }
  if (!found) return failed(missing_field(tag));
  return *found;
}

Status skip_map_entries(msgpack::Reader& r, std::uint32_t n) {
  for (std::uint32_t e = 0; e < n; ++e) {
    if (auto s = r.skip(); !s) return fail(s.error());
    if (auto s = r.skip(); !s) return fail(s.error());
  }
  r.leave();
  return {};
}

Status skip_json_members(jsonio::Reader& r) {
  while (true) {
    auto key = r.next_key();
    if (!key) return fail(key.error());
    if (!*key) return {};
    if (auto s = r.skip(); !s) return s;
  }
}

}  // namespace record::detail
