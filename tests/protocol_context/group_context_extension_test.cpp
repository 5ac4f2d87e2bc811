#include "protocol/context/group_context_extension.h"

#include <gtest/gtest.h>

#include "bytes/hex.h"
#include "primitives/primitives.h"

namespace {

using namespace qor::protocol::context::group_context_extension;
namespace params = qor::protocol::context::params;
namespace roles = qor::protocol::context::roles;
namespace cap = qor::protocol::context::roles::capability;
using qor::did::DID;

// What a context holds and checks its group's extension against.
struct Params {
  params::ContextMode mode = params::ContextMode::Encrypted;
  params::GovernanceModel governance;
  params::CeilingPolicy ceiling_policy = params::CeilingPolicy::Immutable;
  std::vector<roles::Capability> ceiling{cap::MessagesRead{}, cap::MessagesWrite{}};
};

const std::string ID(64, 'a');
const DID CREATOR("did:dht:creator");

QorContextExtension root(const Params& p) {
  return for_root(ID, CREATOR.as_str(), p.mode, p.governance, p.ceiling_policy,
                  roles::CapabilityCeiling::make(p.ceiling))
      .value();
}

std::string text_of(const util::Bytes& b) { return std::string(b.begin(), b.end()); }

TEST(GroupContextExtension, RootPassesAndRoundTrips) {
  Params p;
  auto ext = root(p);
  EXPECT_TRUE(verify_against(ext, ID, CREATOR, p));
  auto bytes = to_canonical_bytes(ext).value();
  std::string text = text_of(bytes);
  EXPECT_EQ(text.rfind(R"({"ceiling_hash":[)", 0), 0u);
  EXPECT_NE(text.find(R"("ceiling_policy":0,"context_id":")" + ID + R"(","context_mode":0,"creator_did":"did:dht:creator","governance_policy_hash":[)"),
            std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 54), R"("parent_context_ids":[],"parent_governance_hash":null})");
  EXPECT_EQ(from_canonical_bytes(bytes).value(), ext);
}

TEST(GroupContextExtension, Digests) {
  auto single = governance_policy_hash(params::GovernanceModel{}).value();
  const std::string quoted = "\"SingleAdmin\"";
  EXPECT_EQ(single, primitives::sha256(util::ByteView(reinterpret_cast<const std::uint8_t*>(quoted.data()), 13)));

  std::vector<roles::Capability> a{cap::MessagesRead{}, cap::OutletCall{{"x"}}};
  std::vector<roles::Capability> b{cap::OutletCall{{"x"}}, cap::MessagesRead{}, cap::MessagesRead{}};
  EXPECT_EQ(ceiling_hash(a).value(), ceiling_hash(b).value());

  Params p;
  auto ext = root(p);
  p.ceiling = {cap::MessagesWrite{}, cap::MessagesRead{}, cap::MessagesWrite{}};
  EXPECT_TRUE(verify_against(ext, ID, CREATOR, p));
}

TEST(GroupContextExtension, FirstMismatchWins) {
  Params p;
  const auto ext = root(p);

  Params other;
  other.mode = params::ContextMode::Broadcast;
  other.ceiling_policy = params::CeilingPolicy::Governed;
  other.governance = params::GovernanceModel::Majority{};
  other.ceiling = {cap::MemberBan{}};
  EXPECT_EQ(verify_against(ext, "b\"c", DID("x"), other).error().to_string(),
            "context_id mismatch: extension binds \"" + ID + "\", context is \"b\\\"c\"");
  EXPECT_EQ(verify_against(ext, ID, DID("did:x"), other).error().to_string(),
            "creator DID mismatch: extension binds did:dht:creator, presented did:x");
  EXPECT_EQ(verify_against(ext, ID, CREATOR, other).error().kind(), BindingErrorKind::GovernancePolicyHashMismatch);
  other.governance = p.governance;
  EXPECT_EQ(verify_against(ext, ID, CREATOR, other).error().to_string(),
            "ceiling hash does not match the context's declared capability ceiling");
  other.ceiling = p.ceiling;
  EXPECT_EQ(verify_against(ext, ID, CREATOR, other).error().to_string(),
            "ceiling policy mismatch: extension=0, params=1");
  other.ceiling_policy = p.ceiling_policy;
  EXPECT_EQ(verify_against(ext, ID, CREATOR, other).error().to_string(),
            "context mode mismatch: extension=0, params=1");

  auto broadcast = ext;
  broadcast.context_mode = 1;
  EXPECT_EQ(verify_against(broadcast, ID, CREATOR, p).error().to_string(),
            "context mode mismatch: extension=1, params=0");
}

TEST(GroupContextExtension, ParentStructure) {
  Digest h{};
  struct Case {
    std::vector<std::string> ids;
    bool hash;
    std::string error;  // empty: accepted
  } cases[] = {
      {{}, false, ""},
      {{"a"}, true, ""},
      {{"ab", "abc"}, true, ""},
      {{"a", "b", "c"}, true, ""},
      {{}, true, "parent structure invalid: root context must not carry a parent_governance_hash"},
      {{"a"}, false, "parent structure invalid: child context must carry a parent_governance_hash"},
      {{"b", "a"}, true, "parent structure invalid: parent_context_ids must be sorted lexicographically without duplicates"},
      {{"a", "a"}, true, "parent structure invalid: parent_context_ids must be sorted lexicographically without duplicates"},
      {{"a", "\xC3\xA9", "z"}, true, "parent structure invalid: parent_context_ids must be sorted lexicographically without duplicates"},
  };
  for (const auto& c : cases) {
    QorContextExtension ext;
    ext.parent_context_ids = c.ids;
    if (c.hash) ext.parent_governance_hash = h;
    auto r = verify_parent_structure(ext);
    EXPECT_EQ(r ? std::string() : r.error().to_string(), c.error);
  }
}

TEST(GroupContextExtension, Decoding) {
  auto ext = root(Params{});
  std::string text = text_of(to_canonical_bytes(ext).value());
  // members reordered, an extra member, whitespace around
  auto j = nlohmann::json::parse(text);
  j["extra"] = {1, 2};
  std::string reordered = " " + j.dump(2) + "\n";
  EXPECT_EQ(from_canonical_bytes(util::ByteView(reinterpret_cast<const std::uint8_t*>(reordered.data()), reordered.size())).value(),
            ext);

  auto decode_error = [](nlohmann::json value) {
    std::string t = value.dump();
    auto r = from_canonical_bytes(util::ByteView(reinterpret_cast<const std::uint8_t*>(t.data()), t.size()));
    return r ? std::string("ok") : r.error().to_string();
  };
  auto without = nlohmann::json::parse(text);
  without.erase("parent_governance_hash");
  EXPECT_EQ(decode_error(without), "ok");
  without.erase("parent_context_ids");
  EXPECT_EQ(decode_error(without).rfind("canonical deserialization failed: missing field `parent_context_ids`", 0), 0u);
  auto bad = nlohmann::json::parse(text);
  bad["context_mode"] = 256;
  EXPECT_NE(decode_error(bad), "ok");
  bad = nlohmann::json::parse(text);
  bad["ceiling_hash"].push_back(0);
  EXPECT_NE(decode_error(bad), "ok");
  EXPECT_EQ(decode_error(nlohmann::json::array({"a", "b"})).rfind(
                "canonical deserialization failed: invalid length 2, expected struct QorContextExtension with 8 elements", 0),
            0u);
  std::string trailing = text + " {}";
  EXPECT_FALSE(from_canonical_bytes(util::ByteView(reinterpret_cast<const std::uint8_t*>(trailing.data()), trailing.size())));

  // a decoded mode outside 0..1 is read, then refused by the check
  auto odd = nlohmann::json::parse(text);
  odd["context_mode"] = 7;
  std::string t = odd.dump();
  auto decoded = from_canonical_bytes(util::ByteView(reinterpret_cast<const std::uint8_t*>(t.data()), t.size())).value();
  EXPECT_EQ(verify_against(decoded, ID, CREATOR, Params{}).error().to_string(),
            "context mode mismatch: extension=7, params=0");
}

}  // namespace
