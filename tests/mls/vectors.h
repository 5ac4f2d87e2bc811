#pragma once
// Reads the published MLS test vectors in place.
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bytes/hex.h"
#include "mls/common.h"

namespace mls_test {

inline nlohmann::json load_vectors(const std::string& name) {
  std::ifstream in(std::string(QOR_TEST_VECTORS) + "/mls/" + name);
  EXPECT_TRUE(in.good()) << name;
  return nlohmann::json::parse(in);
}

inline util::Bytes hex(const nlohmann::json& v) {
  if (v.is_null()) return {};
  auto b = util::hex_decode(v.get<std::string>());
  EXPECT_TRUE(b.has_value());
  return b ? *b : util::Bytes{};
}

inline std::string hexs(util::ByteView b) { return util::hex_encode(b); }

// Cipher suite 1 cases only.
template <class F>
int for_suite1(const nlohmann::json& cases, F&& f) {
  int n = 0;
  for (const auto& c : cases) {
    if (c.contains("cipher_suite") && c["cipher_suite"].get<int>() != 1) continue;
    f(c);
    ++n;
  }
  return n;
}

}  // namespace mls_test
