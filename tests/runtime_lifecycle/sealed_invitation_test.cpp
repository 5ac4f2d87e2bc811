// The sealed invitation's wire form, byte for byte: peers read it by the
// named fields in this order, byte strings as bin.
#include <gtest/gtest.h>

#include "runtime/lifecycle/sealed_invitation.h"

namespace qor::runtime::lifecycle {
namespace {

util::Bytes text(std::string_view s) { return util::Bytes(s.begin(), s.end()); }

TEST(SealedInvitation, WireFormIsTheNamedMapInOrder) {
  SealedInvitation s{std::string(64, 'a'), "did:dht:z" + std::string(51, 'b'), util::Bytes(32, 0x11),
                     util::Bytes(300, 0x22)};
  auto wire = s.to_wire_bytes();
  ASSERT_TRUE(wire);
  util::Bytes want{0x84, 0xaa};
  auto add = [&](const util::Bytes& b) { want.insert(want.end(), b.begin(), b.end()); };
  add(text("context_id"));
  add({0xd9, 0x40});
  add(text(s.context_id));
  add({0xab});
  add(text("creator_did"));
  add({0xd9, 0x3c});
  add(text(s.creator_did));
  add({0xa3});
  add(text("enc"));
  add({0xc4, 0x20});
  add(s.enc);
  add({0xaa});
  add(text("ciphertext"));
  add({0xc5, 0x01, 0x2c});
  add(s.ciphertext);
  EXPECT_EQ(*wire, want);
  auto back = SealedInvitation::from_wire_bytes(*wire);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, s);
}

TEST(SealedInvitation, ReadingRefusesBrokenInput) {
  SealedInvitation s{std::string(64, 'a'), "did:dht:zx", util::Bytes(31, 1), util::Bytes(5, 2)};
  auto short_enc = s.to_wire_bytes();
  ASSERT_TRUE(short_enc);
  for (const auto& bad : {*short_enc, util::Bytes{0x84}, util::Bytes{}, util::Bytes{0xc0}}) {
    EXPECT_FALSE(SealedInvitation::from_wire_bytes(bad));
  }
}

}  // namespace
}  // namespace qor::runtime::lifecycle
