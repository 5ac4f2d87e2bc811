#pragma once
// A 64-bit float field whose JSON form is null when the value is NaN or an
// infinity (JSON has no such numbers, and canonical JSON refuses them), so
// such a policy can still be written and hashed; reading null back fails for
// a plain float and reads as absent for an optional one. MessagePack is
// unchanged: always float 64, every value kept.
#include <cmath>
#include <optional>

#include "record/record.h"

namespace qor::protocol::trust::sybil {

template <class T>
struct NullIfNonFiniteCodec;

template <>
struct NullIfNonFiniteCodec<double> {
  static void write(msgpack::Writer& w, const double& v, const record::WriteOptions& o) {
    record::Codec<double>::write(w, v, o);
  }
  static record::Status read(msgpack::Reader& r, double& out) { return record::Codec<double>::read(r, out); }
  static record::Json to_json(const double& v) {
    return std::isfinite(v) ? record::Json(v) : record::Json(nullptr);
  }
  static record::Status read_json(jsonio::Reader& r, double& out) { return record::Codec<double>::read_json(r, out); }
};

template <>
struct NullIfNonFiniteCodec<std::optional<double>> {
  using C = record::Codec<std::optional<double>>;
  static void write(msgpack::Writer& w, const std::optional<double>& v, const record::WriteOptions& o) {
    C::write(w, v, o);
  }
  static record::Status read(msgpack::Reader& r, std::optional<double>& out) { return C::read(r, out); }
  static record::Json to_json(const std::optional<double>& v) {
    return v && std::isfinite(*v) ? record::Json(*v) : record::Json(nullptr);
  }
  static record::Status read_json(jsonio::Reader& r, std::optional<double>& out) { return C::read_json(r, out); }
};

inline constexpr NullIfNonFiniteCodec<double> REAL{};
inline constexpr NullIfNonFiniteCodec<std::optional<double>> OPTIONAL_REAL{};

}  // namespace qor::protocol::trust::sybil
