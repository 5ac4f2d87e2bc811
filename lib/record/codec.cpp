#include "record/codec.h"

namespace record {

using msgpack::Family;

Error type_error_here(const msgpack::Reader& r, std::string_view expected) {
  auto d = r.describe_next();
  if (!d) return d.error();
  return invalid_type(*d, expected);
}

Result<Identifier> read_identifier(msgpack::Reader& r, std::string_view expected, bool str_must_be_utf8) {
  auto m = r.peek();
  if (!m) return fail(m.error());
  switch (msgpack::family_of(*m)) {
    case msgpack::Family::Str: {
      auto s = str_must_be_utf8 ? r.read_str() : r.read_str_bytes();
      if (!s) return fail(s.error());
      return Identifier{*s, std::nullopt};
    }
    case msgpack::Family::Bin: {
      auto b = r.read_bin();
      if (!b) return fail(b.error());
      return Identifier{std::string_view(reinterpret_cast<const char*>(b->data()), b->size()), std::nullopt};
    }
    case msgpack::Family::UInt: {
      auto v = r.read_integer();
      if (!v) return fail(v.error());
      return Identifier{{}, v->u};
    }
    default: return fail(type_error_here(r, expected));
  }
}

Error number_error_here(const msgpack::Reader& r, std::string_view expected) {
  auto f = r.peek_family();
  if (!f) return f.error();
  switch (*f) {
    case Family::Nil:
    case Family::Bool:
    case Family::F32:
    case Family::F64: return type_error_here(r, expected);
    default: return msgpack::Reader::wrong_marker(*r.peek());
  }
}

Status Codec<bool>::read(msgpack::Reader& r, bool& out) {
  auto f = r.peek_family();
  if (!f) return fail(f.error());
  if (*f != Family::Bool) return fail(type_error_here(r, "a boolean"));
  out = *r.read_bool();
  return {};
}

Status Codec<double>::read(msgpack::Reader& r, double& out) {
  auto f = r.peek_family();
  if (!f) return fail(f.error());
  if (*f == Family::F32 || *f == Family::F64) {
    auto v = r.read_float();
    if (!v) return fail(v.error());
    out = *v;
    return {};
  }
  if (*f == Family::UInt || *f == Family::SInt) {
    auto v = r.read_integer();
    if (!v) return fail(v.error());
    out = v->negative ? static_cast<double>(v->i) : static_cast<double>(v->u);
    return {};
  }
  return fail(number_error_here(r, "f64"));
}

Status Codec<float>::read(msgpack::Reader& r, float& out) {
  double d = 0;
  auto f = r.peek_family();
  if (!f) return fail(f.error());
  if (*f != Family::F32 && *f != Family::F64 && *f != Family::UInt && *f != Family::SInt) {
    return fail(number_error_here(r, "f32"));
  }
  if (auto s = Codec<double>::read(r, d); !s) return s;
  out = static_cast<float>(d);
  return {};
}

Status Codec<std::string>::read(msgpack::Reader& r, std::string& out) {
  auto f = r.peek_family();
  if (!f) return fail(f.error());
  if (*f == Family::Str) {
    auto s = r.read_str();
    if (!s) return fail(s.error());
    out.assign(*s);
    return {};
  }
  if (*f == Family::Bin) {
    auto b = r.read_bin();
    if (!b) return fail(b.error());
    std::string_view text(reinterpret_cast<const char*>(b->data()), b->size());
    if (!util::is_utf8(text)) return fail(invalid_value("byte array", "a string"));
    out.assign(text);
    return {};
  }
  return fail(type_error_here(r, "a string"));
}

Status Codec<msgpack::Value>::read(msgpack::Reader& r, msgpack::Value& out) {
  auto v = r.read_value();
  if (!v) return fail(v.error());
  out = std::move(*v);
  return {};
}

Json Codec<msgpack::Value>::to_json(const msgpack::Value& v) {
  return std::visit(
      [](const auto& x) -> Json {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, msgpack::Nil>) {
          return Json(nullptr);
        } else if constexpr (std::is_same_v<T, float>) {
          return Json(static_cast<double>(x));
        } else if constexpr (std::is_same_v<T, util::Bytes>) {
          Json j = Json::array();
          for (auto b : x) j.push_back(b);
          return j;
        } else if constexpr (std::is_same_v<T, msgpack::Array>) {
          Json j = Json::array();
          for (const auto& e : x) j.push_back(Codec<msgpack::Value>::to_json(e));
          return j;
        } else if constexpr (std::is_same_v<T, msgpack::Map>) {
          Json j = Json::object();
          for (const auto& [k, e] : x) {
            std::string key;
            if (k.template is<std::string>()) {
              key = k.template as<std::string>();
            } else if (k.template is<std::uint64_t>()) {
              key = std::to_string(k.template as<std::uint64_t>());
            } else if (k.template is<std::int64_t>()) {
              key = std::to_string(k.template as<std::int64_t>());
            } else {
              throw WriteError("key must be a string");
            }
            j[key] = Codec<msgpack::Value>::to_json(e);
          }
          return j;
        } else if constexpr (std::is_same_v<T, msgpack::Ext>) {
          Json j = Json::array();
          j.push_back(x.type);
          Json d = Json::array();
          for (auto b : x.data) d.push_back(b);
          j.push_back(std::move(d));
          return j;
        } else {
          return Json(x);
        }
      },
      v.v);
}

}  // namespace record

namespace record {

Error json_type_error(jsonio::Reader& r, std::string_view expected) {
  auto d = r.describe_and_consume();
  if (!d) return d.error();
  return invalid_type(*d, expected);
}

Status Codec<bool>::read_json(jsonio::Reader& r, bool& out) {
  auto k = r.peek();
  if (!k) return fail(k.error());
  if (*k != jsonio::Kind::Bool) return fail(json_type_error(r, "a boolean"));
  auto v = r.read_bool();
  if (!v) return fail(v.error());
  out = *v;
  return {};
}

Status Codec<double>::read_json(jsonio::Reader& r, double& out) {
  auto k = r.peek();
  if (!k) return fail(k.error());
  if (*k != jsonio::Kind::Number) return fail(json_type_error(r, "f64"));
  auto v = r.read_number();
  if (!v) return fail(v.error());
  out = v->as_double();
  return {};
}

Status Codec<float>::read_json(jsonio::Reader& r, float& out) {
  auto k = r.peek();
  if (!k) return fail(k.error());
  if (*k != jsonio::Kind::Number) return fail(json_type_error(r, "f32"));
  auto v = r.read_number();
  if (!v) return fail(v.error());
  out = static_cast<float>(v->as_double());
  return {};
}

Status Codec<std::string>::read_json(jsonio::Reader& r, std::string& out) {
  auto k = r.peek();
  if (!k) return fail(k.error());
  if (*k != jsonio::Kind::String) return fail(json_type_error(r, "a string"));
  auto v = r.read_string();
  if (!v) return fail(v.error());
  out = std::move(*v);
  return {};
}

Status Codec<msgpack::Value>::read_json(jsonio::Reader& r, msgpack::Value& out) {
  auto v = r.read_ordered_value();
  if (!v) return fail(v.error());
  struct Convert {
    static msgpack::Value run(const nlohmann::ordered_json& j) {
      switch (j.type()) {
        case nlohmann::json::value_t::boolean: return msgpack::Value(j.get<bool>());
        case nlohmann::json::value_t::number_unsigned: return msgpack::Value(j.get<std::uint64_t>());
        case nlohmann::json::value_t::number_integer: {
          auto i = j.get<std::int64_t>();
          return i < 0 ? msgpack::Value(i) : msgpack::Value(static_cast<std::uint64_t>(i));
        }
        case nlohmann::json::value_t::number_float: return msgpack::Value(j.get<double>());
        case nlohmann::json::value_t::string: return msgpack::Value(j.get<std::string>());
        case nlohmann::json::value_t::array: {
          msgpack::Array a;
          for (const auto& e : j) a.push_back(run(e));
          return msgpack::Value(std::move(a));
        }
        case nlohmann::json::value_t::object: {
          msgpack::Map m;
          for (auto it = j.begin(); it != j.end(); ++it) m.emplace_back(msgpack::Value(it.key()), run(it.value()));
          return msgpack::Value(std::move(m));
        }
        default: return msgpack::Value(msgpack::Nil{});
      }
    }
  };
  out = Convert::run(*v);
  return {};
}

}  // namespace record
