#include <cmath>

#include "jsonschema/internal.h"

namespace jsonschema::detail {

void Annotations::merge(const Annotations& other) {
  all_properties = all_properties || other.all_properties;
  properties.insert(other.properties.begin(), other.properties.end());
  all_items = all_items || other.all_items;
  prefix_items = std::max(prefix_items, other.prefix_items);
  contained.insert(other.contained.begin(), other.contained.end());
}

bool eval_node(const Node& node, const json& instance, Ctx& ctx, Annotations& ann) {
  if (ctx.aborted()) return false;
  if (++ctx.steps > ctx.limits.max_steps) {
    ctx.fatal = "validation exceeded its limit of " + std::to_string(ctx.limits.max_steps) + " steps";
    return false;
  }
  if (node.is_bool) {
    if (node.bool_value) return true;
    ctx.fail("False schema does not allow " + dump(instance));
    return false;
  }
  if (ctx.depth >= ctx.limits.max_evaluation_depth) {
    ctx.fatal = "validation exceeded its nesting limit of " + std::to_string(ctx.limits.max_evaluation_depth);
    return false;
  }
  ++ctx.depth;
  bool pushed = false;
  if (node.resource != nullptr && (ctx.scope.empty() || ctx.scope.back() != node.resource)) {
    ctx.scope.push_back(node.resource);
    pushed = true;
  }
  bool ok = true;
  for (const auto& keyword : node.keywords) {
    if (!keyword->eval(instance, ctx, ann) || ctx.aborted()) {
      ok = false;
      break;
    }
  }
  if (pushed) ctx.scope.pop_back();
  --ctx.depth;
  return ok;
}

std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

namespace {

bool is_integer_kind(const json& v) { return v.is_number_integer(); }

__int128 as_int128(const json& v) {
  if (v.is_number_unsigned()) return static_cast<__int128>(v.get<std::uint64_t>());
  return static_cast<__int128>(v.get<std::int64_t>());
}

long double as_long_double(const json& v) {
  if (v.is_number_unsigned()) return static_cast<long double>(v.get<std::uint64_t>());
  if (v.is_number_integer()) return static_cast<long double>(v.get<std::int64_t>());
  return static_cast<long double>(v.get<double>());
}

}  // namespace

int compare_numbers(const json& a, const json& b) {
  if (is_integer_kind(a) && is_integer_kind(b)) {
    __int128 x = as_int128(a), y = as_int128(b);
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  // A long double holds every 64-bit integer and every double exactly.
  long double x = as_long_double(a), y = as_long_double(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

bool equal(const json& a, const json& b) {
  if (a.is_number() && b.is_number()) return compare_numbers(a, b) == 0;
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case json::value_t::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!equal(a[i], b[i])) return false;
      }
      return true;
    }
    case json::value_t::object: {
      if (a.size() != b.size()) return false;
      for (auto it = a.begin(); it != a.end(); ++it) {
        auto other = b.find(it.key());
        if (other == b.end() || !equal(*it, *other)) return false;
      }
      return true;
    }
    default:
      return a == b;
  }
}

std::size_t code_points(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

}  // namespace jsonschema::detail
