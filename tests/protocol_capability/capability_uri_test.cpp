#include "protocol/capability/capability_uri.h"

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
  EXPECT_EQ(CapabilityUri::from_str("qor:capability:content-safety/v007")->to_string(),
            "qor:capability:content-safety/v7");
  EXPECT_EQ(CapabilityUri::from_str("qor:capability:a-b-c/v+3")->form(), CapabilityUri::Form(Protocol{"a-b-c", 3}));
  EXPECT_EQ(CapabilityUri::from_str("did:web:alpha:capability:my-test/v2")->form(),
            CapabilityUri::Form(DidScoped{"did:web:alpha", "my-test", 2}));
}

TEST(CapabilityUri, IsOneStringInBothCodecs) {
  auto uri = CapabilityUri::from_str("did:web:alpha:capability:my-test/v2").value();
  EXPECT_EQ(record::to_json_string(uri).value(), "\"did:web:alpha:capability:my-test/v2\"");
  EXPECT_EQ(record::from_msgpack<CapabilityUri>(record::to_msgpack(uri).value()).value(), uri);
  EXPECT_EQ(record::from_json<CapabilityUri>("\"qor:system:key-rotation\"").value().to_string(),
            "qor:system:key-rotation");
  EXPECT_EQ(record::from_json<CapabilityUri>("\"qor:capability:Bad/v1\"").error().message,
            "invalid kebab-case name: 'Bad' contains invalid character 'B' (only lowercase ASCII a-z and hyphens "
            "allowed) at line 1 column 23");
  EXPECT_FALSE(record::from_json<CapabilityUri>("7"));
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
      {"QOR:capability:x/v1", "malformed capability URI: URI must start with 'qor:' or 'did:', got 'QOR:capability:x/v1'"},
      {"urn:x", "malformed capability URI: URI must start with 'qor:' or 'did:', got 'urn:x'"},
      {"qor:foo:bar", "unknown authority: qor:foo"},
      {"qor:system", "unknown authority: qor:system"},
      {"qor:capability:/v1", "invalid kebab-case name: name must not be empty"},
      {"qor:capability:content-safety/V1", "malformed capability URI: expected '/v{N}' version suffix, got '/V1'"},
      {"qor:capability:a/v-1", "invalid version: '-1' is not a valid positive integer"},
      {"qor:capability:a/v+", "invalid version: '+' is not a valid positive integer"},
      {"qor:capability:content_safety/v1",
       "invalid kebab-case name: 'content_safety' contains invalid character '_' (only lowercase ASCII a-z and hyphens "
       "allowed)"},
      {"qor:capability:test2/v1",
       "invalid kebab-case name: 'test2' contains invalid character '2' (only lowercase ASCII a-z and hyphens allowed)"},
      {"qor:system:x-", "invalid kebab-case name: 'x-' must not start or end with a hyphen"},
      {"did:web::capability:x/v1",
       "malformed capability URI: invalid DID prefix: 'did:web:' (expected 'did:{method}:{id}')"},
      {"did:web:capability:x/v1",
       "malformed capability URI: invalid DID prefix: 'did:web' (expected 'did:{method}:{id}')"},
      {"did:web:a:capability:x/v1/y", "malformed capability URI: no deeper nesting permitted after version"},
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
