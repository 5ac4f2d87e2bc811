#include "protocol/context/spending_context.h"

#include <gtest/gtest.h>

namespace {

using qor::protocol::context::invitation::SpendingContext;
using qor::protocol::context::invitation::spending_context_from_json;

std::string error(std::string_view text) {
  auto r = spending_context_from_json(text);
  return r ? "ok" : r.error().message;
}

TEST(SpendingContext, Reads) {
  EXPECT_EQ(spending_context_from_json(R"({"has_spending_ucan":false,"configured_adapters":[],"available_balance":0})").value(),
            (SpendingContext{false, {}, 0}));
  EXPECT_EQ(spending_context_from_json(R"( [true, ["x"], 5] )").value(), (SpendingContext{true, {"x"}, 5}));
  EXPECT_EQ(spending_context_from_json(
                R"({"extra":{"a":[1,{"b":2}]},"available_balance":18446744073709551615,"configured_adapters":["a","b"],"has_spending_ucan":true})")
                .value(),
            (SpendingContext{true, {"a", "b"}, UINT64_MAX}));
}

TEST(SpendingContext, Refusals) {
  EXPECT_EQ(error(R"([true, ["x"]])").rfind("invalid length 2, expected struct SpendingContext with 3 elements", 0), 0u);
  EXPECT_EQ(error(R"({"has_spending_ucan":true,"configured_adapters":[]})").rfind("missing field `available_balance`", 0), 0u);
  EXPECT_EQ(error(R"({"configured_adapters":[]})").rfind("missing field `has_spending_ucan`", 0), 0u);
  EXPECT_EQ(error(R"({"has_spending_ucan":true,"has_spending_ucan":true})").rfind("duplicate field `has_spending_ucan`", 0), 0u);
  EXPECT_EQ(error("5").rfind("invalid type: integer `5`, expected struct SpendingContext", 0), 0u);
  for (const char* bad : {R"([true,[],1e3])", R"([true,[],5.0])", R"([true,[],-1])", R"([1,[],0])", R"(["true",[],0])",
                          R"([true,null,0])", R"([true,[],0,1])", R"([true,[],0] x)"}) {
    SCOPED_TRACE(bad);
    EXPECT_NE(error(bad), "ok");
  }
}

}  // namespace
