#include "runtime/context/state/routing.h"

#include <string>
#include <type_traits>

#include "msgpack/describe.h"

namespace record {

namespace {

using qor::runtime::context::state::ContextRouting;
namespace routing = qor::runtime::context::state::routing;

constexpr std::array<std::string_view, 2> VARIANTS{"Pseudonymous", "Broadcast"};
constexpr std::string_view PSEUDONYMOUS_LEN = "struct variant ContextRouting::Pseudonymous with 2 elements";

// The variant named by the value at the cursor: 0 Pseudonymous, 1 Broadcast.
Result<std::size_t> read_kind(msgpack::Reader& r) {
  auto id = read_identifier(r, "variant identifier", true);
  if (!id) return fail(id.error());
  if (id->index) {
    if (*id->index < VARIANTS.size()) return static_cast<std::size_t>(*id->index);
    return fail(invalid_value(msgpack::describe_unsigned(*id->index), "variant index 0 <= i < 2"));
  }
  for (std::size_t i = 0; i < VARIANTS.size(); ++i) {
    if (VARIANTS[i] == id->name) return i;
  }
  return fail(unknown_variant(id->name, VARIANTS));
}

// A map key's name, or empty for a key that is no name (an index is no field here).
Result<std::string> read_key_name(msgpack::Reader& r) {
  auto id = read_identifier(r, "field identifier", false);
  if (!id) return fail(id.error());
  if (id->index) return std::string();
  return std::string(id->name);
}

}  // namespace

void Codec<ContextRouting>::write(msgpack::Writer& w, const ContextRouting& v, const WriteOptions& o) {
  const auto* p = std::get_if<routing::Pseudonymous>(&v);
  if (o.form == Form::Named) {
    w.map_header(p ? 3 : 1);
    w.str("kind");
    w.str(p ? VARIANTS[0] : VARIANTS[1]);
    if (p) {
      w.str("local_pseudonym");
      w.bin(p->local_pseudonym);
      w.str("pseudonym_registry");
      Codec<decltype(p->pseudonym_registry)>::write(w, p->pseudonym_registry, o);
    }
    return;
  }
  w.array_header(p ? 3 : 1);
  w.str(p ? VARIANTS[0] : VARIANTS[1]);
  if (p) {
    w.bin(p->local_pseudonym);
    Codec<decltype(p->pseudonym_registry)>::write(w, p->pseudonym_registry, o);
  }
}

Status Codec<ContextRouting>::read(msgpack::Reader& r, ContextRouting& out) {
  auto fam = r.peek_family();
  if (!fam) return fail(fam.error());
  if (*fam == msgpack::Family::Map) {
    // First pass, on a copy of the cursor: find the kind wherever it stands.
    msgpack::Reader scan = r;
    auto n = scan.enter_map();
    if (!n) return fail(n.error());
    std::optional<std::size_t> kind;
    for (std::uint32_t e = 0; e < *n; ++e) {
      auto key = read_key_name(scan);
      if (!key) return fail(key.error());
      if (*key == "kind") {
        if (kind) return fail(duplicate_field("kind"));
        auto k = read_kind(scan);
        if (!k) return fail(k.error());
        kind = *k;
      } else if (auto s = scan.skip(); !s) {
        return fail(s.error());
      }
    }
    if (!kind) return fail(missing_field("kind"));
    // Second pass: the variant's fields.
    (void)r.enter_map();
    routing::Pseudonymous p;
    bool have_local = false, have_registry = false;
    for (std::uint32_t e = 0; e < *n; ++e) {
      auto key = read_key_name(r);
      if (!key) return fail(key.error());
      if (*kind == 0 && *key == "local_pseudonym") {
        if (have_local) return fail(duplicate_field("local_pseudonym"));
        have_local = true;
        if (auto s = Codec<decltype(p.local_pseudonym)>::read(r, p.local_pseudonym); !s) return s;
      } else if (*kind == 0 && *key == "pseudonym_registry") {
        if (have_registry) return fail(duplicate_field("pseudonym_registry"));
        have_registry = true;
        if (auto s = Codec<decltype(p.pseudonym_registry)>::read(r, p.pseudonym_registry); !s) return s;
      } else if (auto s = r.skip(); !s) {
        return fail(s.error());
      }
    }
    r.leave();
    if (*kind == 1) {
      out = routing::Broadcast{};
      return {};
    }
    if (!have_local) return fail(missing_field("local_pseudonym"));
    if (!have_registry) return fail(missing_field("pseudonym_registry"));
    out = std::move(p);
    return {};
  }
  if (*fam == msgpack::Family::Array) {
    auto n = r.enter_array();
    if (!n) return fail(n.error());
    if (*n == 0) return fail(missing_field("kind"));
    auto kind = read_kind(r);
    if (!kind) return fail(kind.error());
    if (*kind == 1) {
      if (*n != 1) return fail(invalid_length(*n - 1, "unit variant ContextRouting::Broadcast"));
      r.leave();
      out = routing::Broadcast{};
      return {};
    }
    if (*n != 3) return fail(invalid_length(*n - 1, PSEUDONYMOUS_LEN));
    routing::Pseudonymous p;
    if (auto s = Codec<decltype(p.local_pseudonym)>::read(r, p.local_pseudonym); !s) return s;
    if (auto s = Codec<decltype(p.pseudonym_registry)>::read(r, p.pseudonym_registry); !s) return s;
    r.leave();
    out = std::move(p);
    return {};
  }
  return fail(type_error_here(r, "internally tagged enum ContextRouting"));
}

Json Codec<ContextRouting>::to_json(const ContextRouting& v) {
  Json j = Json::object();
  if (const auto* p = std::get_if<routing::Pseudonymous>(&v)) {
    j["kind"] = std::string(VARIANTS[0]);
    j["local_pseudonym"] = Codec<decltype(p->local_pseudonym)>::to_json(p->local_pseudonym);
    j["pseudonym_registry"] = Codec<decltype(p->pseudonym_registry)>::to_json(p->pseudonym_registry);
  } else {
    j["kind"] = std::string(VARIANTS[1]);
  }
  return j;
}

Status Codec<ContextRouting>::read_json(jsonio::Reader& r, ContextRouting& out) {
  // The object is taken whole, since "kind" may stand after the fields.
  auto kind = r.peek();
  if (!kind) return fail(kind.error());
  if (*kind != jsonio::Kind::Object) return fail(json_type_error(r, "internally tagged enum ContextRouting"));
  auto value = r.read_value(true);
  if (!value) return fail(value.error());
  auto tag = value->find("kind");
  if (tag == value->end()) return fail(missing_field("kind"));
  if (!tag->is_string()) return fail(custom("invalid type: expected variant identifier for `kind`"));
  const auto name = tag->get<std::string>();
  if (name == VARIANTS[1]) {
    out = routing::Broadcast{};
    return {};
  }
  if (name != VARIANTS[0]) return fail(unknown_variant(name, VARIANTS));
  routing::Pseudonymous p;
  // Each field read by its own codec from its JSON text.
  auto field = [&](std::string_view key, auto& target) -> Status {
    auto it = value->find(std::string(key));
    if (it == value->end()) return fail(missing_field(key));
    const std::string text = it->dump();
    jsonio::Reader sub(text);
    return Codec<std::decay_t<decltype(target)>>::read_json(sub, target);
  };
  if (auto st = field("local_pseudonym", p.local_pseudonym); !st) return st;
  if (auto st = field("pseudonym_registry", p.pseudonym_registry); !st) return st;
  out = std::move(p);
  return {};
}

}  // namespace record
