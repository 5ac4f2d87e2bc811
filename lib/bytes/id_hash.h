#pragma once
// The hash of 32-byte ids for hash tables whose keys an outsider chooses
// (routing ids, blob ids, proposal ids...). It is keyed: SipHash-2-4 under a
// key drawn once per process from the system's random source, so nobody can
// compute in advance which ids land in one bucket and slow a table down to a
// list. Use it for every unordered container keyed by such an id.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "bytes/bytes.h"

namespace util {

// SipHash-2-4 of the bytes under the process-wide random key.
std::uint64_t seeded_hash(ByteView bytes) noexcept;

struct SeededId32Hash {
  std::size_t operator()(const std::array<std::uint8_t, 32>& id) const noexcept {
    return static_cast<std::size_t>(seeded_hash(ByteView(id.data(), id.size())));
  }
};

// The same keyed hash over text keys an outsider picks (peer addresses: an
// IPv6 host chooses among 2^64 of its own).
struct SeededStringHash {
  std::size_t operator()(std::string_view text) const noexcept {
    return static_cast<std::size_t>(seeded_hash(as_bytes(text)));
  }
};

}  // namespace util
