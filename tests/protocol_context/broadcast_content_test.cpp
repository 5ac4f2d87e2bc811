#include "protocol/context/broadcast_content.h"

#include <gtest/gtest.h>

#include "helpers.h"

namespace {

using namespace context_test;
using namespace qor::protocol::context::broadcast_content;

std::string path_error(std::string_view p) {
  auto r = ContentPath::make(p);
  return r ? "ok" : r.error().to_string();
}

TEST(ContentPath, Rules) {
  const std::string reason = "invalid content path: ";
  struct Case {
    std::string path, error;  // error empty: accepted
  } cases[] = {
      {"/", ""},
      {"/a b.html", ""},
      {"/.well-known/x", ""},
      {"/a/...", ""},
      {"/caf\xC3\xA9", ""},
      {"", "path must start with '/'"},
      {"index.html", "path must start with '/'"},
      {"/" + std::string(1023, 'a'), ""},
      {"/" + std::string(1024, 'a'), "path exceeds 1024 bytes: 1025 bytes"},
      {"/a%\\b", "path must not contain backslashes"},
      {"/a%20b", "path must not contain percent-encoded bytes"},
      {"/a?x=1", "path must not contain query strings"},
      {"/a#top", "path must not contain fragments"},
      {std::string("/a\0b", 4), "path must not contain null bytes"},
      {"/a\tb", "path must not contain control character U+0009"},
      {"/a\x7F", "path must not contain DEL (U+007F)"},
      {"/a\xC2\xA0", "path must not contain non-ASCII whitespace/formatting U+00A0"},
      {"/a\xE2\x80\x8B", "path must not contain non-ASCII whitespace/formatting U+200B"},
      {"/a\xEF\xBB\xBF", "path must not contain non-ASCII whitespace/formatting U+FEFF"},
      {"/a\xE2\x80\x8B/b\t", "path must not contain control character U+0009"},
      {"/a//b", "path must not contain '//'"},
      {"/a//b/", "path must not contain '//'"},
      {"/a/", "path must not have trailing slash (except root '/')"},
      {"/a/./b", "path must not contain '.' segments"},
      {"/a/../b", "path must not contain '..' segments (directory traversal)"},
      {"/\xFF", "path must be valid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(path_error(c.path), c.error.empty() ? "ok" : reason + c.error);
  }
}

TEST(ContentPath, NormalisedToFormC) {
  EXPECT_EQ(ContentPath::make("/cafe\xCC\x81").value().as_str(), "/caf\xC3\xA9");
  EXPECT_EQ(ContentPath::make("/\xE2\x84\xAB").value().as_str(), "/\xC3\x85");  // angstrom sign
  EXPECT_EQ(ContentPath::make("/cafe\xCC\x81").value(), ContentPath::make("/caf\xC3\xA9").value());
  // the length counted is that of the normalised text
  EXPECT_EQ(path_error("/" + std::string(1021, 'a') + "e\xCC\x81"), "ok");
}

TEST(MimeTypeAndIds, Rules) {
  auto mime = [](std::string_view m) {
    auto r = validate_mime_type(m);
    return r ? std::string("ok") : r.error().to_string();
  };
  EXPECT_EQ(mime("text/html"), "ok");
  EXPECT_EQ(mime("application/vnd.api+json"), "ok");
  EXPECT_EQ(mime(""), "invalid MIME type: MIME type must not be empty");
  EXPECT_EQ(mime("text/html\x01"), "invalid MIME type: MIME type must not contain control character U+0001");
  EXPECT_EQ(mime("text/html\xC2\x85"), "invalid MIME type: MIME type must not contain control character U+0085");
  EXPECT_EQ(mime("text/html; charset=utf-8"), "invalid MIME type: MIME type must not contain parameters (';' not allowed)");
  EXPECT_EQ(mime("text"), "invalid MIME type: MIME type must be 'type/subtype' (exactly one '/')");
  EXPECT_EQ(mime("a/b/c"), "invalid MIME type: MIME type must be 'type/subtype' (exactly one '/')");
  EXPECT_EQ(mime("/html"), "invalid MIME type: MIME type and subtype must both be non-empty");
  EXPECT_EQ(mime("te xt/html"), "invalid MIME type: MIME type part contains invalid characters");
  EXPECT_EQ(mime("text/ht ml"), "invalid MIME type: MIME subtype part contains invalid characters");

  EXPECT_TRUE(validate_deploy_id(std::string(128, 'a')));
  EXPECT_EQ(validate_deploy_id(std::string(129, 'a')).error().to_string(),
            "invalid deploy ID: deploy_id exceeds 128 bytes: 129 bytes");
  EXPECT_EQ(validate_deploy_id("").error().to_string(), "invalid deploy ID: deploy_id must not be empty");
  EXPECT_EQ(validate_deploy_id("a.b").error().to_string(),
            "invalid deploy ID: deploy_id must be ASCII alphanumeric, '-', or '_'");

  const std::string empty_etag = compute_etag({});
  EXPECT_EQ(empty_etag, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_TRUE(validate_etag_format(empty_etag));
  std::string upper = empty_etag;
  upper[0] = 'E';
  EXPECT_EQ(validate_etag_format(upper).error().to_string(),
            "invalid etag format: etag must contain only lowercase hex digits [0-9a-f]");
  EXPECT_EQ(validate_etag_format("ab").error().to_string(), "invalid etag format: etag must be exactly 64 hex chars, got 2");
}

BroadcastContent sample() {
  BroadcastContent c;
  c.metadata.path = ContentPath::make("/index.html").value();
  c.metadata.content_type = MimeType::make("text/html").value();
  c.metadata.deploy_id = "d1";
  c.body = {'<', 'p', '>'};
  c.metadata.etag = compute_etag(c.body);
  return c;
}

TEST(BroadcastContent, FrameRoundTrip) {
  auto framed = serialize_broadcast_content(sample()).value();
  EXPECT_EQ(util::hex_encode(util::ByteView(framed).first(4)), "514f5201");
  EXPECT_EQ(util::hex_encode(util::ByteView(framed).subspan(4, 1)), "83");
  EXPECT_EQ(deserialize_broadcast_content(framed).value(), sample());
  EXPECT_TRUE(verify_etag(sample()));

  auto seven = framed;
  seven[3] = 7;
  EXPECT_EQ(deserialize_broadcast_content(seven).value().version, 7);

  for (auto form : {record::Form::Named, record::Form::Positional}) {
    auto bytes = record::to_msgpack(sample(), {form});
    EXPECT_EQ(record::from_msgpack<BroadcastContent>(*bytes).value(), sample());
  }
}

TEST(BroadcastContent, FrameRefusals) {
  auto err = [](util::ByteView b) {
    auto r = deserialize_broadcast_content(b);
    return r ? std::string("ok") : r.error().to_string();
  };
  EXPECT_EQ(err(util::Bytes{'Q', 'O', 'R'}), "invalid broadcast content magic prefix");
  EXPECT_EQ(err(util::Bytes{'Q', 'O', 'X', 1, 0x80}), "invalid broadcast content magic prefix");
  EXPECT_EQ(err(util::Bytes{'Q', 'O', 'R', 0}), "unsupported broadcast content version: 0");
  EXPECT_EQ(err(util::Bytes(MAX_PAYLOAD_BYTES + 1, 0)), "broadcast payload too large: 10551301 bytes");

  auto with_metadata = [&](const std::string& metadata_hex) {
    return err(util::hex_decode("514f5201" "83" + s("version") + "01" + s("metadata") + metadata_hex + s("body") + "c400").value());
  };
  EXPECT_EQ(with_metadata("80"), "ok");
  EXPECT_EQ(with_metadata("81" + s("size") + "01"), "broadcast content deserialization failed: malformed broadcast content");
  EXPECT_EQ(with_metadata("81" + s("content_type") + s("text")), "broadcast content deserialization failed: malformed broadcast content");
  EXPECT_EQ(with_metadata("81" + s("etag") + s("ABC")), "invalid etag format: etag must be exactly 64 hex chars, got 3");
  EXPECT_EQ(with_metadata("81" + s("deploy_id") + s("a.b")), "invalid deploy ID: deploy_id must be ASCII alphanumeric, '-', or '_'");

  BroadcastContent big;
  big.body.resize(MAX_BODY_BYTES + 1);
  EXPECT_EQ(serialize_broadcast_content(big).error().to_string(), "body too large: 10485761 bytes (max 10485760)");
  big.body.resize(MAX_BODY_BYTES);
  EXPECT_TRUE(serialize_broadcast_content(big));

  auto stale = sample();
  stale.body.push_back('x');
  auto mismatch = verify_etag(stale).error();
  EXPECT_EQ(mismatch.message, *stale.metadata.etag);
  EXPECT_EQ(mismatch.actual, compute_etag(stale.body));
}

TEST(BroadcastContent, RecordReading) {
  auto meta = mp_read<ContentMetadata>("81" + s("path") + s("/a"));
  EXPECT_EQ(meta.path->as_str(), "/a");
  EXPECT_FALSE(meta.content_type);
  EXPECT_FALSE(meta.immutable);
  EXPECT_FALSE(mp_read<ContentMetadata>("94c0c0c0c0").immutable);
  EXPECT_TRUE(mp_read<ContentMetadata>("95c0c0c0c0c3").immutable);
  EXPECT_FALSE(mp_read<ContentMetadata>("81" + s("path") + "c0").path);
  EXPECT_EQ(mp_error<ContentMetadata>("93c0c0c0"), "invalid length 3, expected struct ContentMetadata with 5 elements");
  EXPECT_EQ(mp_error<ContentMetadata>("81" + s("size") + "01"),
            "unknown field `size`, expected one of `path`, `content_type`, `deploy_id`, `etag`, `immutable`");
  EXPECT_EQ(mp_error<ContentMetadata>("8105c0"), "invalid value: integer `5`, expected field index 0 <= i < 5");
  EXPECT_EQ(mp_error<ContentMetadata>("81" + s("path") + s("a/b")), "invalid content path: path must start with '/'");

  EXPECT_EQ(mp_error<BroadcastContent>("82" + s("version") + "01" + s("metadata") + "80"), "missing field `body`");
  EXPECT_NE(mp_error<BroadcastContent>("93cd0100" "80" "c400"), "ok");
  EXPECT_EQ(mp_read<BroadcastContent>("9301" "80" "920102").body, (util::Bytes{1, 2}));
  EXPECT_NE(mp_error<BroadcastContent>("c403010203"), "ok");
}

}  // namespace
