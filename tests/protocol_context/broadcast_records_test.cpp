#include "protocol/context/broadcast_records.h"

#include <gtest/gtest.h>

#include "helpers.h"
#include "jcs/jcs.h"

namespace {

using namespace context_test;
using namespace qor::protocol::context::broadcast;

BroadcastKeyBytes key_of(std::uint8_t fill) {
  std::array<std::uint8_t, 32> k;
  k.fill(fill);
  return BroadcastKeyBytes(k);
}

std::string key_hex(std::uint8_t fill) {
  std::string out = "dc0020";
  for (int i = 0; i < 32; ++i) out += fill < 128 ? util::hex_encode(util::Bytes{fill}) : "cc" + util::hex_encode(util::Bytes{fill});
  return out;
}

AuthorStateSnapshot author(std::string did, std::uint8_t fill, std::set<std::string> blocks = {}) {
  return AuthorStateSnapshot{std::move(did), key_of(fill), 3, 7, std::move(blocks)};
}

BroadcastContextSnapshot sample_records() {
  BroadcastContextSnapshot s;
  s.context_id = "ctx";
  s.admission = BroadcastAdmission::Gated;
  s.subscribers["did:s"] = SubscriberRecord{"did:s", 1700, true};
  s.authors["did:a"] = author("did:a", 255, {"did:x", "did:b"});
  s.banned_subscribers = {"did:z", "did:y"};
  return s;
}

TEST(BroadcastRecords, WrittenForms) {
  AuthorStateSnapshot zero{"a", key_of(0), 0, 0, {}};
  EXPECT_EQ(to_hex(zero), "85" + s("author_did") + s("a") + s("broadcast_key") + key_hex(0) + s("epoch") + "00" +
                              s("next_sequence") + "00" + s("block_list") + "90");
  EXPECT_EQ(to_hex(author("a", 255), record::Form::Positional), "95" + s("a") + key_hex(255) + "0307" + "90");
  // keys stay arrays of integers even where byte strings are written as bin
  EXPECT_EQ(util::hex_encode(*record::to_msgpack(zero, {record::Form::Positional, true})).substr(0, 10), "95a161dc00");

  BroadcastContextSnapshot empty{"c", BroadcastAdmission::Open, {}, {}, {}};
  EXPECT_EQ(to_hex(empty), "85" + s("context_id") + s("c") + s("admission") + s("Open") + s("subscribers") + "80" +
                               s("authors") + "80" + s("banned_subscribers") + "90");
  EXPECT_EQ(to_hex(SubscriberRecord{"d", 200, true}, record::Form::Positional), "93" + s("d") + "ccc8c3");
}

TEST(BroadcastRecords, RoundTripAndCanonicalJson) {
  for (auto form : {record::Form::Named, record::Form::Positional}) {
    auto bytes = record::to_msgpack(sample_records(), {form});
    ASSERT_TRUE(bytes);
    EXPECT_EQ(record::from_msgpack<BroadcastContextSnapshot>(*bytes).value(), sample_records());
  }
  auto canon = jcs::to_string(sample_records()).value();
  EXPECT_EQ(canon.rfind(R"({"admission":"Gated","authors":{"did:a":{"author_did":"did:a","block_list":["did:b","did:x"],"broadcast_key":[255,)", 0),
            0u);
  EXPECT_NE(canon.find(R"("banned_subscribers":["did:y","did:z"],"context_id":"ctx","subscribers":{"did:s":{"has_ucan":true,"registered_at":1700,"subscriber_did":"did:s"}}})"),
            std::string::npos);
  AuthorStateSnapshot big = author("a", 1);
  big.epoch = (1ULL << 53) + 1;
  EXPECT_NE(jcs::to_string(big).value().find("\"epoch\":9007199254740992"), std::string::npos);
}

TEST(BroadcastRecords, SnapshotReadForms) {
  std::string four = "94" + s("c") + s("Open") + "80" + "80";
  auto r = mp_read<BroadcastContextSnapshot>(four);
  EXPECT_TRUE(r.banned_subscribers.empty());
  std::string named_no_bans = "85" + s("context_id") + s("c") + s("admission") + "01" + s("subscribers") + "80" +
                              s("authors") + "80" + s("extra") + "c3";
  EXPECT_EQ(mp_read<BroadcastContextSnapshot>(named_no_bans).admission, BroadcastAdmission::Gated);

  for (const std::string& gated : {s("Gated"), b("Gated"), std::string("01"), "81" + s("Gated") + "c0"}) {
    EXPECT_EQ(mp_read<BroadcastContextSnapshot>("94" + s("c") + gated + "8080").admission, BroadcastAdmission::Gated);
  }
  struct Case {
    std::string hex, error;
  } cases[] = {
      {"94" + s("c") + s("gated") + "8080", "unknown variant `gated`, expected `Open` or `Gated`"},
      {"94" + s("c") + "02" + "8080", "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {"94" + s("c") + "81" + s("Open") + "00" + "8080", "wrong msgpack marker FixPos(0)"},
      {"93" + s("c") + s("Open") + "80", "invalid length 3, expected struct BroadcastContextSnapshot with 5 elements"},
      {"96" + s("c") + s("Open") + "808090c0", "array had incorrect length, expected 5"},
      {"82" + s("admission") + s("Open") + s("admission") + s("Open"), "duplicate field `admission`"},
      {"c40101", "invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    EXPECT_EQ(mp_error<BroadcastContextSnapshot>(c.hex), c.error);
  }
  EXPECT_EQ(mp_error<SubscriberRecord>("92" + s("d") + "01"), "invalid length 2, expected struct SubscriberRecord with 3 elements");
  EXPECT_NE(mp_error<SubscriberRecord>("93" + s("d") + "0101"), "ok");  // has_ucan must be a boolean
}

TEST(BroadcastRecords, AuthorReadForms) {
  auto by_index = mp_read<AuthorStateSnapshot>("85" "00" + s("a") + "01" + key_hex(9) + "0203" "0307" "04" "91" +
                                               s("x") + s("x"));
  EXPECT_EQ(by_index, author("a", 9, {"x"}));
  std::string bin32 = "c420" + std::string(64, 'a');
  EXPECT_EQ(mp_read<AuthorStateSnapshot>("95" + s("a") + bin32 + "0000" "90").broadcast_key, key_of(0xaa));

  std::string key31 = "dc001f" + std::string(62, '0');
  std::string key_256 = "dc0020" + std::string(62, '0') + "cd0100";
  struct Case {
    std::string hex, error;
  } cases[] = {
      {"95" + s("a") + key31 + "0000" "90", "invalid length 31, expected an array of length 32"},
      {"95" + s("a") + key_256 + "0000" "90", "invalid value: integer `256`, expected u8"},
      {"95" + s("a") + "c428" + std::string(80, '0') + "0000" "90", "array had incorrect length, expected 32"},
      {"94" + s("a") + key_hex(0) + "0000", "invalid length 4, expected struct AuthorStateSnapshot with 5 elements"},
      {"84" + s("author_did") + s("a") + s("broadcast_key") + key_hex(0) + s("epoch") + "00" + s("next_sequence") + "00",
       "missing field `block_list`"},
      {"c405" + std::string(10, '1'), "invalid type: integer `17`, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    EXPECT_EQ(mp_error<AuthorStateSnapshot>(c.hex), c.error);
  }
}

TEST(BroadcastRecords, SealedKeyJson) {
  SealedBroadcastKey k;
  k.enc.fill(1);
  k.ct = {1, 2, 3};
  k.epoch = 4;
  k.author_did = "did:a";
  k.context_id = "c";
  auto text = to_json(k).value();
  const std::string tail = R"("ct":[1,2,3],"epoch":4,"author_did":"did:a","context_id":"c"})";
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  EXPECT_EQ(sealed_broadcast_key_from_json(text).value(), k);

  std::string enc = "[1";
  for (int i = 1; i < 32; ++i) enc += ",1";
  enc += "]";
  EXPECT_EQ(sealed_broadcast_key_from_json("[" + enc + R"(,[1,2,3],4,"did:a","c"])").value(), k);
  auto from_string = sealed_broadcast_key_from_json("[" + enc + R"(,"ab",4,"did:a","c"])").value();
  EXPECT_EQ(from_string.ct, (util::Bytes{'a', 'b'}));

  auto error = [](const std::string& t) {
    auto r = sealed_broadcast_key_from_json(t);
    return r ? std::string("ok") : r.error();
  };
  EXPECT_EQ(error(text.substr(0, text.size() - 1) + R"(,"note":1})"),
            "unknown field `note`, expected one of `enc`, `ct`, `epoch`, `author_did`, `context_id`");
  EXPECT_NE(error("[" + enc.substr(0, enc.size() - 1) + ",1]" + R"(,[1],4,"a","c"])"), "ok");  // 33-byte enc
  EXPECT_NE(error("[" + enc + R"(,[1],-1,"a","c"])"), "ok");
  EXPECT_NE(error("[" + enc + R"(,[1],1.5,"a","c"])"), "ok");
  EXPECT_NE(error("[" + enc + R"(,[1],1,"a"])"), "ok");

  std::string ct_max = "[" + enc + ",[0";
  for (int i = 1; i < 524288; ++i) ct_max += ",0";
  EXPECT_EQ(error(ct_max + R"(,0],1,"a","c"])").rfind("binary field exceeds 524288 byte limit", 0), 0u);
}

TEST(BroadcastRecords, CopiesOwnTheirKeys) {
  auto copy = std::make_unique<BroadcastContextSnapshot>(sample_records());
  BroadcastContextSnapshot kept = *copy;
  copy.reset();
  EXPECT_EQ(kept.authors.at("did:a").broadcast_key, key_of(255));
}

}  // namespace
