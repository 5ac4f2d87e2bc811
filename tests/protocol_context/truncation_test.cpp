// Every prefix and every single-byte change of valid encodings is either read
// or refused; nothing crashes or reads past the input (checked under ASan).
#include <gtest/gtest.h>

#include "protocol/context/broadcast_content.h"
#include "protocol/context/broadcast_records.h"
#include "protocol/context/group_context_extension.h"
#include "protocol/context/membership.h"
#include "protocol/context/metadata.h"

namespace {

using namespace qor::protocol::context;
namespace cap = qor::protocol::context::roles::capability;

template <class T>
void mutate_all(const util::Bytes& valid) {
  ASSERT_TRUE(record::from_msgpack<T>(valid));
  for (std::size_t n = 0; n < valid.size(); ++n) {
    EXPECT_FALSE(record::from_msgpack<T>(util::ByteView(valid).first(n))) << "prefix " << n;
  }
  for (std::size_t i = 0; i < valid.size(); ++i) {
    for (std::uint8_t b : {0x00, 0xc0, 0xdc, 0xde, 0xff, 0x7f}) {
      util::Bytes changed = valid;
      changed[i] = b;
      (void)record::from_msgpack<T>(changed);
    }
  }
}

TEST(Truncation, Records) {
  membership::MembershipState table;
  table.add_member("did:a", "admin", {roles::UcanToken{"i", "a", {{"w", "c"}}, "n"}});
  mutate_all<membership::MembershipState>(record::to_msgpack(table).value());

  metadata::MetadataSnapshot snap;
  snap.structural.ceiling = {cap::MessagesRead{}, cap::OutletCall{{"o"}}};
  snap.structural.ttl = 5;
  snap.operational.child_contexts = std::vector<std::string>{"x"};
  mutate_all<metadata::MetadataSnapshot>(record::to_msgpack(snap, {record::Form::Positional}).value());

  broadcast::BroadcastContextSnapshot b;
  b.context_id = "c";
  b.subscribers["s"] = {"s", 1, true};
  b.authors["a"] = broadcast::AuthorStateSnapshot{"a", {}, 1, 2, {"x"}};
  b.banned_subscribers = {"z"};
  mutate_all<broadcast::BroadcastContextSnapshot>(record::to_msgpack(b).value());

  broadcast_content::BroadcastContent content;
  content.metadata.path = broadcast_content::ContentPath::make("/a").value();
  content.body = {1, 2};
  mutate_all<broadcast_content::BroadcastContent>(record::to_msgpack(content).value());
}

TEST(Truncation, GroupContextExtension) {
  group_context_extension::QorContextExtension ext;
  ext.context_id = "c";
  ext.parent_context_ids = {"p"};
  ext.parent_governance_hash = group_context_extension::Digest{};
  auto bytes = group_context_extension::to_canonical_bytes(ext).value();
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    EXPECT_FALSE(group_context_extension::from_canonical_bytes(util::ByteView(bytes).first(n)));
  }
  EXPECT_EQ(group_context_extension::from_canonical_bytes(bytes).value(), ext);
}

}  // namespace
