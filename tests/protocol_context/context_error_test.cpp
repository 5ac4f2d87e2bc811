#include "protocol/context/context_error.h"

#include <gtest/gtest.h>

#include <sstream>

#include "protocol/context/creation_error.h"

namespace {

using namespace qor::protocol::context;
using builder::ContextCreationError;
using S = ContextState;

TEST(ContextError, Texts) {
  struct Case {
    ContextError error;
    std::string text;
  } cases[] = {
      {ContextError::invalid_transition(S::Active, S::Active), "invalid context state transition from Active to Active"},
      {ContextError::invalid_transition(S::Closed, S::MigratingOut),
       "invalid context state transition from Closed to MigratingOut"},
      {ContextError::ceiling_immutable(), "capability ceiling is immutable and cannot be modified"},
      {ContextError::not_active(), "context is not in Active state"},
      {ContextError::broadcast_memory_scope(), "broadcast contexts only support MemoryScope::Full"},
      {ContextError::template_error(qor::protocol::context::templates::TemplateError::TtlRequired{
           qor::protocol::context::params::TemplateId::Coordination}),
       "template Coordination requires a TTL, but none was provided"},
      {ContextError::permission_denied("author already registered: did:x"),
       "permission denied: author already registered: did:x"},
      {ContextError::membership(""), "membership operation failed: "},
      {ContextError::not_registered("c1"), "context not registered: c1"},
      {ContextError::version_incompatible(2, 1, 1, 9),
       "protocol version incompatible: context requires 2.1, SDK supports 1.9"},
      {ContextError::rate_limited("send", "too fast"), "QOR-ECON-12090: rate limit exceeded on send: too fast"},
      {ContextError::snapshot_floor_regression("c1", {"a", "b", "c"}),
       "QOR-CTX-2091: snapshot floor regression on c1: 3 sender(s) would regress"},
      {ContextError::commit_broadcast_fault("add", "offline", 3),
       "QOR-CTX-2120: commit broadcast fault for operation add: offline (3 attempts)"},
      {ContextError::no_participation_facts("did:dht:x"), "QOR-CTX-2076: no recorded participation facts for did:dht:x"},
      {ContextError::pseudonym_registry_empty("c1", 4),
       "QOR-CTX-2095: pseudonym registry empty for context 'c1' (member_count=4) \u2014 peers have not announced "
       "routing IDs; app-data send aborted to avoid silent drop"},
      {ContextError::not_pseudonymous("c2"),
       "QOR-CTX-2096: context 'c2' is not a pseudonymous context \u2014 broadcast contexts have no per-member "
       "pseudonym"},
      {ContextError::context_poisoned("x"),
       "QOR-CTX-2134: context is poisoned (exceeded respawn budget); operator intervention required: x"},
      {ContextError::key_package_consumed("k"),
       "QOR-CTX-2136: key package already consumed (init-key replay rejected): k"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.to_string(), c.text);
}

TEST(ContextError, CheckTransition) {
  EXPECT_TRUE(check_transition(S::Poisoned, S::Active));
  auto refused = check_transition(S::Closed, S::Active);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ContextErrorKind::InvalidTransition);
  EXPECT_EQ(refused.error().to_string(), "invalid context state transition from Closed to Active");
}

TEST(ContextError, Conversions) {
  EXPECT_EQ(creation_failed_from(ContextError::version_incompatible(2, 0, 1, 0)).to_string(),
            "creation failed: protocol version incompatible: context requires 2.0, SDK supports 1.0");
  EXPECT_EQ(builder::creation_failed_from(ContextCreationError::template_validation("t")).to_string(),
            "creation failed: template validation failed: t");
  auto refused = import_state_refused(S::Closed);
  EXPECT_EQ(refused.kind(), ContextErrorKind::InvalidState);
  EXPECT_EQ(refused.to_string(),
            "invalid state: cannot import context in Closed state \u2014 only Active and Creating are supported");
  std::ostringstream os;
  os << S::MigratingOut;
  EXPECT_EQ(os.str(), "MigratingOut");
}

TEST(ContextCreationError, Texts) {
  EXPECT_EQ(ContextCreationError::transport_not_connected().to_string(), "transport is not connected");
  EXPECT_EQ(ContextCreationError::template_validation("x").to_string(), "template validation failed: x");
  EXPECT_EQ(ContextCreationError::creation_failed("y").to_string(), "context creation failed: y");
  EXPECT_EQ(ContextCreationError::context(ContextError::not_active()).to_string(), "context is not in Active state");
  EXPECT_EQ(ContextCreationError::invalid_ceiling_category("a\"b\n", "bad").to_string(),
            "InvalidCeilingCategory: ceiling entry \"a\\\"b\\n\" is malformed (bad)");
  EXPECT_EQ(ContextCreationError::bilateral_peer_unsupported().to_string().rfind("bilateral peer supplied", 0), 0u);
}

}  // namespace
