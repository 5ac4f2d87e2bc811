#pragma once
// Big-endian length-prefixed layouts shared by associated data, HPKE info
// strings and routing-id inputs.
#include <cstdint>
#include <string_view>

#include "bytes/bytes.h"

namespace qor::protocol::crypto::layout {

inline void put_u32(util::Bytes& out, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void put_u64(util::Bytes& out, std::uint64_t v) {
  for (int i = 7; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void put_raw(util::Bytes& out, util::ByteView b) { out.insert(out.end(), b.begin(), b.end()); }
inline void put_raw(util::Bytes& out, std::string_view s) { put_raw(out, util::as_bytes(s)); }
// u32 length, then the bytes.
inline void put_var(util::Bytes& out, util::ByteView b) {
  put_u32(out, static_cast<std::uint32_t>(b.size()));
  put_raw(out, b);
}
inline void put_var(util::Bytes& out, std::string_view s) { put_var(out, util::as_bytes(s)); }
inline std::uint64_t get_u64(util::ByteView b) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 8; ++i) v = (v << 8) | b[i];
  return v;
}

}  // namespace qor::protocol::crypto::layout
