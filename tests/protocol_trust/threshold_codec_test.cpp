#include <gtest/gtest.h>

#include "bytes/hex.h"
#include "protocol/trust/threshold.h"

namespace qor::protocol::trust {
namespace {

util::Bytes mp_threshold_codec(std::function<void(msgpack::Writer&)> f) {
  msgpack::Writer w;
  f(w);
  return w.take();
}

TEST(ThresholdRequirementCodec, DefaultsValidationAndFloatWidth) {
  auto three_named = mp_threshold_codec([](msgpack::Writer& w) {
    w.map_header(3);
    w.str("required_count"), w.uint(2);
    w.str("total_attestors"), w.uint(3);
    w.str("independence_threshold"), w.uint(1);
  });
  auto three_array = mp_threshold_codec([](msgpack::Writer& w) {
    w.array_header(3);
    w.uint(2), w.uint(3), w.f64(1.0);
  });
  const ThresholdRequirement expected{2, 3, 1.0, 0.1, 0.5, 0.2};
  EXPECT_EQ(record::from_msgpack<ThresholdRequirement>(three_named).value(), expected);
  EXPECT_EQ(record::from_msgpack<ThresholdRequirement>(three_array).value(), expected);

  auto lacking = mp_threshold_codec([](msgpack::Writer& w) {
    w.map_header(1);
    w.str("required_count"), w.uint(2);
  });
  EXPECT_EQ(record::from_msgpack<ThresholdRequirement>(lacking).error().message, "missing field `total_attestors`");
  auto two = mp_threshold_codec([](msgpack::Writer& w) {
    w.array_header(2);
    w.uint(2), w.uint(3);
  });
  EXPECT_EQ(record::from_msgpack<ThresholdRequirement>(two).error().message,
            "invalid length 2, expected struct ThresholdRequirementRaw with 6 elements");
  auto too_many = mp_threshold_codec([](msgpack::Writer& w) {
    w.array_header(3);
    w.uint(5), w.uint(3), w.f64(0.5);
  });
  EXPECT_EQ(record::from_msgpack<ThresholdRequirement>(too_many).error().message,
            "ThresholdRequirement::required_count (5) must be <= total_attestors (3)");

  const auto bytes = util::hex_encode(record::to_msgpack(ThresholdRequirement{0, 0, 0.0, 0.0, 0.0, 0.0},
                                                         {record::Form::Positional})
                                          .value());
  EXPECT_EQ(bytes, "960000cb0000000000000000cb0000000000000000cb0000000000000000cb0000000000000000");
  EXPECT_EQ(record::from_msgpack<ThresholdRequirement>(record::to_msgpack(expected).value()).value(), expected);
}

}  // namespace
}  // namespace qor::protocol::trust
