#include "protocol/trust/codec.h"

#include <algorithm>

namespace qor::protocol::trust {

void write_json_image(msgpack::Writer& w, const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: w.nil(); break;
    case nlohmann::json::value_t::boolean: w.boolean(v.get<bool>()); break;
    case nlohmann::json::value_t::number_unsigned: w.uint(v.get<std::uint64_t>()); break;
    case nlohmann::json::value_t::number_integer: w.sint(v.get<std::int64_t>()); break;
    case nlohmann::json::value_t::number_float: w.f64(v.get<double>()); break;
    case nlohmann::json::value_t::string: w.str(v.get_ref<const std::string&>()); break;
    case nlohmann::json::value_t::array:
      w.array_header(v.size());
      for (const auto& e : v) write_json_image(w, e);
      break;
    case nlohmann::json::value_t::object:  // std::map: keys already in byte order
      w.map_header(v.size());
      for (const auto& [k, e] : v.items()) {
        w.str(k);
        write_json_image(w, e);
      }
      break;
    case nlohmann::json::value_t::binary: {
      const auto& b = v.get_binary();
      w.bin(util::ByteView(b.data(), b.size()));
      break;
    }
    case nlohmann::json::value_t::discarded: w.nil(); break;
  }
}

record::Status read_json_image(msgpack::Reader& r, nlohmann::json& out) {
  auto value = r.read_value();
  if (!value) return record::fail(value.error());
  // Convert through the generic value: maps need string keys.
  std::function<record::Status(const msgpack::Value&, nlohmann::json&)> convert =
      [&](const msgpack::Value& v, nlohmann::json& j) -> record::Status {
    return std::visit(
        [&](const auto& x) -> record::Status {
          using X = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<X, msgpack::Nil>) {
            j = nullptr;
          } else if constexpr (std::is_same_v<X, bool> || std::is_same_v<X, std::uint64_t> ||
                               std::is_same_v<X, std::int64_t> || std::is_same_v<X, double>) {
            j = x;
          } else if constexpr (std::is_same_v<X, float>) {
            j = static_cast<double>(x);
          } else if constexpr (std::is_same_v<X, msgpack::Array>) {
            j = nlohmann::json::array();
            for (const auto& e : x) {
              nlohmann::json item;
              if (auto s = convert(e, item); !s) return s;
              j.push_back(std::move(item));
            }
          } else if constexpr (std::is_same_v<X, msgpack::Map>) {
            j = nlohmann::json::object();
            for (const auto& [k, e] : x) {
              const auto* key = std::get_if<std::string>(&k.v);
              if (!key) return record::fail(record::invalid_type("a non-string map key", "a JSON object key"));
              if (auto s = convert(e, j[*key]); !s) return s;
            }
          } else if constexpr (std::is_same_v<X, std::string>) {
            j = x;
          } else {
            return record::fail(record::invalid_type("a byte array or extension", "a JSON value"));
          }
          return {};
        },
        v.v);
  };
  return convert(*value, out);
}

record::Status JsonImageCodec::read_json(jsonio::Reader& r, nlohmann::json& out) {
  auto v = r.read_value();
  if (!v) return record::fail(v.error());
  out = std::move(*v);
  return {};
}

}  // namespace qor::protocol::trust

namespace record {

using qor::protocol::trust::RevocationStatus;
using qor::protocol::trust::Revoked;

void Codec<RevocationStatus>::write(msgpack::Writer& w, const RevocationStatus& v, const WriteOptions& o) {
  if (!v.revoked) {
    w.str("Active");
    return;
  }
  w.map_header(1);
  w.str("Revoked");
  const bool named = o.form == Form::Named;
  named ? w.map_header(3) : w.array_header(3);
  if (named) w.str("revoked_at");
  w.uint(v.revoked->revoked_at);
  if (named) w.str("reason");
  w.str(v.revoked->reason);
  if (named) w.str("revoked_by");
  w.str(v.revoked->revoked_by);
}

namespace {

constexpr std::string_view VARIANT_NAMES[] = {"Active", "Revoked"};
constexpr std::string_view BODY_FIELDS[] = {"revoked_at", "reason", "revoked_by"};
constexpr std::string_view BODY_NAME = "RevocationStatus::Revoked";

Status read_body_field(msgpack::Reader& r, std::size_t i, Revoked& out) {
  if (i == 0) return Codec<std::uint64_t>::read(r, out.revoked_at);
  if (i == 1) {
    std::optional<std::string> reason;
    if (auto s = Codec<std::optional<std::string>>::read(r, reason); !s) return s;
    out.reason = reason.value_or("");
    return {};
  }
  return Codec<std::string>::read(r, out.revoked_by);
}

Status read_body(msgpack::Reader& r, Revoked& out) {
  out = Revoked{0, "", std::string(qor::protocol::trust::DEFAULT_REVOKED_BY)};
  auto family = r.peek_family();
  if (!family) return fail(family.error());
  if (*family == msgpack::Family::Map) {
    auto n = r.enter_map();
    if (!n) return fail(n.error());
    bool seen[3] = {};
    for (std::uint32_t e = 0; e < *n; ++e) {
      auto idx = detail::read_field_key(r, BODY_FIELDS);
      if (!idx) return fail(idx.error());
      if (!*idx) {
        if (auto s = r.skip(); !s) return fail(s.error());
        continue;
      }
      if (seen[**idx]) return fail(duplicate_field(BODY_FIELDS[**idx]));
      seen[**idx] = true;
      if (auto s = read_body_field(r, **idx, out); !s) return s;
    }
    r.leave();
    if (!seen[0]) return fail(missing_field("revoked_at"));
    return {};
  }
  if (*family == msgpack::Family::Array) {
    auto n = r.enter_array();
    if (!n) return fail(n.error());
    if (*n == 0) return fail(invalid_length(0, "struct variant " + std::string(BODY_NAME) + " with 3 elements"));
    for (std::size_t i = 0; i < std::min<std::size_t>(*n, 3); ++i)
      if (auto s = read_body_field(r, i, out); !s) return s;
    if (*n > 3) return fail(length_mismatch(3));
    r.leave();
    return {};
  }
  return fail(type_error_here(r, "struct variant " + std::string(BODY_NAME)));
}

}  // namespace

Status Codec<RevocationStatus>::read(msgpack::Reader& r, RevocationStatus& out) {
  auto family = r.peek_family();
  if (!family) return fail(family.error());
  if (*family == msgpack::Family::Str) {
    auto name = r.read_str();
    if (!name) return fail(name.error());
    if (*name == "Active") {
      out = RevocationStatus::active();
      return {};
    }
    if (*name == "Revoked") return fail(invalid_type("unit variant", "struct variant"));
    return fail(unknown_variant(*name, VARIANT_NAMES));
  }
  if (*family == msgpack::Family::Map) {
    auto n = r.enter_map();
    if (!n) return fail(n.error());
    if (*n != 1) return fail(invalid_length(*n, "map with a single key"));
    auto key = r.read_str();
    if (!key) return fail(key.error());
    if (*key == "Active") {
      if (auto s = r.read_nil(); !s) return fail(invalid_type("a value", "unit variant"));
      out = RevocationStatus::active();
    } else if (*key == "Revoked") {
      Revoked body;
      if (auto s = read_body(r, body); !s) return s;
      out.revoked = std::move(body);
    } else {
      return fail(unknown_variant(*key, VARIANT_NAMES));
    }
    r.leave();
    return {};
  }
  return fail(type_error_here(r, "enum RevocationStatus"));
}

namespace {

Status read_body_field_json(jsonio::Reader& r, std::size_t i, Revoked& out) {
  if (i == 0) return Codec<std::uint64_t>::read_json(r, out.revoked_at);
  if (i == 1) {
    std::optional<std::string> reason;
    if (auto s = Codec<std::optional<std::string>>::read_json(r, reason); !s) return s;
    out.reason = reason.value_or("");
    return {};
  }
  return Codec<std::string>::read_json(r, out.revoked_by);
}

Status read_body_json(jsonio::Reader& r, Revoked& out) {
  out = Revoked{0, "", std::string(qor::protocol::trust::DEFAULT_REVOKED_BY)};
  auto kind = r.peek();
  if (!kind) return fail(kind.error());
  if (*kind == jsonio::Kind::Object) {
    if (auto s = r.begin_object(); !s) return fail(s.error());
    bool seen[3] = {};
    while (true) {
      auto key = r.next_key();
      if (!key) return fail(key.error());
      if (!*key) break;
      auto it = std::find(std::begin(BODY_FIELDS), std::end(BODY_FIELDS), **key);
      if (it == std::end(BODY_FIELDS)) {
        if (auto s = r.skip(); !s) return fail(s.error());
        continue;
      }
      const std::size_t i = it - std::begin(BODY_FIELDS);
      if (seen[i]) return fail(duplicate_field(BODY_FIELDS[i]));
      seen[i] = true;
      if (auto s = read_body_field_json(r, i, out); !s) return s;
    }
    if (!seen[0]) return fail(missing_field("revoked_at"));
    return {};
  }
  if (*kind == jsonio::Kind::Array) {
    if (auto s = r.begin_array(); !s) return fail(s.error());
    std::size_t n = 0;
    while (true) {
      auto more = r.next_element();
      if (!more) return fail(more.error());
      if (!*more) break;
      if (n >= 3) return fail(length_mismatch(3));
      if (auto s = read_body_field_json(r, n, out); !s) return s;
      ++n;
    }
    if (n == 0) return fail(invalid_length(0, "struct variant " + std::string(BODY_NAME) + " with 3 elements"));
    return {};
  }
  return fail(json_type_error(r, "struct variant " + std::string(BODY_NAME)));
}

}  // namespace

Status Codec<RevocationStatus>::read_json(jsonio::Reader& r, RevocationStatus& out) {
  auto kind = r.peek();
  if (!kind) return fail(kind.error());
  if (*kind == jsonio::Kind::String) {
    auto name = r.read_string();
    if (!name) return fail(name.error());
    if (*name == "Active") {
      out = RevocationStatus::active();
      return {};
    }
    if (*name == "Revoked") return fail(invalid_type("unit variant", "struct variant"));
    return fail(unknown_variant(*name, VARIANT_NAMES));
  }
  if (*kind != jsonio::Kind::Object) return fail(json_type_error(r, "enum RevocationStatus"));
  if (auto s = r.begin_object(); !s) return fail(s.error());
  auto key = r.next_key();
  if (!key) return fail(key.error());
  if (!*key) return fail(invalid_length(0, "map with a single key"));
  if (**key == "Active") {
    if (auto s = r.read_null(); !s) return fail(invalid_type("a value", "unit variant"));
    out = RevocationStatus::active();
  } else if (**key == "Revoked") {
    Revoked body;
    if (auto s = read_body_json(r, body); !s) return s;
    out.revoked = std::move(body);
  } else {
    return fail(unknown_variant(**key, VARIANT_NAMES));
  }
  auto more = r.next_key();
  if (!more) return fail(more.error());
  if (*more) return fail(invalid_length(2, "map with a single key"));
  return {};
}

Json Codec<RevocationStatus>::to_json(const RevocationStatus& v) {
  if (!v.revoked) return Json("Active");
  Json body = Json::object();
  body["revoked_at"] = v.revoked->revoked_at;
  body["reason"] = v.revoked->reason;
  body["revoked_by"] = v.revoked->revoked_by;
  Json j = Json::object();
  j["Revoked"] = std::move(body);
  return j;
}

}  // namespace record
