#include "s3/sigv4.h"

#include <gtest/gtest.h>

#include "s3/client.h"

namespace s3 {
namespace {

const Credentials EXAMPLE{"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"};
const std::string EMPTY_HASH = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// The GET Object example of the Amazon S3 documentation on header-based signing.
TEST(SigV4, SignsTheDocumentedGetObjectExample) {
  SigningRequest r;
  r.method = "GET";
  r.path = "/test.txt";
  r.headers = {{"Host", "examplebucket.s3.amazonaws.com"},
               {"Range", "bytes=0-9"},
               {"x-amz-content-sha256", EMPTY_HASH},
               {"x-amz-date", "20130524T000000Z"}};
  r.payload_sha256_hex = EMPTY_HASH;
  EXPECT_EQ(canonical_request(r),
            "GET\n/test.txt\n\nhost:examplebucket.s3.amazonaws.com\nrange:bytes=0-9\n"
            "x-amz-content-sha256:" + EMPTY_HASH + "\nx-amz-date:20130524T000000Z\n\n"
            "host;range;x-amz-content-sha256;x-amz-date\n" + EMPTY_HASH);
  EXPECT_EQ(authorization(r, EXAMPLE, "us-east-1", "s3", "20130524T000000Z"),
            "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request,"
            "SignedHeaders=host;range;x-amz-content-sha256;x-amz-date,"
            "Signature=f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
}

// The GET Bucket (list objects) example of the same page: the query takes part.
TEST(SigV4, SignsTheDocumentedListObjectsExample) {
  SigningRequest r;
  r.method = "GET";
  r.path = "/";
  r.query = {{"prefix", "J"}, {"max-keys", "2"}};
  r.headers = {{"host", "examplebucket.s3.amazonaws.com"},
               {"x-amz-content-sha256", EMPTY_HASH},
               {"x-amz-date", "20130524T000000Z"}};
  r.payload_sha256_hex = EMPTY_HASH;
  EXPECT_EQ(authorization(r, EXAMPLE, "us-east-1", "s3", "20130524T000000Z"),
            "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request,"
            "SignedHeaders=host;x-amz-content-sha256;x-amz-date,"
            "Signature=34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7");
}

TEST(SigV4, EncodesPathsAndQueries) {
  EXPECT_EQ(uri_encode("a b/c~d_e.f-g+h=&é", true), "a%20b/c~d_e.f-g%2Bh%3D%26%C3%A9");
  EXPECT_EQ(uri_encode("p/q", false), "p%2Fq");
  SigningRequest r;
  r.query = {{"prefix", "relay/routing/"}, {"list-type", "2"}, {"continuation-token", "a+b="}};
  EXPECT_EQ(canonical_query(r), "continuation-token=a%2Bb%3D&list-type=2&prefix=relay%2Frouting%2F");
}

TEST(ListPage, ReadsKeysTruncationAndToken) {
  auto page = parse_list_page(
      "<?xml version=\"1.0\"?><ListBucketResult><IsTruncated>true</IsTruncated>"
      "<Contents><Key>p/a&amp;b</Key><Size>0</Size></Contents><Contents><Size>0</Size></Contents>"
      "<Contents><Key>p/&#233;</Key></Contents><NextContinuationToken>t&lt;1</NextContinuationToken>"
      "</ListBucketResult>");
  ASSERT_TRUE(page) << page.error();
  ASSERT_EQ(page->keys.size(), 3u);
  EXPECT_EQ(page->keys[0], "p/a&b");
  EXPECT_FALSE(page->keys[1]);
  EXPECT_EQ(page->keys[2], "p/\xC3\xA9");
  EXPECT_TRUE(page->is_truncated);
  EXPECT_EQ(page->next_continuation_token, "t<1");

  EXPECT_FALSE(parse_list_page("<Error><Code>AccessDenied</Code></Error>"));
  EXPECT_FALSE(parse_list_page("<ListBucketResult><Contents><Key>&bogus;</Key></Contents></ListBucketResult>"));
}

TEST(Config, ReadsEndpoints) {
  auto c = Config::from_endpoint("http://127.0.0.1:9000/", {});
  ASSERT_TRUE(c);
  EXPECT_EQ(c->host, "127.0.0.1");
  EXPECT_EQ(c->port, 9000);
  EXPECT_FALSE(c->tls);
  auto s = Config::from_endpoint("https://s3.eu-west-1.amazonaws.com", {});
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->tls);
  EXPECT_EQ(s->port, 443);
  for (const char* bad : {"http://h:0", "http://h:70000", "http://:80", "ftp://h", "http://user@h", "h:80"}) {
    EXPECT_FALSE(Config::from_endpoint(bad, {})) << bad;
  }
}

}  // namespace
}  // namespace s3
