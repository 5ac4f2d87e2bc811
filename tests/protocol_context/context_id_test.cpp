#include "protocol/context/context_id.h"

#include <gtest/gtest.h>

#include "bytes/hex.h"
#include "primitives/primitives.h"

namespace {

using namespace qor::protocol::context;

std::string hex(const RoutingId& id) { return util::hex_encode(util::ByteView(id)); }
std::string sha_hex(std::string_view text) {
  return hex(primitives::sha256(util::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
}

TEST(ContextId, EmptyId) {
  const std::string empty_sha = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  EXPECT_EQ(hex(context_id_bytes("")), empty_sha);
  EXPECT_EQ(hex(broadcast_routing_id("")), empty_sha);
  EXPECT_EQ(hex(context_routing_id("")), sha_hex("qor:context-routing:"));
}

TEST(ContextId, HashesTheTextNeverItsDecodedBytes) {
  const std::string id(64, 'a');
  const std::string upper(64, 'A');
  EXPECT_EQ(hex(broadcast_routing_id(id)), sha_hex(id));
  EXPECT_EQ(hex(context_id_bytes(id)), sha_hex(id));
  EXPECT_EQ(hex(context_routing_id(id)), sha_hex("qor:context-routing:" + id));
  EXPECT_NE(broadcast_routing_id(id), broadcast_routing_id(upper));
  EXPECT_NE(context_routing_id(id), context_routing_id(upper));
  EXPECT_NE(context_routing_id(id), broadcast_routing_id(id));
}

}  // namespace
