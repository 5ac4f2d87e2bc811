#include "protocol/consequence/rule.h"

namespace record {

using qor::protocol::trust::consequence::Window;

namespace {

constexpr std::string_view WINDOW_FIELDS[] = {"secs", "nanos"};

Error unknown_window_field(std::string_view name) {
  return custom("unknown field `" + std::string(name) + "`, expected `secs` or `nanos`");
}

Status carry(Window& w) {
  constexpr std::uint32_t NANOS_PER_SEC = 1'000'000'000;
  if (w.nanos < NANOS_PER_SEC) return {};
  const std::uint64_t whole = w.nanos / NANOS_PER_SEC;
  if (w.secs > UINT64_MAX - whole) return fail(custom("overflow deserializing Duration"));
  w.secs += whole;
  w.nanos %= NANOS_PER_SEC;
  return {};
}

Status read_window_field(msgpack::Reader& r, std::size_t i, Window& w) {
  return i == 0 ? Codec<std::uint64_t>::read(r, w.secs) : Codec<std::uint32_t>::read(r, w.nanos);
}

}  // namespace

void Codec<Window>::write(msgpack::Writer& w, const Window& v, const WriteOptions& o) {
  if (o.form == Form::Named) {
    w.map_header(2);
    w.str("secs"), w.uint(v.secs);
    w.str("nanos"), w.uint(v.nanos);
  } else {
    w.array_header(2);
    w.uint(v.secs), w.uint(v.nanos);
  }
}

Status Codec<Window>::read(msgpack::Reader& r, Window& out) {
  out = Window{};
  auto family = r.peek_family();
  if (!family) return fail(family.error());
  if (*family == msgpack::Family::Map) {
    auto n = r.enter_map();
    if (!n) return fail(n.error());
    bool seen[2] = {};
    for (std::uint32_t e = 0; e < *n; ++e) {
      auto key_family = r.peek_family();
      if (!key_family) return fail(key_family.error());
      std::string key;
      if (*key_family == msgpack::Family::Str || *key_family == msgpack::Family::Bin) {
        if (auto s = Codec<std::string>::read(r, key); !s) return s;
      } else {
        // Positions are not names of the window's fields.
        return fail(type_error_here(r, "`secs` or `nanos`"));
      }
      const std::size_t i = key == WINDOW_FIELDS[0] ? 0 : key == WINDOW_FIELDS[1] ? 1 : 2;
      if (i == 2) return fail(unknown_window_field(key));
      if (seen[i]) return fail(duplicate_field(WINDOW_FIELDS[i]));
      seen[i] = true;
      if (auto s = read_window_field(r, i, out); !s) return s;
    }
    r.leave();
    for (std::size_t i = 0; i < 2; ++i)
      if (!seen[i]) return fail(missing_field(WINDOW_FIELDS[i]));
    return carry(out);
  }
  if (*family == msgpack::Family::Array) {
    auto n = r.enter_array();
    if (!n) return fail(n.error());
    for (std::size_t i = 0; i < 2; ++i) {
      if (i >= *n) return fail(invalid_length(*n, struct_len_expecting("Duration", 2)));
      if (auto s = read_window_field(r, i, out); !s) return s;
    }
    if (*n > 2) return fail(length_mismatch(2));
    r.leave();
    return carry(out);
  }
  return fail(type_error_here(r, struct_expecting("Duration")));
}

Json Codec<Window>::to_json(const Window& v) {
  Json j = Json::object();
  j["secs"] = v.secs;
  j["nanos"] = v.nanos;
  return j;
}

Status Codec<Window>::read_json(jsonio::Reader& r, Window& out) {
  out = Window{};
  auto kind = r.peek();
  if (!kind) return fail(kind.error());
  if (*kind == jsonio::Kind::Object) {
    if (auto s = r.begin_object(); !s) return fail(s.error());
    bool seen[2] = {};
    while (true) {
      auto key = r.next_key();
      if (!key) return fail(key.error());
      if (!*key) break;
      const std::size_t i = **key == WINDOW_FIELDS[0] ? 0 : **key == WINDOW_FIELDS[1] ? 1 : 2;
      if (i == 2) return fail(unknown_window_field(**key));
      if (seen[i]) return fail(duplicate_field(WINDOW_FIELDS[i]));
      seen[i] = true;
      if (auto s = i == 0 ? Codec<std::uint64_t>::read_json(r, out.secs) : Codec<std::uint32_t>::read_json(r, out.nanos);
          !s)
        return s;
    }
    for (std::size_t i = 0; i < 2; ++i)
      if (!seen[i]) return fail(missing_field(WINDOW_FIELDS[i]));
    return carry(out);
  }
  if (*kind == jsonio::Kind::Array) {
    if (auto s = r.begin_array(); !s) return fail(s.error());
    for (std::size_t i = 0; i < 2; ++i) {
      auto more = r.next_element();
      if (!more) return fail(more.error());
      if (!*more) return fail(invalid_length(i, struct_len_expecting("Duration", 2)));
      if (auto s = i == 0 ? Codec<std::uint64_t>::read_json(r, out.secs) : Codec<std::uint32_t>::read_json(r, out.nanos);
          !s)
        return s;
    }
    if (auto s = r.end_sequence(); !s) return fail(s.error());
    return carry(out);
  }
  return fail(json_type_error(r, struct_expecting("Duration")));
}

}  // namespace record
