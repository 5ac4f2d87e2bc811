#include <gtest/gtest.h>

#include "mls/epoch_grace/epoch_grace.h"
#include "msgpack/writer.h"

namespace {

using qor::mls::epoch_grace::GraceEntry;

TEST(GraceEntryCodec, BothFormsAndRefusals) {
  GraceEntry e{7, 1'700'000'000};
  for (auto form : {record::Form::Named, record::Form::Positional})
    EXPECT_EQ(*record::from_msgpack<GraceEntry>(*record::to_msgpack(e, {form})), e);
  EXPECT_EQ(*record::to_json_string(e), R"({"epoch":7,"expires_at_unix_secs":1700000000})");
  msgpack::Writer one;
  one.array_header(1);
  one.uint(7);
  EXPECT_FALSE(record::from_msgpack<GraceEntry>(one.take()));
  msgpack::Writer missing;
  missing.map_header(1);
  missing.str("epoch");
  missing.uint(7);
  EXPECT_EQ(record::from_msgpack<GraceEntry>(missing.take()).error().message,
            "missing field `expires_at_unix_secs`");
  msgpack::Writer scalar;
  scalar.uint(1);
  EXPECT_NE(record::from_msgpack<GraceEntry>(scalar.take()).error().message.find("struct GraceEntry"),
            std::string::npos);
}

}  // namespace
