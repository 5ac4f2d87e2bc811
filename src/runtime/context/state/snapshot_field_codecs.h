#pragma once
// The members of compiled_apart, included only by the sources that
// instantiate them (snapshot_fields_*.cpp), one group of fields each.
#include "runtime/context/state/snapshot.h"

namespace qor::runtime::context::state {

template <class M, class C>
void compiled_apart<M, C>::write(msgpack::Writer& w, const M& v, const record::WriteOptions& o) {
  C::write(w, v, o);
}

template <class M, class C>
record::Status compiled_apart<M, C>::read(msgpack::Reader& r, M& out) {
  return C::read(r, out);
}

template <class M, class C>
record::Json compiled_apart<M, C>::to_json(const M& v) {
  return C::to_json(v);
}

template <class M, class C>
record::Status compiled_apart<M, C>::read_json(jsonio::Reader& r, M& out) {
  return C::read_json(r, out);
}

}  // namespace qor::runtime::context::state
