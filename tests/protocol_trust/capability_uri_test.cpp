#include "protocol/trust/capability_uri.h"

#include <gtest/gtest.h>

namespace qor::protocol::trust::capability_uri {
namespace {

TEST(CapabilityUri, RoundTripsTheThreeForms) {
  for (std::string text : {"qor:capability:schema-validation/v1", "did:dht:abc:def:capability:my-test/v12",
                           "qor:system:feature-flag"}) {
    auto u = CapabilityUri::from_str(text);
    ASSERT_TRUE(u) << text << ": " << u.error().to_string();
    EXPECT_EQ(u->to_string(), text);
  }
  EXPECT_TRUE(CapabilityUri::from_str("qor:system:x")->is_system());
  EXPECT_EQ(CapabilityUri::from_str("qor:capability:a/v+01")->to_string(), "qor:capability:a/v1");
}

TEST(CapabilityUri, ErrorsNameTheFirstProblem) {
  struct Case {
    std::string in, error;
  } cases[] = {
      {"", "malformed capability URI: empty string"},
      {"http://x", "malformed capability URI: URI must start with 'qor:' or 'did:', got 'http://x'"},
      {"qor:capability", "unknown authority: qor:capability"},
      {"qor:ctx:c1/x:y", "unknown authority: qor:ctx"},
      {"qor:capability:", "malformed capability URI: missing capability name after 'qor:capability:'"},
      {"qor:capability:abc", "malformed capability URI: missing version suffix '/v{N}' in 'qor:capability:abc'"},
      {"qor:capability:abc/v1/x", "malformed capability URI: no deeper nesting permitted after version"},
      {"qor:capability:Abc/v1",
       "invalid kebab-case name: 'Abc' contains invalid character 'A' (only lowercase ASCII a-z and hyphens allowed)"},
      {"qor:capability:a--b/v1", "invalid kebab-case name: 'a--b' contains consecutive hyphens"},
      {"qor:capability:-a/v1", "invalid kebab-case name: '-a' must not start or end with a hyphen"},
      {"qor:capability:a/1", "malformed capability URI: expected '/v{N}' version suffix, got '/1'"},
      {"qor:capability:a/v", "invalid version: version number is empty"},
      {"qor:capability:a/v0", "invalid version: version must be >= 1, got 0"},
      {"qor:capability:a/v4294967296", "invalid version: '4294967296' is not a valid positive integer"},
      {"qor:system:", "malformed capability URI: missing name after 'qor:system:'"},
      {"qor:system:a/b", "malformed capability URI: system capabilities must not contain '/'"},
      {"did:dht:abc", "malformed capability URI: DID-scoped URI must contain ':capability:', got 'did:dht:abc'"},
      {"did::x:capability:a/v1", "malformed capability URI: invalid DID prefix: 'did::x' (expected 'did:{method}:{id}')"},
      {"did:dht:x:capability:", "malformed capability URI: missing capability name after ':capability:'"},
      {"did:dht:x:capability:ab",
       "malformed capability URI: missing version suffix '/v{N}' in DID-scoped capability 'did:dht:x:capability:ab'"},
  };
  for (const auto& c : cases) {
    auto u = CapabilityUri::from_str(c.in);
    ASSERT_FALSE(u) << c.in;
    EXPECT_EQ(u.error().to_string(), c.error) << c.in;
  }
}

}  // namespace
}  // namespace qor::protocol::trust::capability_uri
