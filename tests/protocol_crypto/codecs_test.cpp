#include <gtest/gtest.h>

#include "msgpack/writer.h"
#include "protocol/crypto/access_keys.h"
#include "protocol/crypto/sender_keys.h"

namespace {

using namespace qor::protocol::crypto;
using util::Bytes;

TEST(WrappedContentCodec, FormsAndExactLengths) {
  std::vector<access_keys::Recipient> rs = {{"did:a", access_keys::generate_access_key("c", "did:a")}};
  auto w = *access_keys::wrap_content(util::as_bytes("x"), rs, "c", "a", 0, 0);
  for (auto form : {record::Form::Named, record::Form::Positional}) {
    auto bytes = record::to_msgpack(w, {form});
    EXPECT_EQ(*record::from_msgpack<access_keys::WrappedContent>(*bytes), w);
  }
  // A received wrapped key of the wrong length, a nonce given as bin.
  auto encode = [&](std::size_t wrapped_len, bool nonce_as_bin) {
    msgpack::Writer m;
    m.map_header(3);
    m.str("ciphertext"); m.bin(w.ciphertext);
    m.str("nonce");
    if (nonce_as_bin) {
      m.bin(w.nonce);
    } else {
      m.array_header(12);
      for (auto b : w.nonce) m.uint(b);
    }
    m.str("wrapped_ceks");
    m.array_header(1);
    m.array_header(2);
    m.bin(w.wrapped_ceks[0].member_id);
    m.bin(Bytes(wrapped_len, 1));
    return m.take();
  };
  EXPECT_TRUE(record::from_msgpack<access_keys::WrappedContent>(encode(40, true)));
  for (std::size_t n : {39u, 41u})
    EXPECT_EQ(record::from_msgpack<access_keys::WrappedContent>(encode(n, false)).error().message,
              "expected 40 bytes, got " + std::to_string(n));

  access_keys::AccessKeyStore store;
  store.set("c", "did:a", rs[0].second);
  auto bytes = record::to_msgpack(store);
  auto back = record::from_msgpack<access_keys::AccessKeyStore>(*bytes);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back->get("c", "did:a"), rs[0].second);
}

TEST(SenderKeyCodec, ExactlyThirtyTwoBytes) {
  auto array_of = [](std::size_t n) {
    msgpack::Writer w;
    w.array_header(n);
    for (std::size_t i = 0; i < n; ++i) w.uint(i * 7 % 256);
    return w.take();
  };
  auto ok = record::from_msgpack<sender_keys::SenderKey>(array_of(32));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->bytes()[1], 7);
  EXPECT_EQ(*record::to_msgpack(*ok), array_of(32));
  EXPECT_FALSE(record::from_msgpack<sender_keys::SenderKey>(array_of(31)));
  EXPECT_FALSE(record::from_msgpack<sender_keys::SenderKey>(array_of(33)));
  auto bin_of = [](std::size_t n) {
    msgpack::Writer w;
    w.bin(Bytes(n, 3));
    return w.take();
  };
  EXPECT_EQ(record::from_msgpack<sender_keys::SenderKey>(bin_of(32))->bytes()[31], 3);
  // a bin of any other length is refused, never cut down or padded
  EXPECT_EQ(record::from_msgpack<sender_keys::SenderKey>(bin_of(31)).error().message,
            "invalid length 31, expected an array of length 32");
  EXPECT_EQ(record::from_msgpack<sender_keys::SenderKey>(bin_of(33)).error().message,
            "invalid length 33, expected an array of length 32");
}

}  // namespace
