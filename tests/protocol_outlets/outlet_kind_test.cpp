#include "protocol/outlets/schema/outlet_kind.h"

#include <gtest/gtest.h>

namespace qor::protocol::context::outlets {
namespace {

TEST(OutletKind, WireNamesEverywhere) {
  EXPECT_EQ(record::to_json_string(OutletKind::Query).value(), "\"query\"");
  EXPECT_EQ(record::to_msgpack(OutletKind::Action).value(), (util::Bytes{0xa6, 'a', 'c', 't', 'i', 'o', 'n'}));
  EXPECT_EQ(record::from_json<OutletKind>("\"action\"").value(), OutletKind::Action);
  EXPECT_EQ(record::from_json<OutletKind>("{\"query\":null}").value(), OutletKind::Query);
  EXPECT_EQ(record::from_msgpack<OutletKind>(util::Bytes{0x00}).value(), OutletKind::Query);
  EXPECT_TRUE(record::from_json<OutletKind>("\"Query\"").error().message.starts_with(
      "unknown variant `Query`, expected `query` or `action`"));
  EXPECT_TRUE(record::from_msgpack<OutletKind>(util::Bytes{0x02}).error().message.starts_with(
      "invalid value: integer `2`, expected variant index 0 <= i < 2"));
  EXPECT_EQ(display_name(OutletKind::Action), "Action");
}

}  // namespace
}  // namespace qor::protocol::context::outlets
