// Shared by the sources of fuzz_make_seeds (see make_seeds.cpp): where seeds
// go, the helpers that write them, and one function per group of seeds.
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "bytes/hex.h"
#include "did/did.h"
#include "fuzz_record.h"
#include "fuzz_support.h"
#include "key_file_fixture.h"
#include "primitives/primitives.h"

namespace seeds {

namespace fs = std::filesystem;
using util::Bytes;
using util::ByteView;

inline fs::path out_root;

inline void put(const std::string& target, const std::string& name, ByteView bytes) {
  fs::create_directories(out_root / target);
  fuzzing::write_file(out_root / target / ("seed-" + name), bytes);
}
inline void put(const std::string& target, const std::string& name, std::string_view text) {
  put(target, name, ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}
template <class T, class E>
T must(tl::expected<T, E> v) {
  if (!v) {
    std::cerr << "seed encoding failed\n";
    std::exit(1);
  }
  return std::move(*v);
}
inline Bytes with_selector(std::uint8_t s, ByteView b) {
  Bytes out{s};
  out.insert(out.end(), b.begin(), b.end());
  return out;
}
inline std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline const primitives::Ed25519KeyPair& signer_key() {
  static const auto k = *primitives::ed25519_from_seed(Bytes(32, 0x77));
  return k;
}
inline std::array<std::uint8_t, 64> sign64(ByteView digest) {
  auto s = primitives::ed25519_sign(signer_key().secret.view(), digest);
  std::array<std::uint8_t, 64> out{};
  std::copy(s->begin(), s->end(), out.begin());
  return out;
}

inline fuzzing::Sample sample() {
  fuzzing::Sample s;
  s.text = "hello";
  s.kind = fuzzing::Kind::Second;
  s.list = {"a", "b"};
  s.maybe = "m";
  s.choice = fuzzing::Named{{"n"}};
  s.small = -3;
  s.ratio = 0.5;
  s.hash[0] = 1;
  s.blob = {1, 2, 3};
  s.bounded = "bounded";
  s.upstream = "up";
  s.members = {"x", "y"};
  s.grants = {{"g", {"r"}}};
  s.counts = {{"c", 7}};
  return s;
}

// Each writes the seeds of one group of fuzz targets.
void codec_seeds();
void did_seeds();
void envelope_seeds();
void sender_key_seeds();
void hpke_seeds();
void mls_seeds();
void qor_mls_seeds();
void roles_seeds();
void params_seeds();
void capability_token_seeds();
void economy_seeds();
void governance_seeds();
void governance_action_seeds();
void qor_mls_decrypt_seeds();
void trust_seeds();
void relay_seeds();
void stored_value_seeds();
void key_file_seeds();
void event_log_seeds();
void jsonschema_seeds();
void outlet_seeds();
void participation_seeds();
void context_seeds();
void context_params_seeds();

}  // namespace seeds
