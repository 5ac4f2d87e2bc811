#include "protocol/envelope/wire.h"

#include "msgpack/utf8.h"

namespace qor::protocol::envelope::wire {

record::Status read_key(msgpack::Reader& r, std::string& text, bool& was_str) {
  auto fam = r.peek_family();
  if (!fam) return record::fail(fam.error());
  if (*fam == msgpack::Family::Str) {
    auto s = r.read_str_bytes();
    if (!s) return record::fail(s.error());
    text.assign(s->begin(), s->end());
    was_str = true;
    return {};
  }
  if (*fam == msgpack::Family::Bin) {
    auto b = r.read_bin();
    if (!b) return record::fail(b.error());
    text.assign(b->begin(), b->end());
    was_str = false;
    return {};
  }
  return record::fail(record::type_error_here(r, "field identifier"));
}

namespace {
bool has_ext(const msgpack::Value& v) {
  if (v.is<msgpack::Ext>()) return true;
  if (v.is<msgpack::Array>())
    for (const auto& e : v.as<msgpack::Array>())
      if (has_ext(e)) return true;
  if (v.is<msgpack::Map>())
    for (const auto& [k, e] : v.as<msgpack::Map>())
      if (has_ext(k) || has_ext(e)) return true;
  return false;
}
}  // namespace

record::Status read_extension_value(msgpack::Reader& r, msgpack::Value& out) {
  auto v = r.read_value();
  if (!v) return record::fail(v.error());
  if (has_ext(*v)) return record::fail(record::custom("extension types are not accepted in unknown fields"));
  out = std::move(*v);
  return {};
}

record::Status put_extension(inner::Extensions& ext, std::string key, msgpack::Value value) {
  if (!msgpack::is_utf8(key))
    return record::fail(record::invalid_type("byte array", "a string key"));
  for (auto& [k, v] : ext)
    if (k == key) {
      v = std::move(value);
      return {};
    }
  ext.emplace_back(std::move(key), std::move(value));
  return {};
}

void write_extensions(msgpack::Writer& w, const inner::Extensions& ext) {
  for (const auto& [k, v] : ext) {
    w.str(k);
    msgpack::write_value(w, v);
  }
}

}  // namespace qor::protocol::envelope::wire
