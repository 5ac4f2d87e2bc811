#include "protocol/outlets/schema/json_value_codec.h"

namespace qor::protocol::context::outlets {
namespace {

constexpr std::string_view EXPECTING = "any valid JSON value";

record::Error refused_here(const msgpack::Reader& r, std::string_view expected) {
  return record::type_error_here(r, expected);
}

}  // namespace

void JsonValueCodec::write(msgpack::Writer& w, const nlohmann::json& v, const record::WriteOptions& o) {
  switch (v.type()) {
    case nlohmann::json::value_t::boolean: w.boolean(v.get<bool>()); return;
    case nlohmann::json::value_t::number_unsigned: w.uint(v.get<std::uint64_t>()); return;
    case nlohmann::json::value_t::number_integer: w.sint(v.get<std::int64_t>()); return;
    case nlohmann::json::value_t::number_float: w.f64(v.get<double>()); return;
    case nlohmann::json::value_t::string: w.str(v.get_ref<const std::string&>()); return;
    case nlohmann::json::value_t::array:
      w.array_header(v.size());
      for (const auto& e : v) write(w, e, o);
      return;
    case nlohmann::json::value_t::object:
      // The object keeps its keys in ascending byte order.
      w.map_header(v.size());
      for (auto it = v.begin(); it != v.end(); ++it) {
        w.str(it.key());
        write(w, *it, o);
      }
      return;
    default: w.nil(); return;
  }
}

record::Status JsonValueCodec::read(msgpack::Reader& r, nlohmann::json& out) {
  auto family = r.peek_family();
  if (!family) return record::fail(family.error());
  switch (*family) {
    case msgpack::Family::Nil:
      (void)r.read_nil();
      out = nullptr;
      return {};
    case msgpack::Family::Bool: {
      auto b = r.read_bool();
      if (!b) return record::fail(b.error());
      out = *b;
      return {};
    }
    case msgpack::Family::UInt:
    case msgpack::Family::SInt: {
      auto i = r.read_integer();
      if (!i) return record::fail(i.error());
      if (i->negative) {
        out = i->i;
      } else {
        out = i->u;
      }
      return {};
    }
    case msgpack::Family::F32:
    case msgpack::Family::F64: {
      auto f = r.read_float();
      if (!f) return record::fail(f.error());
      out = *f;
      return {};
    }
    case msgpack::Family::Str: {
      auto s = r.read_str();
      if (!s) return record::fail(s.error());
      out = std::string(*s);
      return {};
    }
    case msgpack::Family::Array: {
      auto n = r.enter_array();
      if (!n) return record::fail(n.error());
      out = nlohmann::json::array();
      for (std::uint32_t i = 0; i < *n; ++i) {
        nlohmann::json element;
        if (auto s = read(r, element); !s) return s;
        out.push_back(std::move(element));
      }
      r.leave();
      return {};
    }
    case msgpack::Family::Map: {
      auto n = r.enter_map();
      if (!n) return record::fail(n.error());
      out = nlohmann::json::object();
      for (std::uint32_t i = 0; i < *n; ++i) {
        auto key_family = r.peek_family();
        if (!key_family) return record::fail(key_family.error());
        if (*key_family != msgpack::Family::Str) return record::fail(refused_here(r, "a string key"));
        auto key = r.read_str();
        if (!key) return record::fail(key.error());
        nlohmann::json value;
        if (auto s = read(r, value); !s) return s;
        out[std::string(*key)] = std::move(value);
      }
      r.leave();
      return {};
    }
    default:
      return record::fail(refused_here(r, EXPECTING));
  }
}

record::Json JsonValueCodec::to_json(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::boolean: return record::Json(v.get<bool>());
    case nlohmann::json::value_t::number_unsigned: return record::Json(v.get<std::uint64_t>());
    case nlohmann::json::value_t::number_integer: return record::Json(v.get<std::int64_t>());
    case nlohmann::json::value_t::number_float: return record::Json(v.get<double>());
    case nlohmann::json::value_t::string: return record::Json(v.get<std::string>());
    case nlohmann::json::value_t::array: {
      record::Json out = record::Json::array();
      for (const auto& e : v) out.push_back(to_json(e));
      return out;
    }
    case nlohmann::json::value_t::object: {
      record::Json out = record::Json::object();
      for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = to_json(*it);
      return out;
    }
    default: return record::Json(nullptr);
  }
}

void OptionalJsonValueCodec::write(msgpack::Writer& w, const std::optional<nlohmann::json>& v,
                                   const record::WriteOptions& o) {
  if (v) {
    JsonValueCodec::write(w, *v, o);
  } else {
    w.nil();
  }
}

record::Status OptionalJsonValueCodec::read(msgpack::Reader& r, std::optional<nlohmann::json>& out) {
  auto m = r.peek();
  if (!m) return record::fail(m.error());
  if (*m == msgpack::marker::NIL) {
    (void)r.read_nil();
    out.reset();
    return {};
  }
  nlohmann::json value;
  if (auto s = JsonValueCodec::read(r, value); !s) return s;
  out = std::move(value);
  return {};
}

record::Json OptionalJsonValueCodec::to_json(const std::optional<nlohmann::json>& v) {
  return v ? JsonValueCodec::to_json(*v) : record::Json(nullptr);
}

record::Status JsonValueCodec::read_json(jsonio::Reader& r, nlohmann::json& out) {
  auto value = r.read_value();
  if (!value) return record::fail(value.error());
  out = std::move(*value);
  return {};
}

record::Status OptionalJsonValueCodec::read_json(jsonio::Reader& r, std::optional<nlohmann::json>& out) {
  auto kind = r.peek();
  if (!kind) return record::fail(kind.error());
  if (*kind == jsonio::Kind::Null) {
    if (auto s = r.read_null(); !s) return record::fail(s.error());
    out.reset();
    return {};
  }
  nlohmann::json value;
  if (auto s = JsonValueCodec::read_json(r, value); !s) return s;
  out = std::move(value);
  return {};
}

}  // namespace qor::protocol::context::outlets
