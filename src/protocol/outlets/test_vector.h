#pragma once
// One worked example of an outlet call: an input, the output the outlet must
// return for it, and a label. Vectors are known by their list position.
#include <string>
#include <string_view>
#include <tuple>

#include <nlohmann/json.hpp>

#include "protocol/outlets/schema/json_value_codec.h"
#include "record/record.h"

namespace qor::protocol::context::outlets::registry {

struct OutletTestVector {
  nlohmann::json input;
  nlohmann::json expected_output;
  std::string description;  // may be empty

  static constexpr std::string_view record_name = "OutletTestVector";
  static constexpr auto fields() {
    return std::tuple{
        record::field("input", &OutletTestVector::input, JsonValueCodec{}),
        record::field("expected_output", &OutletTestVector::expected_output, JsonValueCodec{}),
        record::field("description", &OutletTestVector::description),
    };
  }
};

// Equality of JSON values as verification sees it: numbers are equal only
// when of the same kind (non-negative integer, negative integer, float) and
// value, so 1 differs from 1.0 and NaN equals nothing; object member order
// never matters. (nlohmann's own == treats 1 and 1.0 as equal.)
bool json_values_equal(const nlohmann::json& a, const nlohmann::json& b);

bool operator==(const OutletTestVector& a, const OutletTestVector& b);

}  // namespace qor::protocol::context::outlets::registry
