// The migration source and the consequence configuration of a context.
#include <gtest/gtest.h>

#include "helpers.h"
#include "jcs/jcs.h"
#include "protocol/params/consequence_config.h"
#include "protocol/params/migration_source.h"

namespace {

using namespace qor::protocol::context::params;
using namespace params_test;
using record::Form;

const std::string ZEROS_32 = "dc0020" + std::string(64, '0');

ProposalId counting() {
  ProposalId id{};
  for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(i * 8 + 7);  // 7 .. 255
  return id;
}

std::string array_hex(const ProposalId& id) {
  std::string out = "dc0020";
  for (auto byte : id) {
    out += byte < 0x80 ? util::hex_encode(util::Bytes{byte}) : "cc" + util::hex_encode(util::Bytes{byte});
  }
  return out;
}

TEST(MigrationSource, ByteExactForms) {
  MigrationSource m{"abcde", {}};
  EXPECT_EQ(to_hex(m, Form::Named), "82b1" + util::hex_encode(util::Bytes{'s', 'o', 'u', 'r', 'c', 'e', '_', 'c', 'o',
                                                                           'n', 't', 'e', 'x', 't', '_', 'i', 'd'}) +
                                        s("abcde") + "ab" + s("proposal_id").substr(2) + ZEROS_32);
  EXPECT_EQ(to_hex(m, Form::Positional), "92" + s("abcde") + ZEROS_32);
  MigrationSource c{"x", counting()};
  EXPECT_EQ(c.proposal_id[31], 255);
  EXPECT_EQ(to_hex(c, Form::Positional), "92" + s("x") + array_hex(c.proposal_id));
  EXPECT_NE(to_hex(c, Form::Positional).find("7f"), std::string::npos);
  // Never a bin, whatever the writer's byte setting.
  auto as_bin = record::to_msgpack(c, {Form::Positional, true}).value();
  EXPECT_EQ(util::hex_encode(as_bin), "92" + s("x") + array_hex(c.proposal_id));
  EXPECT_EQ(to_hex(std::optional<MigrationSource>()), "c0");
}

TEST(MigrationSource, JsonForms) {
  MigrationSource m{"ctx", counting()};
  std::string ids = "[";
  for (std::size_t i = 0; i < 32; ++i) ids += (i ? "," : "") + std::to_string(m.proposal_id[i]);
  ids += "]";
  EXPECT_EQ(record::to_json_string(m).value(), R"({"source_context_id":"ctx","proposal_id":)" + ids + "}");
  EXPECT_EQ(jcs::to_string(m).value(), R"({"proposal_id":)" + ids + R"(,"source_context_id":"ctx"})");
  EXPECT_EQ(json_read<MigrationSource>(R"({"proposal_id":)" + ids + R"(,"source_context_id":"ctx"})"), m);
  EXPECT_EQ(json_read<MigrationSource>(R"(["ctx",)" + ids + "]"), m);
  EXPECT_EQ(json_error<MigrationSource>(R"({"source_context_id":"ctx","proposal_id":")" + std::string(64, 'a') + "\"}")
                .substr(0, 55),
            "invalid type: string \"" + std::string(33, 'a'));
}

TEST(MigrationSource, OtherMessagePackFormsRead) {
  MigrationSource want{"abcde", {}};
  EXPECT_EQ(mp_read<MigrationSource>("82" "01" + ZEROS_32 + "00" + s("abcde")), want);
  EXPECT_EQ(mp_read<MigrationSource>("83" + s("source_context_id") + s("abcde") + s("memo") + "9101" +
                                     s("proposal_id") + ZEROS_32),
            want);
  EXPECT_EQ(mp_read<MigrationSource>("92" + b("abcde") + "c420" + std::string(64, '0')), want);
  MigrationSource round{"\xC3\xA9t\xC3\xA9", counting()};
  for (auto form : {Form::Named, Form::Positional}) {
    EXPECT_EQ(record::from_msgpack<MigrationSource>(record::to_msgpack(round, {form}).value()).value(), round);
  }
  EXPECT_EQ(debug_text(MigrationSource{"a\"b", {}}),
            "MigrationSource { source_context_id: \"a\\\"b\", proposal_id: [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "
            "0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0] }");
}

TEST(MigrationSource, Refusals) {
  struct Case {
    const char* what;
    std::string got;
    std::string want;
  };
  const Case cases[] = {
      {"short array", mp_error<MigrationSource>("91" + s("x")),
       "invalid length 1, expected struct MigrationSource with 2 elements"},
      {"empty array", mp_error<MigrationSource>("90"), "invalid length 0, expected struct MigrationSource with 2 elements"},
      {"long array", mp_error<MigrationSource>("93" + s("x") + ZEROS_32 + "c0"), "array had incorrect length, expected 2"},
      {"only proposal_id", mp_error<MigrationSource>("81" + s("proposal_id") + ZEROS_32),
       "missing field `source_context_id`"},
      {"only source", mp_error<MigrationSource>("81" + s("source_context_id") + s("x")), "missing field `proposal_id`"},
      {"source twice", mp_error<MigrationSource>("82" + s("source_context_id") + s("x") + "00" + s("y")),
       "duplicate field `source_context_id`"},
      {"proposal_id twice", mp_error<MigrationSource>("82" + s("proposal_id") + ZEROS_32 + "01c3"),
       "duplicate field `proposal_id`"},
      {"31-byte bin", mp_error<MigrationSource>("92" + s("x") + "c41f" + std::string(62, '0')),
       "invalid length 31, expected an array of length 32"},
      {"31-element array", mp_error<MigrationSource>("92" + s("x") + "dc001f" + std::string(62, '0')),
       "invalid length 31, expected an array of length 32"},
      {"33-element array", mp_error<MigrationSource>("92" + s("x") + "dc0021" + std::string(66, '0')),
       "array had incorrect length, expected 32"},
      // A longer bin is refused rather than cut down unseen.
      {"33-byte bin", mp_error<MigrationSource>("92" + s("x") + "c421" + std::string(66, '0')),
       "array had incorrect length, expected 32"},
      {"element above 255", mp_error<MigrationSource>("92" + s("x") + "dc0020cd0100"),
       "invalid value: integer `256`, expected u8"},
      {"source not text", mp_error<MigrationSource>("92" "05" + ZEROS_32), "invalid type: integer `5`, expected a string"},
      {"source not UTF-8", mp_error<MigrationSource>("92c401ff" + ZEROS_32), "invalid value: byte array, expected a string"},
      {"number for the record", mp_error<MigrationSource>("05"), "invalid type: integer `5`, expected struct MigrationSource"},
      {"bin for the record", mp_error<MigrationSource>("c4020102"), "invalid type: integer `1`, expected a string"},
      {"empty bin for the record", mp_error<MigrationSource>("c400"),
       "invalid length 0, expected struct MigrationSource with 2 elements"},
      {"json short proposal", json_error<MigrationSource>(R"(["x",[1,2]])"),
       "invalid length 2, expected an array of length 32 at line 1 column 10"},
      {"json element above 255", json_error<MigrationSource>(R"(["x",[256]])"),
       "invalid value: integer `256`, expected u8 at line 1 column 9"},
      {"json missing source", json_error<MigrationSource>(R"({"proposal_id":[]})"),
       "invalid length 0, expected an array of length 32 at line 1 column 17"},
      {"json number", json_error<MigrationSource>("5"), "invalid type: integer `5`, expected struct MigrationSource at line 1 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(ConsequenceConfig, FormsAndDefault) {
  ConsequenceConfig on{true}, off{};
  const std::string key = "d921" + util::hex_encode(util::Bytes{'a', 'l', 'l', 'o', 'w', '_', 'a', 'u', 't', 'o', 'm',
                                                                'a', 't', 'i', 'c', '_', 'a', 'c', 'c', 'e', 's', 's',
                                                                '_', 'r', 'e', 'v', 'o', 'c', 'a', 't', 'i', 'o', 'n'});
  EXPECT_EQ(to_hex(on, Form::Named), "81" + key + "c3");
  EXPECT_EQ(to_hex(off, Form::Named), "81" + key + "c2");
  EXPECT_EQ(to_hex(on, Form::Positional), "91c3");
  EXPECT_EQ(to_hex(off, Form::Positional), "91c2");
  EXPECT_EQ(record::to_json_string(off).value(), R"({"allow_automatic_access_revocation":false})");
  EXPECT_EQ(jcs::to_string(on).value(), R"({"allow_automatic_access_revocation":true})");
  EXPECT_EQ(debug_text(on), "ConsequenceConfig { allow_automatic_access_revocation: true }");

  // Left out means false, in every form.
  for (const char* hex : {"90", "80", "c400", "81a178c3", "91c2"}) EXPECT_EQ(mp_read<ConsequenceConfig>(hex), off) << hex;
  for (const std::string& hex : {std::string("91c3"), "81" + key + "c3", std::string("8100c3"), "81" + b("allow_automatic_access_revocation") + "c3"}) {
    EXPECT_EQ(mp_read<ConsequenceConfig>(hex), on) << hex;
  }
  for (const char* text : {"{}", "[]", R"({"other":[1,2]})", "[false]"}) EXPECT_EQ(json_read<ConsequenceConfig>(text), off) << text;
  EXPECT_EQ(json_read<ConsequenceConfig>("[true]"), on);
  EXPECT_EQ(json_read<ConsequenceConfig>(R"({"allow_automatic_access_revocation":true})"), on);
}

TEST(ConsequenceConfig, Refusals) {
  struct Case {
    const char* what;
    std::string got;
    std::string want;
  };
  const Case cases[] = {
      {"two elements", mp_error<ConsequenceConfig>("92c3c2"), "array had incorrect length, expected 1"},
      {"key twice", mp_error<ConsequenceConfig>("8200c300c3"), "duplicate field `allow_automatic_access_revocation`"},
      {"nil value", mp_error<ConsequenceConfig>("8100c0"), "invalid type: unit value, expected a boolean"},
      {"integer value", mp_error<ConsequenceConfig>("9101"), "invalid type: integer `1`, expected a boolean"},
      {"bin with a byte", mp_error<ConsequenceConfig>("c40101"), "invalid type: integer `1`, expected a boolean"},
      {"number for the record", mp_error<ConsequenceConfig>("05"),
       "invalid type: integer `5`, expected struct ConsequenceConfig"},
      {"nil for the record", mp_error<ConsequenceConfig>("c0"),
       "invalid type: unit value, expected struct ConsequenceConfig"},
      {"json two elements", json_error<ConsequenceConfig>("[true,false]"), "trailing characters at line 1 column 7"},
      {"json key twice", json_error<ConsequenceConfig>(
           R"({"allow_automatic_access_revocation":true,"allow_automatic_access_revocation":true})"),
       "duplicate field `allow_automatic_access_revocation` at line 1 column 78"},
      {"json null value", json_error<ConsequenceConfig>(R"({"allow_automatic_access_revocation":null})"),
       "invalid type: unit value, expected a boolean at line 1 column 41"},
      {"json null", json_error<ConsequenceConfig>("null"),
       "invalid type: unit value, expected struct ConsequenceConfig at line 1 column 4"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

}  // namespace
