#include "protocol/ucan/revoke.h"

#include <gtest/gtest.h>

namespace qor::protocol::crypto::ucan::revoke {
namespace {

struct Script : RevocationAuthorizer, RevocationDistributor, RevocationEventLogger {
  bool authorize = true, distribute = true, log = true;
  int logged = 0;
  tl::expected<void, UcanError> authorize_revocation(std::string_view, std::string_view revoker) override {
    if (authorize) return {};
    return tl::unexpected(UcanError::of(UcanError::Kind::RevocationUnauthorized, std::string(revoker) + " is not the issuer"));
  }
  tl::expected<void, UcanError> distribute_revocation(std::string_view, std::string_view) override {
    if (distribute) return {};
    return tl::unexpected(UcanError::of(UcanError::Kind::RevocationFailed, "relay unreachable"));
  }
  tl::expected<void, UcanError> log_token_revoked(std::string_view, std::string_view, std::string_view) override {
    ++logged;
    if (log) return {};
    return tl::unexpected(UcanError::of(UcanError::Kind::RevocationFailed, "event log closed"));
  }
};

const std::string TOKEN = "aaa.bbb.ccc";

TEST(Revocation, IdIsHexSha256OfTheExactText) {
  EXPECT_EQ(compute_revocation_cid("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_NE(compute_revocation_cid("aaa.bbb.ccc"), compute_revocation_cid("aaa.bbb.ccd"));
}

TEST(Revocation, TransactionOutcomes) {
  const std::string id = compute_revocation_cid(TOKEN);
  {
    RevocationList list("c1");
    Script s;
    EXPECT_EQ(revoke_ucan(list, TOKEN, "did:r", s, s, s).value(), id);
    EXPECT_EQ(list.entries().at(id), RevocationEntryState::Confirmed);
    // repeating it runs the whole road again and keeps the entry confirmed
    EXPECT_TRUE(revoke_ucan(list, TOKEN, "did:r", s, s, s));
    EXPECT_EQ(s.logged, 2);
    list.rollback_revocation(id);
    EXPECT_TRUE(list.is_revoked(id));
  }
  {
    RevocationList list("c1");
    Script s;
    s.authorize = false;
    EXPECT_EQ(revoke_ucan(list, TOKEN, "did:r", s, s, s).error().to_string(),
              "revocation unauthorized: did:r is not the issuer");
    EXPECT_TRUE(list.entries().empty());
  }
  {
    RevocationList list("c1");
    Script s;
    s.distribute = false;
    EXPECT_EQ(revoke_ucan(list, TOKEN, "did:r", s, s, s).error().to_string(), "revocation failed: relay unreachable");
    EXPECT_FALSE(list.is_revoked(id));
    EXPECT_EQ(s.logged, 0);
  }
  {
    RevocationList list("c1");
    Script s;
    s.log = false;
    EXPECT_EQ(revoke_ucan(list, TOKEN, "did:r", s, s, s).error().to_string(), "revocation failed: event log closed");
    EXPECT_TRUE(list.is_revoked(id));
  }
}

TEST(Revocation, EntryStates) {
  RevocationList list("c1");
  list.confirm_revocation("x");
  list.rollback_revocation("x");
  EXPECT_TRUE(list.entries().empty());
  list.mark_pending("x");
  EXPECT_TRUE(list.is_revoked("x"));
  list.rollback_revocation("x");
  EXPECT_FALSE(list.is_revoked("x"));
  list.mark_pending("x");
  list.confirm_revocation("x");
  list.mark_pending("x");
  EXPECT_EQ(list.entries().at("x"), RevocationEntryState::Confirmed);
}

TEST(Revocation, EventPayload) {
  EXPECT_EQ(token_revoked_payload("c", "t", "r").value(), R"({"context_id":"c","revoker_did":"r","token_cid":"t"})");
}

}  // namespace
}  // namespace qor::protocol::crypto::ucan::revoke
