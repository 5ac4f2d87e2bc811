// Saving a group writes its epoch secrets, ratchet keys and signature key; the
// writer must leave no copy of them in freed memory.
#include <gtest/gtest.h>

#include "../msgpack/freed_memory.h"
#include "mls/group.h"
#include "mls/storage.h"
#include "mls/tls_codec.h"

namespace {

TEST(SecretState, SavingAGroupLeavesNoCopyOfItsSignatureKeyInFreedMemory) {
  auto suite = mls::CipherSuite::default_suite();
  auto signer = suite.generate_signature_key_pair();
  auto credential = mls::Credential::basic(util::to_bytes("alice"));
  auto group = mls::Group::create(suite, {}, credential, signer, {}, {});
  ASSERT_TRUE(group) << group.error();
  for (int i = 0; i < 3; ++i) {  // a few epochs of past state make the saved form grow
    ASSERT_TRUE(group->commit({}));
    ASSERT_TRUE(group->merge_pending_commit());
  }
  mls::InMemoryStorage store;
  const util::ByteView key = signer.private_key.view().first(32);
  {
    freed_memory::Watch watch(key);
    ASSERT_TRUE(group->save(store));
    (void)group->serialize();
    EXPECT_EQ(watch.blocks(), 0);
  }
  auto loaded = mls::Group::load(store, group->group_id());
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->epoch_authenticator(), group->epoch_authenticator());
}

// The TLS writer over a wiping buffer, nested vectors included, writes what
// the plain one writes and leaves nothing behind.
TEST(SecretState, TlsWriterIntoAWipingBuffer) {
  util::Bytes marker(32);
  for (std::size_t i = 0; i < marker.size(); ++i) marker[i] = static_cast<std::uint8_t>(0x5A ^ (i * 29 + 3));
  const util::SecretBytes secret{util::ByteView(marker)};
  auto fill = [&](mls::tls::Writer& w) {
    for (int i = 0; i < 50; ++i) {
      w.u32(static_cast<std::uint32_t>(i));
      w.vector([&](mls::tls::Writer& inner) {
        inner.opaque(secret.view());
        inner.u64(7);
      });
      w.opaque(util::Bytes(40, static_cast<std::uint8_t>(i)));
    }
  };
  mls::tls::Writer plain;
  fill(plain);
  freed_memory::Watch watch(secret.view());
  {
    util::SecretBytes out;
    mls::tls::Writer w(out);
    fill(w);
    EXPECT_TRUE(w.bytes().empty());
    EXPECT_TRUE(util::equal_constant_time(out.view(), plain.bytes()));
  }
  EXPECT_EQ(watch.blocks(), 0);
  watch.stop();
  util::Bytes leftover = plain.take();
  util::secure_wipe(leftover.data(), leftover.size());
}

}  // namespace
