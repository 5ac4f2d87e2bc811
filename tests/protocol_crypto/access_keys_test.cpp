#include "protocol/crypto/access_keys.h"

#include <gtest/gtest.h>

namespace {

using namespace qor::protocol::crypto::access_keys;
using K = AccessKeyError::Kind;

TEST(AccessKeys, WrapForRecipientsAndOpenOnlyAsOne) {
  EXPECT_EQ(build_aad("", "", 1, 2).size(), 24u);
  EXPECT_EQ(build_aad(std::string(64, 'c'), std::string(60, 'd'), 0, 0).size(), 148u);

  std::vector<Recipient> rs;
  for (auto m : {"did:m1", "did:m2", "did:m3", "did:m4"}) rs.emplace_back(m, generate_access_key("ctx", m));
  EXPECT_EQ(rs[0].second.epoch, 0u);
  auto w = wrap_content(qor::protocol::crypto::access_keys::build_aad("x", "y", 0, 0), rs, "ctx", "did:author", 0, 0);
  ASSERT_TRUE(w);
  ASSERT_EQ(w->wrapped_ceks.size(), 4u);
  EXPECT_TRUE(std::is_sorted(w->wrapped_ceks.begin(), w->wrapped_ceks.end(),
                             [](auto& a, auto& b) { return a.member_id < b.member_id; }));
  auto again = wrap_content(util::Bytes{}, rs, "ctx", "did:author", 0, 0);
  EXPECT_NE(again->nonce, w->nonce);

  for (const auto& [m, k] : rs) EXPECT_TRUE(unwrap_content(*w, m, k, "ctx", "did:author", 0, 0)) << m;

  auto tampered = *w;
  tampered.ciphertext[0] ^= 1;
  struct Case {
    const WrappedContent* content;
    std::string member;
    const AccessKey* key;
    std::string ctx, author;
    std::uint64_t first;
    K kind;
  };
  auto outsider = generate_access_key("ctx", "did:out");
  std::vector<Case> cases = {
      {&*w, "did:out", &outsider, "ctx", "did:author", 0, K::NotARecipient},
      {&*w, "did:m1", &rs[1].second, "ctx", "did:author", 0, K::KeyUnwrapFailed},
      {&*w, "did:m1", &rs[0].second, "ctx", "did:other", 0, K::IntegrityCheckFailed},
      {&*w, "did:m1", &rs[0].second, "ctx2", "did:author", 0, K::IntegrityCheckFailed},
      {&*w, "did:m1", &rs[0].second, "ctx", "did:author", 1, K::IntegrityCheckFailed},
      {&tampered, "did:m1", &rs[0].second, "ctx", "did:author", 0, K::IntegrityCheckFailed},
  };
  for (const auto& c : cases) {
    auto r = unwrap_content(*c.content, c.member, *c.key, c.ctx, c.author, c.first, 0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, c.kind) << r.error().message();
  }
  auto none = wrap_content(util::as_bytes("x"), {}, "ctx", "a", 0, 0);
  EXPECT_TRUE(none->wrapped_ceks.empty());
  EXPECT_EQ(unwrap_content(*none, "did:m1", rs[0].second, "ctx", "a", 0, 0).error().message(),
            "not a recipient: member_id not found in wrapped_ceks");
}

TEST(AccessKeyStore, ReplaceRemoveAndWipe) {
  AccessKeyStore s;
  s.set("c", "m", generate_access_key("c", "m"));
  auto old_copy = *s.get("c", "m");
  s.set("c", "m", generate_access_key("c", "m"));
  EXPECT_NE(*s.get("c", "m"), old_copy);
  EXPECT_EQ(s.get_all("c").size(), 1u);
  auto removed = s.remove("c", "m");
  ASSERT_TRUE(removed);
  EXPECT_TRUE(s.keys().empty());
  EXPECT_TRUE(s.get_all("c").empty());
  EXPECT_FALSE(s.remove("c", "m"));
  removed->wipe();
  EXPECT_EQ(removed->key, (std::array<std::uint8_t, 32>{}));
  EXPECT_TRUE(removed->member_did.empty());
}

}  // namespace
