#pragma once
// Helpers shared by the fuzz targets, their replay runner and the seed writer.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <sodium.h>

#include "bytes/bytes.h"

namespace fuzzing {

// Stops the run with a message; a broken property is a finding like a crash.
[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "fuzz property broken: %s\n", what);
  std::abort();
}
inline void check(bool ok, const char* what) {
  if (!ok) fail(what);
}

// A deterministic random source for libsodium (and so for every primitive
// here): groups, keys and signatures made after `use_fixed_random()` are the
// same in every process, so seeds written by one program still match the
// fixtures another one builds. Never use outside fuzzing.
namespace fixed_random_detail {
inline std::uint64_t counter = 0;
inline void buf(void* const out, const size_t size) {
  unsigned char seed[randombytes_SEEDBYTES];
  std::memset(seed, 0x42, sizeof seed);
  std::memcpy(seed, &counter, sizeof counter);
  ++counter;
  randombytes_buf_deterministic(out, size, seed);
}
inline std::uint32_t random() {
  std::uint32_t v;
  buf(&v, sizeof v);
  return v;
}
inline std::uint32_t uniform(const std::uint32_t upper) { return upper < 2 ? 0 : random() % upper; }
inline const char* name() { return "fuzz-fixed"; }
inline void stir() {}
inline int close() { return 0; }
inline randombytes_implementation impl = {name, random, stir, uniform, buf, close};
}  // namespace fixed_random_detail

// Installs the fixed source and restarts its stream.
inline void use_fixed_random() {
  randombytes_set_implementation(&fixed_random_detail::impl);
  fixed_random_detail::counter = 0;
  if (sodium_init() < 0) std::abort();
}

// Cuts an input into pieces: a one-byte length then that many bytes, the last
// piece taking whatever is left.
class Cutter {
 public:
  Cutter(const std::uint8_t* data, std::size_t size) : in_(data, size) {}
  explicit Cutter(util::ByteView in) : in_(in) {}
  std::uint8_t byte() {
    if (in_.empty()) return 0;
    auto b = in_[0];
    in_ = in_.subspan(1);
    return b;
  }
  util::ByteView take(std::size_t n) {
    n = std::min(n, in_.size());
    auto v = in_.first(n);
    in_ = in_.subspan(n);
    return v;
  }
  util::ByteView piece() { return take(byte()); }
  util::ByteView rest() {
    auto v = in_;
    in_ = {};
    return v;
  }
  bool empty() const { return in_.empty(); }

 private:
  util::ByteView in_;
};

inline std::string_view as_text(util::ByteView v) {
  return {reinterpret_cast<const char*>(v.data()), v.size()};
}

}  // namespace fuzzing
