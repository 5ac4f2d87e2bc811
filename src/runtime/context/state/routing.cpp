#include "runtime/context/state/routing.h"

namespace qor::runtime::context::state {

namespace {
// The member's own pseudonym is written as a bin; read as any 32-byte array.
struct LocalPseudonymCodec {
  using T = RoutingPseudonym;
  static void write(msgpack::Writer& w, const T& v, const record::WriteOptions&) { w.bin(v); }
  static record::Status read(msgpack::Reader& r, T& out) { return record::Codec<T>::read(r, out); }
  static record::Json to_json(const T& v) { return record::Codec<T>::to_json(v); }
  static record::Status read_json(jsonio::Reader& r, T& out) { return record::Codec<T>::read_json(r, out); }
};

struct RoutingNames {
  static constexpr std::string_view name = "ContextRouting";
  static constexpr std::string_view tag = "kind";
  static constexpr std::array<std::string_view, 2> names{"Pseudonymous", "Broadcast"};
};
using RoutingCodec = record::TaggedCodec<ContextRouting, RoutingNames>;
}  // namespace

constexpr auto routing::Pseudonymous::fields() {
  return std::tuple{record::field("local_pseudonym", &Pseudonymous::local_pseudonym, LocalPseudonymCodec{}),
                    record::field("pseudonym_registry", &Pseudonymous::pseudonym_registry)};
}

}  // namespace qor::runtime::context::state

namespace record {

using qor::runtime::context::state::ContextRouting;
using qor::runtime::context::state::RoutingCodec;

void Codec<ContextRouting>::write(msgpack::Writer& w, const ContextRouting& v, const WriteOptions& o) {
  RoutingCodec::write(w, v, o);
}
Status Codec<ContextRouting>::read(msgpack::Reader& r, ContextRouting& out) { return RoutingCodec::read(r, out); }
Json Codec<ContextRouting>::to_json(const ContextRouting& v) { return RoutingCodec::to_json(v); }
Status Codec<ContextRouting>::read_json(jsonio::Reader& r, ContextRouting& out) {
  return RoutingCodec::read_json(r, out);
}

}  // namespace record
