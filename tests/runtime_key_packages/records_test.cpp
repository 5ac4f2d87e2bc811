// The stored forms of the key-package store: exact bytes, both readable
// shapes, and the keys.
#include <gtest/gtest.h>

#include "bytes/hex.h"
#include "runtime/key_packages/records.h"

namespace qor::runtime::key_packages {
namespace {

std::string hex(const util::Bytes& b) { return util::hex_encode(b); }
std::string hex_of(std::string_view s) { return util::hex_encode(util::Bytes(s.begin(), s.end())); }
util::Bytes unhex(std::string_view h) { return *util::hex_decode(h); }

const std::string REF(64, 'a');
util::Bytes plain(const util::SecretBytes& s) { return util::Bytes(s.view().begin(), s.view().end()); }

TEST(KeyPackageRecords, ExactBytes) {
  struct Case {
    std::string name;
    util::Bytes encoded;
    std::string expected_hex;
  };
  const Case cases[] = {
      {"key package, high bytes take two bytes, empty signer state is an empty array",
       plain(*encode_key_package(util::Bytes{0x01, 0x80, 0xff}, util::Bytes{})),
       "82" "ac" + hex_of("public_bytes") + "93" "01" "cc80" "ccff" "ac" + hex_of("signer_state") + "90"},
      {"reservation with a small time", *encode_reservation({REF, 5}),
       "82" "a6" + hex_of("kp_ref") + "d940" + hex_of(REF) + "ae" + hex_of("reserved_at_ms") + "05"},
      {"reservation with a real time is a uint 64", *encode_reservation({REF, 1'700'000'000'000}),
       "82" "a6" + hex_of("kp_ref") + "d940" + hex_of(REF) + "ae" + hex_of("reserved_at_ms") + "cf0000018bcfe56800"},
      {"reservation-id list of two", *encode_string_list({std::string(36, 'b'), std::string(36, 'c')}),
       "92" "d924" + hex_of(std::string(36, 'b')) + "d924" + hex_of(std::string(36, 'c'))},
      {"empty list", *encode_string_list({}), "90"},
  };
  for (const auto& c : cases) EXPECT_EQ(hex(c.encoded), c.expected_hex) << c.name;

  auto index = encode_string_list(std::vector<std::string>(10, REF));
  ASSERT_TRUE(index);
  EXPECT_EQ(index->size(), 1u + 10 * 66);
  EXPECT_EQ((*index)[0], 0x9a);
}

TEST(KeyPackageRecords, ReadingAcceptsBothShapesAndNamesWhatIsWrong) {
  struct Case {
    std::string name;
    std::string hex_input;
    std::string error;  // empty: reads as public_bytes [1] and signer_state [2]
  };
  const std::string pb = "ac" + hex_of("public_bytes");
  const std::string ss = "ac" + hex_of("signer_state");
  const Case cases[] = {
      {"map", "82" + pb + "9101" + ss + "9102", ""},
      {"array", "92" "9101" "9102", ""},
      {"map with an extra key", "83" + pb + "9101" "a1" + hex_of("x") + "c0" + ss + "9102", ""},
      {"missing signer_state", "81" + pb + "9101", "missing field `signer_state`"},
      {"duplicate field", "83" + pb + "9101" + pb + "9101" + ss + "9102", "duplicate field `public_bytes`"},
      {"short array", "91" "9101", "invalid length 1, expected struct PersistedKeyPackage with 2 elements"},
  };
  for (const auto& c : cases) {
    auto r = decode_key_package(unhex(c.hex_input));
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().message;
      EXPECT_EQ(r->public_bytes, util::Bytes{1}) << c.name;
      EXPECT_EQ(r->signer_state, util::Bytes{2}) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message, c.error) << c.name;
    }
  }
  auto short_res = decode_reservation(unhex("91d940" + hex_of(REF)));
  ASSERT_FALSE(short_res);
  EXPECT_EQ(short_res.error().message, "invalid length 1, expected struct PersistedReservation with 2 elements");
  EXPECT_FALSE(decode_string_list(unhex("a3616263")));  // a string, not an array
  EXPECT_FALSE(decode_string_list(unhex("9101")));      // an array of integers
}

TEST(KeyPackageRecords, KeysAreJoinedVerbatim) {
  const std::string id = "did:dht:zAbC";
  EXPECT_EQ(kp_record_key(id, REF), "qor-kp/did:dht:zAbC/" + REF);
  EXPECT_EQ(reservation_key(id, "r"), "qor-kp-reservation/did:dht:zAbC/r");
  EXPECT_EQ(consumed_key(id, "r"), "qor-kp-consumed/did:dht:zAbC/r");
  EXPECT_EQ(index_key(id), "qor-kp-index/did:dht:zAbC");
  EXPECT_EQ(reservation_ids_key(id), "qor-kp-reservation-ids/did:dht:zAbC");
  EXPECT_NE(kp_record_key(id, std::string(64, 'A')), kp_record_key(id, REF));
}

TEST(KeyPackageRecords, ReferencesAndReservationIds) {
  EXPECT_EQ(kp_ref_of(util::Bytes{}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  const auto a = new_reservation_id();
  const auto b = new_reservation_id();
  EXPECT_NE(a, b);
  ASSERT_EQ(a.size(), 36u);
  for (std::size_t i : {8u, 13u, 18u, 23u}) EXPECT_EQ(a[i], '-');
  EXPECT_EQ(a[14], '4');                                   // version 4
  EXPECT_NE(std::string("89ab").find(a[19]), std::string::npos);  // RFC 4122 variant
  for (char c : a) EXPECT_TRUE(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << a;
}

}  // namespace
}  // namespace qor::runtime::key_packages
