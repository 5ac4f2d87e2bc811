#include "msgpack/value.h"

#include "msgpack/writer.h"

namespace msgpack {

void write_value(Writer& w, const Value& v) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, Nil>) {
          w.nil();
        } else if constexpr (std::is_same_v<T, bool>) {
          w.boolean(x);
        } else if constexpr (std::is_same_v<T, std::uint64_t>) {
          w.uint(x);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          w.sint(x);
        } else if constexpr (std::is_same_v<T, float>) {
          w.f32(x);
        } else if constexpr (std::is_same_v<T, double>) {
          w.f64(x);
        } else if constexpr (std::is_same_v<T, std::string>) {
          w.str(x);
        } else if constexpr (std::is_same_v<T, util::Bytes>) {
          w.bin(x);
        } else if constexpr (std::is_same_v<T, Array>) {
          w.array_header(x.size());
          for (const auto& e : x) write_value(w, e);
        } else if constexpr (std::is_same_v<T, Map>) {
          w.map_header(x.size());
          for (const auto& [k, e] : x) {
            write_value(w, k);
            write_value(w, e);
          }
        } else {
          w.ext(x.type, x.data);
        }
      },
      v.v);
}

}  // namespace msgpack
