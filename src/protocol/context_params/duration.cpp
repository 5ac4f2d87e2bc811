#include "protocol/context_params/duration.h"

#include "protocol/consequence/consequence.h"

// The look-back window of consequence rules has the same strict form; its
// codec is the one both use.
namespace record {

using qor::protocol::trust::consequence::Window;
using ParamsDuration = qor::protocol::context::params::Duration;

void Codec<ParamsDuration>::write(msgpack::Writer& w, const ParamsDuration& v, const WriteOptions& o) {
  Codec<Window>::write(w, Window{v.secs, v.nanos}, o);
}

Status Codec<ParamsDuration>::read(msgpack::Reader& r, ParamsDuration& out) {
  Window window;
  if (auto s = Codec<Window>::read(r, window); !s) return s;
  out = ParamsDuration{window.secs, window.nanos};
  return {};
}

Json Codec<ParamsDuration>::to_json(const ParamsDuration& v) { return Codec<Window>::to_json(Window{v.secs, v.nanos}); }

Status Codec<ParamsDuration>::read_json(jsonio::Reader& r, ParamsDuration& out) {
  Window window;
  if (auto s = Codec<Window>::read_json(r, window); !s) return s;
  out = ParamsDuration{window.secs, window.nanos};
  return {};
}

}  // namespace record
