#include <gtest/gtest.h>

#include "harness.h"

namespace qor::transport::native::testing {
namespace {

const Id32 R = id_of(0xA1, 0x11);

class S3Store : public ::testing::Test {
 protected:
  void SetUp() override {
    harness_ = std::make_unique<S3Harness>(clock_.clock());
    if (auto why = harness_->unavailable(); !why.empty()) GTEST_SKIP() << why;
  }
  S3BlobStore& s() { return harness_->s3_store(); }
  s3::Client& client() { return harness_->client(); }
  const std::string& bucket() { return harness_->bucket(); }
  s3::Metadata head(const std::string& key) {
    auto h = client().head_object(bucket(), key);
    EXPECT_TRUE(h) << key << ": " << h.error().description;
    return h && *h ? **h : s3::Metadata{};
  }
  bool exists(const std::string& key) { return client().head_object(bucket(), key).has_value(); }
  void put(const std::string& key, const s3::Metadata& meta, std::string_view body = "") {
    auto r = client().put_object(bucket(), key, util::as_bytes(body), meta);
    ASSERT_TRUE(r) << r.error().description;
  }
  s3::Metadata good_metadata(std::uint8_t tag) {
    return {{"routing_id", util::hex_encode(R)}, {"blob_id", util::hex_encode(id_of(tag))}, {"blob_ttl", "60"},
            {"stored_at", "1000"}, {"expires_at", "1060"}};
  }

  TestClock clock_{1000};
  std::unique_ptr<S3Harness> harness_;
};

TEST(S3Keys, FollowTheBucketLayout) {
  S3BlobStore with_prefix(nullptr, "b", "relay", system_clock());
  S3BlobStore bare(nullptr, "b", "", system_clock());
  const std::string h1 = util::hex_encode(id_of(1)), hr = util::hex_encode(R);
  EXPECT_EQ(with_prefix.blob_key(id_of(1)), "relay/blobs/" + h1);
  EXPECT_EQ(with_prefix.routing_key(R, id_of(1)), "relay/routing/" + hr + "/" + h1);
  EXPECT_EQ(with_prefix.expiry_key(5, id_of(1)), "relay/expiry/00000000000000000005/" + h1);
  EXPECT_EQ(bare.expiry_key(~std::uint64_t{0}, id_of(1)), "/expiry/18446744073709551615/" + h1);
  EXPECT_EQ(bare.blob_key(id_of(1)), "/blobs/" + h1);
}

TEST_F(S3Store, WritesThreeObjectsWithTheirMetadata) {
  ASSERT_TRUE(s().store(R, id_of(1), id_of(9), 60, util::to_bytes("body")));
  ASSERT_TRUE(s().store(R, id_of(2), std::nullopt, 60, util::to_bytes("body")));
  EXPECT_EQ(head(s().blob_key(id_of(1))),
            (s3::Metadata{{"routing_id", util::hex_encode(R)},
                          {"blob_id", util::hex_encode(id_of(1))},
                          {"recipient_hint", util::hex_encode(id_of(9))},
                          {"blob_ttl", "60"},
                          {"stored_at", "1000"},
                          {"expires_at", "1060"}}));
  EXPECT_EQ(head(s().blob_key(id_of(2))).size(), 5u);
  EXPECT_EQ(head(s().routing_key(R, id_of(1))), (s3::Metadata{{"stored_at", "1000"}}));
  EXPECT_EQ(head(s().expiry_key(1060, id_of(1))), (s3::Metadata{{"routing_id", util::hex_encode(R)}}));

  EXPECT_TRUE(s().delete_blob(id_of(1)).value());
  for (const auto& key : {s().blob_key(id_of(1)), s().routing_key(R, id_of(1)), s().expiry_key(1060, id_of(1))}) {
    EXPECT_FALSE(exists(key)) << key;
  }
  EXPECT_FALSE(s().delete_blob(id_of(1)).value());
}

TEST_F(S3Store, DamagedBlobObjectsFailTheRead) {
  struct Case {
    const char* name;
    const char* value;  // nullptr: leave the entry out
    const char* error;
  };
  const Case cases[] = {
      {"stored_at", nullptr, "missing metadata key: stored_at"},
      {"routing_id", "zz", "invalid hex in metadata: Invalid character 'z' at position 0"},
      {"routing_id", "abc", "invalid hex in metadata: Odd number of digits"},
      {"blob_id", "00ff", "expected 32 bytes, got 2"},
      {"blob_ttl", "-1", "invalid u32 in metadata: invalid digit found in string"},
      {"blob_ttl", "4294967296", "invalid u32 in metadata: number too large to fit in target type"},
      {"stored_at", "", "invalid u64 in metadata: cannot parse integer from empty string"},
      {"stored_at", "18446744073709551616", "invalid u64 in metadata: number too large to fit in target type"},
      {"recipient_hint", "12", "expected 32 bytes, got 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + (c.value ? c.value : "(none)"));
    auto meta = good_metadata(1);
    if (c.value) {
      meta[c.name] = c.value;
    } else {
      meta.erase(c.name);
    }
    put(s().blob_key(id_of(1)), meta, "x");
    auto got = s().get(id_of(1));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().to_string(), std::string("internal error: ") + c.error);
  }
  // Nothing at all: the first name read is reported.
  put(s().blob_key(id_of(1)), {}, "x");
  EXPECT_EQ(s().get(id_of(1)).error().to_string(), "internal error: missing metadata key: routing_id");
  // A leading '+' is a valid number.
  auto meta = good_metadata(1);
  meta["stored_at"] = "+1000";
  put(s().blob_key(id_of(1)), meta, "x");
  EXPECT_TRUE(s().get(id_of(1)).value());
}

TEST_F(S3Store, QueryMeetsIndexEntriesWithoutOrWithBadBlobs) {
  ASSERT_TRUE(s().store(R, id_of(1), std::nullopt, 60, util::to_bytes("x")));
  put(s().routing_key(R, id_of(2)), {{"stored_at", "1000"}});  // its blob object is gone
  auto r = s().query(R, std::nullopt, 10);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->size(), 1u);

  const std::string prefix = "relay/routing/" + util::hex_encode(R) + "/";
  put(prefix + "not-hexx", {});
  auto bad = s().query(R, std::nullopt, 10);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(),
            "internal error: invalid blob_id hex in routing index: Invalid character 'n' at position 0");
  ASSERT_TRUE(client().delete_object(bucket(), prefix + "not-hexx"));
  put(prefix + "00ff", {});
  EXPECT_EQ(s().query(R, std::nullopt, 10).error().to_string(),
            "internal error: blob_id in routing index is not 32 bytes");
}

TEST_F(S3Store, PurgeSkipsEntriesItCannotRead) {
  ASSERT_TRUE(s().store(R, id_of(1), std::nullopt, 10, util::to_bytes("x")));
  const std::string h2 = util::hex_encode(id_of(2));
  const std::vector<std::string> odd = {
      "relay/expiry/00000000000000000005/" + h2 + "/extra",  // three parts
      "relay/expiry/soon/" + h2,                             // time not a number
      "relay/expiry/00000000000000000006/xyz",               // id not hex
      s().expiry_key(7, id_of(3)),                           // no routing id to find
  };
  for (const auto& key : odd) put(key, {});
  clock_.set(2000);
  EXPECT_EQ(s().purge_expired().value(), 1u);
  for (const auto& key : odd) EXPECT_TRUE(exists(key)) << key;
  EXPECT_FALSE(exists(s().blob_key(id_of(1))));
}

TEST_F(S3Store, ListsAcrossPages) {
  auto config = client().config();
  config.list_page_size = 2;
  auto paged = std::make_shared<s3::Client>(config);
  S3BlobStore store(paged, bucket(), "paged", clock_.clock());
  for (std::uint8_t i = 0; i < 5; ++i) {
    clock_.set(1000 + i);
    ASSERT_TRUE(store.store(R, id_of(i), std::nullopt, i < 3 ? 10 : 1000, util::to_bytes("x")));
  }
  auto all = store.query(R, std::nullopt, 100);
  ASSERT_TRUE(all) << all.error().to_string();
  EXPECT_EQ(all->size(), 5u);
  clock_.set(1100);
  EXPECT_EQ(store.purge_expired().value(), 3u);
  EXPECT_EQ(store.query(R, std::nullopt, 100)->size(), 2u);
}

TEST_F(S3Store, CredentialsTravelInTheSignature) {
  auto config = client().config();
  config.credentials.access_key = "SOMEONE-ELSE";
  S3BlobStore stranger(std::make_shared<s3::Client>(config), bucket(), "relay", clock_.clock());
  // Storing first looks for a live blob under the id (HEAD: no body, only the status).
  auto r = stranger.store(R, id_of(1), std::nullopt, 60, util::to_bytes("x"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().to_string().starts_with("internal error: S3 head failed for relay/blobs/"));
  EXPECT_TRUE(r.error().to_string().ends_with("HTTP 403")) << r.error().to_string();
  auto g = stranger.get(id_of(1));
  ASSERT_FALSE(g);
  EXPECT_TRUE(g.error().to_string().starts_with("internal error: S3 get failed for relay/blobs/"));
  EXPECT_NE(g.error().to_string().find("InvalidAccessKeyId"), std::string::npos) << g.error().to_string();
}

TEST(S3Unreachable, FailsWithTheStep) {
  s3::Config config;
  config.host = "127.0.0.1";
  config.port = 1;
  config.tls = false;
  S3BlobStore store(std::make_shared<s3::Client>(config), "b", "p", system_clock());
  auto r = store.get(id_of(1));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().to_string().starts_with("internal error: S3 get failed for p/blobs/")) << r.error().to_string();
  EXPECT_TRUE(store.query(R, std::nullopt, 1).error().to_string().starts_with(
      "internal error: S3 list failed for prefix p/routing/"));
}

TEST(S3OverTls, TrustsOnlyTheGivenAuthorityAndName) {
  const char* endpoint = env("QOR_TEST_S3_TLS");
  const char* ca = env("QOR_TEST_S3_TLS_CA");
  if (!endpoint || !ca) GTEST_SKIP() << "QOR_TEST_S3_TLS is not set (scripts/test starts an S3 server over TLS)";
  auto config = s3::Config::from_endpoint(endpoint, {"S3RVER", "S3RVER"}).value();
  ASSERT_TRUE(config.tls);

  auto system_trust = config;
  s3::Client stranger(system_trust);
  auto refused = stranger.create_bucket("qor-tls");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().description.starts_with("tls handshake: certificate verify failed"))
      << refused.error().description;

  config.ca_file = ca;
  auto other_name = config;
  other_name.host = "localhost";  // the certificate names 127.0.0.1 only
  EXPECT_FALSE(s3::Client(other_name).create_bucket("qor-tls"));

  auto client = std::make_shared<s3::Client>(config);
  const std::string bucket = "qor-" + random_hex(8);
  ASSERT_TRUE(client->create_bucket(bucket));
  S3BlobStore store(client, bucket, "relay", system_clock());
  ASSERT_TRUE(store.store(R, id_of(1), std::nullopt, 60, util::to_bytes("sealed")));
  EXPECT_EQ(store.get(id_of(1)).value()->blob, util::to_bytes("sealed"));
}

}  // namespace
}  // namespace qor::transport::native::testing
