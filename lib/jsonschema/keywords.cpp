// Every validation keyword: how it is built from the schema and how it judges
// a value. Keywords of one node run in the order they are built here; the
// first that fails ends the node, so that order decides which violation is
// reported when a value has several.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_set>

#include "jsonschema/formats.h"
#include "jsonschema/internal.h"
#include "jsonschema/uri.h"

namespace jsonschema::detail {
namespace {

const json* member(const json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A keyword's non-negative integer argument ("minLength": 2 or 2.0).
std::optional<std::uint64_t> count_arg(const json* v) {
  if (v == nullptr || !v->is_number()) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  // A value built in C++ from an int literal is stored signed even when it is not negative.
  if (v->is_number_integer()) {
    auto i = v->get<std::int64_t>();
    if (i < 0) return std::nullopt;
    return static_cast<std::uint64_t>(i);
  }
  double d = v->get<double>();
  if (!(d >= 0) || d != std::floor(d) || d > 1.8e19) return std::nullopt;
  return static_cast<std::uint64_t>(d);
}

std::string plural(const json& limit, const char* one, const char* many) {
  bool is_one = limit.is_number() && compare_numbers(limit, json(1)) == 0;
  return is_one ? one : many;
}

// Follows a reference with loop detection and merges its annotations.
bool follow(const Node* target, const json& instance, Ctx& ctx, Annotations& ann) {
  for (const auto& [node, value] : ctx.refs) {
    if (node == target && value == &instance) {
      ctx.fatal = "infinite recursion: a reference leads back to itself without consuming the value";
      return false;
    }
  }
  ctx.refs.emplace_back(target, &instance);
  Annotations local;
  bool ok = eval_node(*target, instance, ctx, local);
  ctx.refs.pop_back();
  if (ok) ann.merge(local);
  return ok;
}

// Evaluates a subschema against the same value, annotations merged on success.
bool apply(const Node* node, const json& instance, Ctx& ctx, Annotations& ann) {
  Annotations local;
  bool ok = eval_node(*node, instance, ctx, local);
  if (ok) ann.merge(local);
  return ok;
}

// Evaluates a subschema against a member or element of the value.
bool apply_child(const Node* node, const json& child, Ctx& ctx) {
  Annotations unused;
  return eval_node(*node, child, ctx, unused);
}

// Runs `body` with violation texts switched off (for combinators that only
// need verdicts) and restores them.
template <typename F>
auto quietly(Ctx& ctx, F body) {
  std::string* saved = ctx.error;
  ctx.error = nullptr;
  auto result = body();
  ctx.error = saved;
  return result;
}

std::string quoted_names(const std::vector<std::string_view>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += "'";
    out += names[i];
    out += "'";
  }
  return out;
}

std::string was_were(std::size_t n) { return n == 1 ? " was unexpected)" : " were unexpected)"; }

// ---------------------------------------------------------------------------
// References

class RefKw final : public Keyword {
 public:
  explicit RefKw(const Node* target) : target_(target) {}
  bool eval(const json& instance, Ctx& ctx, Annotations& ann) const override {
    return follow(target_, instance, ctx, ann);
  }
  void same_instance(std::vector<const Node*>& out) const override { out.push_back(target_); }

 private:
  const Node* target_;
};

class DynamicRefKw final : public Keyword {
 public:
  DynamicRefKw(const Node* target, std::string anchor, bool dynamic)
      : target_(target), anchor_(std::move(anchor)), dynamic_(dynamic) {}
  bool eval(const json& instance, Ctx& ctx, Annotations& ann) const override {
    const Node* target = target_;
    if (dynamic_) {
      for (const Resource* resource : ctx.scope) {
        auto it = resource->dynamic_anchors.find(anchor_);
        if (it != resource->dynamic_anchors.end()) {
          target = it->second;
          break;
        }
      }
    }
    return follow(target, instance, ctx, ann);
  }

 private:
  const Node* target_;
  std::string anchor_;
  bool dynamic_;
};

class RecursiveRefKw final : public Keyword {
 public:
  RecursiveRefKw(const Node* target, bool dynamic) : target_(target), dynamic_(dynamic) {}
  bool eval(const json& instance, Ctx& ctx, Annotations& ann) const override {
    const Node* target = target_;
    if (dynamic_) {
      for (const Resource* resource : ctx.scope) {
        if (resource->recursive_anchor && resource->root != nullptr) {
          target = resource->root;
          break;
        }
      }
    }
    return follow(target, instance, ctx, ann);
  }

 private:
  const Node* target_;
  bool dynamic_;
};

// ---------------------------------------------------------------------------
// Any value

bool is_integral(const json& v) {
  if (v.is_number_integer()) return true;
  if (!v.is_number_float()) return false;
  double d = v.get<double>();
  return std::isfinite(d) && d == std::floor(d);
}

bool has_type(const json& v, std::string_view type) {
  if (type == "null") return v.is_null();
  if (type == "boolean") return v.is_boolean();
  if (type == "object") return v.is_object();
  if (type == "array") return v.is_array();
  if (type == "number") return v.is_number();
  if (type == "string") return v.is_string();
  if (type == "integer") return is_integral(v);
  return false;
}

class TypeKw final : public Keyword {
 public:
  explicit TypeKw(std::vector<std::string> types) : types_(std::move(types)) {}
  bool eval(const json& instance, Ctx& ctx, Annotations&) const override {
    for (const auto& t : types_) {
      if (has_type(instance, t)) return true;
    }
    if (types_.size() == 1) {
      ctx.fail(dump(instance) + " is not of type \"" + types_[0] + "\"");
    } else {
      std::vector<std::string> sorted = types_;
      std::sort(sorted.begin(), sorted.end());
      std::string text = dump(instance) + " is not of types ";
      for (std::size_t i = 0; i < sorted.size(); ++i) {
        if (i > 0) text += ", ";
        text += "\"" + sorted[i] + "\"";
      }
      ctx.fail(std::move(text));
    }
    return false;
  }

 private:
  std::vector<std::string> types_;
};

class EnumKw final : public Keyword {
 public:
  explicit EnumKw(const json* options) : options_(options) {}
  bool eval(const json& instance, Ctx& ctx, Annotations&) const override {
    for (const auto& option : *options_) {
      if (equal(option, instance)) return true;
    }
    ctx.fail(dump(instance) + " is not one of " + dump(*options_));
    return false;
  }

 private:
  const json* options_;
};

class ConstKw final : public Keyword {
 public:
  explicit ConstKw(const json* value) : value_(value) {}
  bool eval(const json& instance, Ctx& ctx, Annotations&) const override {
    if (equal(*value_, instance)) return true;
    ctx.fail(dump(*value_) + " was expected");
    return false;
  }

 private:
  const json* value_;
};

// ---------------------------------------------------------------------------
// Numbers

class BoundKw final : public Keyword {
 public:
  BoundKw(const json* limit, bool upper, bool exclusive) : limit_(limit), upper_(upper), exclusive_(exclusive) {}
  bool eval(const json& instance, Ctx& ctx, Annotations&) const override {
    if (!instance.is_number()) return true;
    int c = compare_numbers(instance, *limit_);
    bool ok = upper_ ? (exclusive_ ? c < 0 : c <= 0) : (exclusive_ ? c > 0 : c >= 0);
    if (ok) return true;
    std::string relation = upper_ ? (exclusive_ ? " is greater than or equal to the maximum of "
                                                : " is greater than the maximum of ")
                                  : (exclusive_ ? " is less than or equal to the minimum of "
                                                : " is less than the minimum of ");
    ctx.fail(dump(instance) + relation + dump(*limit_));
    return false;
  }

 private:
  const json* limit_;
  bool upper_;
  bool exclusive_;
};

class MultipleOfKw final : public Keyword {
 public:
  explicit MultipleOfKw(const json* divisor) : divisor_(divisor) {}
  bool eval(const json& instance, Ctx& ctx, Annotations&) const override {
    if (!instance.is_number()) return true;
    bool ok;
    if (instance.is_number_integer() && divisor_->is_number_integer()) {
      __int128 v = instance.is_number_unsigned() ? static_cast<__int128>(instance.get<std::uint64_t>())
                                                 : static_cast<__int128>(instance.get<std::int64_t>());
      __int128 d = divisor_->is_number_unsigned() ? static_cast<__int128>(divisor_->get<std::uint64_t>())
                                                  : static_cast<__int128>(divisor_->get<std::int64_t>());
      ok = d == 0 || v % d == 0;
    } else {
      double v = instance.get<double>();
      double d = divisor_->get<double>();
      double q = v / d;
      if (!std::isfinite(q)) {
        // Too large to divide, but an integer is a multiple of any d with
        // an integral 1/d.
        double inverse = 1.0 / d;
        ok = std::isfinite(v) && v == std::floor(v) && std::isfinite(inverse) && inverse == std::floor(inverse);
      } else {
        double r = std::nearbyint(q);
        ok = std::fabs(q - r) <= 1e-9 * std::max(1.0, std::fabs(r));
      }
    }
    if (ok) return true;
    ctx.fail(dump(instance) + " is not a multiple of " + dump(*divisor_));
    return false;
  }

 private:
  const json* divisor_;
};

// ---------------------------------------------------------------------------
// Strings

class LengthKw final : public Keyword {
 public:
  LengthKw(const json* limit, std::uint64_t n, bool upper) : limit_(limit), n_(n), upper_(upper) {}
  bool eval(const json& instance, Ctx& ctx, Annotations&) const override {
    if (!instance.is_string()) return true;
    std::size_t len = code_points(instance.get_ref<const std::string&>());
    if (upper_ ? len <= n_ : len >= n_) return true;
    ctx.fail(dump(instance) + (upper_ ? " is longer than " : " is shorter than ") + dump(*limit_) +
             plural(*limit_, " character", " characters"));
    return false;
  }

 private:
  const json* limit_;
  std::uint64_t n_;
  bool upper_;
};

class PatternKw final : public Keyword {
 public:
  PatternKw(std::shared_ptr<const EcmaRegex> regex, std::string source)
      : regex_(std::move(regex)), source_(std::move(source)) {}
  bool eval(const json& instance, Ctx& ctx, Annotations&) const override {
    if (!instance.is_string()) return true;
    auto found = regex_->search(instance.get_ref<const std::string&>());
    if (!found) {
      ctx.fatal = found.error();
      return false;
    }
    if (*found) return true;
    ctx.fail(dump(instance) + " does not match \"" + source_ + "\"");
    return false;
  }

 private:
  std::shared_ptr<const EcmaRegex> regex_;
  std::string source_;
};

class FormatKw final : public Keyword {
 public:
  explicit FormatKw(std::string name) : name_(std::move(name)) {}
  bool eval(const json& instance, Ctx& ctx, Annotations&) const override {
    if (!instance.is_string()) return true;
    auto ok = check_format(name_, instance.get_ref<const std::string&>());
    if (!ok || *ok) return true;
    ctx.fail(dump(instance) + " is not a \"" + name_ + "\"");
    return false;
  }

 private:
  std::string name_;
};

std::optional<std::string> base64_decode(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  std::size_t padding = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '=') {
      if (i + 2 < text.size()) return std::nullopt;
      ++padding;
      continue;
    }
    if (padding > 0) return std::nullopt;
    int v = value(c);
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

class ContentKw final : public Keyword {
 public:
  ContentKw(std::optional<std::string> encoding, std::optional<std::string> media)
      : encoding_(std::move(encoding)), media_(std::move(media)) {}
  bool eval(const json& instance, Ctx& ctx, Annotations&) const override {
    if (!instance.is_string()) return true;
    std::string text = instance.get<std::string>();
    if (encoding_ && *encoding_ == "base64") {
      auto decoded = base64_decode(text);
      if (!decoded) {
        ctx.fail(dump(instance) + " is not compliant with \"" + *encoding_ + "\" content encoding");
        return false;
      }
      text = std::move(*decoded);
    }
    if (media_ && *media_ == "application/json" && !json::accept(text)) {
      ctx.fail(dump(instance) + " is not compliant with \"" + *media_ + "\" media type");
      return false;
    }
    return true;
  }

 private:
  std::optional<std::string> encoding_;
  std::optional<std::string> media_;
};

// ---------------------------------------------------------------------------
// Arrays

// "items" as one schema for every element (every draft) or, with `from`, for
// the elements after a prefix ("additionalItems", 2020-12 "items").
class ItemsKw final : public Keyword {
 public:
  ItemsKw(const Node* node, std::size_t from) : node_(node), from_(from) {}
  bool eval(const json& instance, Ctx& ctx, Annotations& ann) const override {
    if (!instance.is_array()) return true;
    if (node_->is_bool && !node_->bool_value && instance.size() > from_) {
      std::string items;
      for (std::size_t i = from_; i < instance.size(); ++i) {
        if (i > from_) items += ", ";
        items += dump(instance[i]);
      }
      ctx.fail("Additional items are not allowed (" + items + was_were(instance.size() - from_));
      return false;
    }
    for (std::size_t i = from_; i < instance.size(); ++i) {
      if (!apply_child(node_, instance[i], ctx)) return false;
    }
    ann.all_items = true;
    return true;
  }

 private:
  const Node* node_;
  std::size_t from_;
};

// "items" as an array (drafts 4 to 2019-09) or "prefixItems" (2020-12).
class PrefixItemsKw final : public Keyword {
 public:
  explicit PrefixItemsKw(std::vector<const Node*> nodes) : nodes_(std::move(nodes)) {}
  bool eval(const json& instance, Ctx& ctx, Annotations& ann) const override {
    if (!instance.is_array()) return true;
    std::size_t n = std::min(nodes_.size(), instance.size());
    for (std::size_t i = 0; i < n; ++i) {
      if (!apply_child(nodes_[i], instance[i], ctx)) return false;
    }
    ann.prefix_items = std::max(ann.prefix_items, n);
    if (n == instance.size() && n > 0) ann.prefix_items = instance.size();
    return true;
  }

 private:
  std::vector<const Node*> nodes_;
};

class ContainsKw final : public Keyword {
 public:
  ContainsKw(const Node* node, std::optional<std::uint64_t> min, const json* min_json,
             std::optional<std::uint64_t> max, const json* max_json)
      : node_(node), min_(min), min_json_(min_json), max_(max), max_json_(max_json) {}
  bool eval(const json& instance, Ctx& ctx, Annotations& ann) const override {
    if (!instance.is_array()) return true;
    std::uint64_t matches = 0;
    std::vector<std::size_t> found;
    bool aborted = quietly(ctx, [&] {
      for (std::size_t i = 0; i < instance.size(); ++i) {
        if (apply_child(node_, instance[i], ctx)) {
          ++matches;
          found.push_back(i);
        }
        if (ctx.aborted()) return true;
      }
      return false;
    });
    if (aborted) return false;
    std::uint64_t min = min_.value_or(1);
    if (matches < min) {
      if (min_json_ == nullptr || matches == 0) {
        ctx.fail("None of " + dump(instance) + " are valid under the given schema");
      } else {
        ctx.fail("Too few items match the given schema (expected at least " + dump(*min_json_) + " but only " +
                 std::to_string(matches) + " matched)");
      }
      return false;
    }
    if (max_ && matches > *max_) {
      ctx.fail("Too many items match the given schema (expected at most " + dump(*max_json_) + ")");
      return false;
    }
    ann.contained.insert(found.begin(), found.end());
    return true;
  }

 private:
  const Node* node_;
  std::optional<std::uint64_t> min_;
  const json* min_json_;
  std::optional<std::uint64_t> max_;
  const json* max_json_;
};

class CountKw final : public Keyword {
 public:
  enum Kind { MinItems, MaxItems, MinProperties, MaxProperties };
  CountKw(Kind kind, const json* limit, std::uint64_t n) : kind_(kind), limit_(limit), n_(n) {}
  bool eval(const json& instance, Ctx& ctx, Annotations&) const override {
    bool items = kind_ == MinItems || kind_ == MaxItems;
    if (items ? !instance.is_array() : !instance.is_object()) return true;
    bool upper = kind_ == MaxItems || kind_ == MaxProperties;
    std::size_t size = instance.size();
    if (upper ? size <= n_ : size >= n_) return true;
    std::string text = dump(instance) + (upper ? " has more than " : " has less than ") + dump(*limit_);
    text += items ? plural(*limit_, " item", " items") : plural(*limit_, " property", " properties");
    ctx.fail(std::move(text));
    return false;
  }

 private:
  Kind kind_;
  const json* limit_;
  std::uint64_t n_;
};

// A text that two values share exactly when they are equal as JSON Schema
// compares them, so that uniqueness is a set lookup rather than n² compares.
void canonical_string(const std::string& text, std::string& out) {
  out += std::to_string(text.size());
  out += ':';
  out += text;
}

void canonical(const json& v, std::string& out) {
  switch (v.type()) {
    case json::value_t::number_integer:
      out += 'n';
      out += std::to_string(v.get<std::int64_t>());
      return;
    case json::value_t::number_unsigned:
      out += 'n';
      out += std::to_string(v.get<std::uint64_t>());
      return;
    case json::value_t::number_float: {
      double d = v.get<double>();
      out += 'n';
      if (d == std::floor(d) && std::fabs(d) < 9.2e18) {
        out += std::to_string(static_cast<std::int64_t>(d));
      } else if (d == std::floor(d) && d > 0 && d < 1.8e19) {
        out += std::to_string(static_cast<std::uint64_t>(d));
      } else {
        char buf[40];
        std::snprintf(buf, sizeof buf, "%.17g", d);
        out += buf;
      }
      return;
    }
    case json::value_t::string:
      out += 's';
      canonical_string(v.get_ref<const std::string&>(), out);
      return;
    case json::value_t::boolean:
      out += v.get<bool>() ? 't' : 'f';
      return;
    case json::value_t::array:
      out += '[';
      for (const auto& e : v) canonical(e, out);
      out += ']';
      return;
    case json::value_t::object:
      out += '{';
      for (auto it = v.begin(); it != v.end(); ++it) {
        canonical_string(it.key(), out);
        canonical(*it, out);
      }
      out += '}';
      return;
    default:
      out += 'z';
  }
}

class UniqueItemsKw final : public Keyword {
 public:
  bool eval(const json& instance, Ctx& ctx, Annotations&) const override {
    if (!instance.is_array()) return true;
    std::unordered_set<std::string> seen;
    for (const auto& e : instance) {
      std::string key;
      canonical(e, key);
      if (!seen.insert(std::move(key)).second) {
        ctx.fail(dump(instance) + " has non-unique elements");
        return false;
      }
    }
    return true;
  }
};

class UnevaluatedItemsKw final : public Keyword {
 public:
  UnevaluatedItemsKw(const Node* node, bool count_contains) : node_(node), count_contains_(count_contains) {}
  bool eval(const json& instance, Ctx& ctx, Annotations& ann) const override {
    if (!instance.is_array() || ann.all_items) return true;
    std::vector<std::size_t> rest;
    for (std::size_t i = ann.prefix_items; i < instance.size(); ++i) {
      if (count_contains_ && ann.contained.count(i) != 0) continue;
      rest.push_back(i);
    }
    if (node_->is_bool && !node_->bool_value && !rest.empty()) {
      std::string items;
      for (std::size_t k = 0; k < rest.size(); ++k) {
        if (k > 0) items += ", ";
        items += dump(instance[rest[k]]);
      }
      ctx.fail("Unevaluated items are not allowed (" + items + was_were(rest.size()));
      return false;
    }
    for (std::size_t i : rest) {
      if (!apply_child(node_, instance[i], ctx)) return false;
    }
    ann.all_items = true;
    return true;
  }

 private:
  const Node* node_;
  bool count_contains_;
};

// ---------------------------------------------------------------------------
// Objects

class RequiredKw final : public Keyword {
 public:
  explicit RequiredKw(std::vector<std::string> names) : names_(std::move(names)) {}
  bool eval(const json& instance, Ctx& ctx, Annotations&) const override {
    if (!instance.is_object()) return true;
    for (const auto& name : names_) {
      if (!instance.contains(name)) {
        ctx.fail(dump(json(name)) + " is a required property");
        return false;
      }
    }
    return true;
  }

 private:
  std::vector<std::string> names_;
};

struct PatternNode {
  std::shared_ptr<const EcmaRegex> regex;
  const Node* node;
};

// Whether a property name matches a pattern; a search that runs out of time
// aborts the validation.
bool matches(const EcmaRegex& regex, const std::string& name, Ctx& ctx) {
  auto found = regex.search(name);
  if (!found) {
    ctx.fatal = found.error();
    return false;
  }
  return *found;
}

class PropertiesKw final : public Keyword {
 public:
  explicit PropertiesKw(std::vector<std::pair<std::string, const Node*>> props) : props_(std::move(props)) {}
  bool eval(const json& instance, Ctx& ctx, Annotations& ann) const override {
    if (!instance.is_object()) return true;
    for (const auto& [name, node] : props_) {
      auto it = instance.find(name);
      if (it == instance.end()) continue;
      if (!apply_child(node, *it, ctx)) return false;
      if (ctx.collect) ann.properties.insert(it.key());
    }
    return true;
  }

 private:
  std::vector<std::pair<std::string, const Node*>> props_;
};

class PatternPropertiesKw final : public Keyword {
 public:
  explicit PatternPropertiesKw(std::vector<PatternNode> patterns) : patterns_(std::move(patterns)) {}
  bool eval(const json& instance, Ctx& ctx, Annotations& ann) const override {
    if (!instance.is_object()) return true;
    for (auto it = instance.begin(); it != instance.end(); ++it) {
      for (const auto& p : patterns_) {
        if (!matches(*p.regex, it.key(), ctx)) {
          if (ctx.aborted()) return false;
          continue;
        }
        if (!apply_child(p.node, *it, ctx)) return false;
        if (ctx.collect) ann.properties.insert(it.key());
      }
    }
    return true;
  }

 private:
  std::vector<PatternNode> patterns_;
};

class AdditionalPropertiesKw final : public Keyword {
 public:
  AdditionalPropertiesKw(const Node* node, std::set<std::string> names,
                         std::vector<std::shared_ptr<const EcmaRegex>> patterns)
      : node_(node), names_(std::move(names)), patterns_(std::move(patterns)) {}
  bool eval(const json& instance, Ctx& ctx, Annotations& ann) const override {
    if (!instance.is_object()) return true;
    std::vector<std::string_view> extra;
    for (auto it = instance.begin(); it != instance.end(); ++it) {
      if (names_.count(it.key()) != 0) continue;
      bool matched = false;
      for (const auto& p : patterns_) {
        if (matches(*p, it.key(), ctx)) {
          matched = true;
          break;
        }
        if (ctx.aborted()) return false;
      }
      if (!matched) extra.push_back(it.key());
    }
    if (node_->is_bool && !node_->bool_value) {
      if (extra.empty()) return true;
      ctx.fail("Additional properties are not allowed (" + quoted_names(extra) + was_were(extra.size()));
      return false;
    }
    for (std::string_view name : extra) {
      if (!apply_child(node_, instance.find(std::string(name)).value(), ctx)) return false;
      if (ctx.collect) ann.properties.insert(name);
    }
    return true;
  }

 private:
  const Node* node_;
  std::set<std::string> names_;
  std::vector<std::shared_ptr<const EcmaRegex>> patterns_;
};

class UnevaluatedPropertiesKw final : public Keyword {
 public:
  explicit UnevaluatedPropertiesKw(const Node* node) : node_(node) {}
  bool eval(const json& instance, Ctx& ctx, Annotations& ann) const override {
    if (!instance.is_object() || ann.all_properties) return true;
    std::vector<std::string_view> rest;
    for (auto it = instance.begin(); it != instance.end(); ++it) {
      if (ann.properties.count(it.key()) == 0) rest.push_back(it.key());
    }
    if (node_->is_bool && !node_->bool_value) {
      if (rest.empty()) return true;
      ctx.fail("Unevaluated properties are not allowed (" + quoted_names(rest) + was_were(rest.size()));
      return false;
    }
    for (std::string_view name : rest) {
      if (!apply_child(node_, instance.find(std::string(name)).value(), ctx)) return false;
    }
    ann.all_properties = true;
    return true;
  }

 private:
  const Node* node_;
};

class PropertyNamesKw final : public Keyword {
 public:
  explicit PropertyNamesKw(const Node* node) : node_(node) {}
  bool eval(const json& instance, Ctx& ctx, Annotations&) const override {
    if (!instance.is_object()) return true;
    for (auto it = instance.begin(); it != instance.end(); ++it) {
      json name = it.key();
      if (!apply_child(node_, name, ctx)) return false;
    }
    return true;
  }

 private:
  const Node* node_;
};

// "dependencies" (drafts 4 to 7), "dependentRequired" and "dependentSchemas".
class DependenciesKw final : public Keyword {
 public:
  struct Entry {
    std::string name;
    const Node* node = nullptr;  // a schema dependency, or
    std::vector<std::string> required;
  };
  explicit DependenciesKw(std::vector<Entry> entries) : entries_(std::move(entries)) {}
  bool eval(const json& instance, Ctx& ctx, Annotations& ann) const override {
    if (!instance.is_object()) return true;
    for (const auto& e : entries_) {
      if (!instance.contains(e.name)) continue;
      if (e.node != nullptr) {
        if (!apply(e.node, instance, ctx, ann)) return false;
        continue;
      }
      for (const auto& r : e.required) {
        if (!instance.contains(r)) {
          ctx.fail(dump(json(r)) + " is a required property");
          return false;
        }
      }
    }
    return true;
  }
  void same_instance(std::vector<const Node*>& out) const override {
    for (const auto& e : entries_) {
      if (e.node != nullptr) out.push_back(e.node);
    }
  }

 private:
  std::vector<Entry> entries_;
};

// ---------------------------------------------------------------------------
// Combinators

class AllOfKw final : public Keyword {
 public:
  explicit AllOfKw(std::vector<const Node*> nodes) : nodes_(std::move(nodes)) {}
  bool eval(const json& instance, Ctx& ctx, Annotations& ann) const override {
    for (const Node* node : nodes_) {
      if (!apply(node, instance, ctx, ann)) return false;
    }
    return true;
  }
  void same_instance(std::vector<const Node*>& out) const override { out.insert(out.end(), nodes_.begin(), nodes_.end()); }

 private:
  std::vector<const Node*> nodes_;
};

class AnyOfKw final : public Keyword {
 public:
  explicit AnyOfKw(std::vector<const Node*> nodes) : nodes_(std::move(nodes)) {}
  bool eval(const json& instance, Ctx& ctx, Annotations& ann) const override {
    bool any = quietly(ctx, [&] {
      bool found = false;
      for (const Node* node : nodes_) {
        if (apply(node, instance, ctx, ann)) {
          found = true;
          // Later branches matter only for the annotations they add.
          if (!ctx.collect) break;
        }
        if (ctx.aborted()) return false;
      }
      return found;
    });
    if (ctx.aborted()) return false;
    if (any) return true;
    ctx.fail(dump(instance) + " is not valid under any of the schemas listed in the 'anyOf' keyword");
    return false;
  }
  void same_instance(std::vector<const Node*>& out) const override { out.insert(out.end(), nodes_.begin(), nodes_.end()); }

 private:
  std::vector<const Node*> nodes_;
};

class OneOfKw final : public Keyword {
 public:
  explicit OneOfKw(std::vector<const Node*> nodes) : nodes_(std::move(nodes)) {}
  bool eval(const json& instance, Ctx& ctx, Annotations& ann) const override {
    Annotations matched;
    std::size_t valid = quietly(ctx, [&] {
      std::size_t count = 0;
      for (const Node* node : nodes_) {
        Annotations local;
        if (eval_node(*node, instance, ctx, local)) {
          ++count;
          matched = std::move(local);
          if (count > 1) break;
        }
        if (ctx.aborted()) break;
      }
      return count;
    });
    if (ctx.aborted()) return false;
    if (valid == 1) {
      ann.merge(matched);
      return true;
    }
    if (valid == 0) {
      ctx.fail(dump(instance) + " is not valid under any of the schemas listed in the 'oneOf' keyword");
    } else {
      ctx.fail(dump(instance) + " is valid under more than one of the schemas listed in the 'oneOf' keyword");
    }
    return false;
  }
  void same_instance(std::vector<const Node*>& out) const override { out.insert(out.end(), nodes_.begin(), nodes_.end()); }

 private:
  std::vector<const Node*> nodes_;
};

class NotKw final : public Keyword {
 public:
  explicit NotKw(const Node* node) : node_(node) {}
  bool eval(const json& instance, Ctx& ctx, Annotations&) const override {
    bool valid = quietly(ctx, [&] { return apply_child(node_, instance, ctx); });
    if (ctx.aborted()) return false;
    if (!valid) return true;
    ctx.fail(dump(*node_->src) + " is not allowed for " + dump(instance));
    return false;
  }
  void same_instance(std::vector<const Node*>& out) const override { out.push_back(node_); }

 private:
  const Node* node_;
};

class IfKw final : public Keyword {
 public:
  IfKw(const Node* condition, const Node* then, const Node* otherwise)
      : if_(condition), then_(then), else_(otherwise) {}
  bool eval(const json& instance, Ctx& ctx, Annotations& ann) const override {
    bool holds = quietly(ctx, [&] { return apply(if_, instance, ctx, ann); });
    if (ctx.aborted()) return false;
    const Node* next = holds ? then_ : else_;
    return next == nullptr || apply(next, instance, ctx, ann);
  }
  void same_instance(std::vector<const Node*>& out) const override {
    out.push_back(if_);
    if (then_ != nullptr) out.push_back(then_);
    if (else_ != nullptr) out.push_back(else_);
  }

 private:
  const Node* if_;
  const Node* then_;
  const Node* else_;
};

// ---------------------------------------------------------------------------
// Building

bool draft_at_least(Draft d, Draft min) { return static_cast<int>(d) >= static_cast<int>(min); }

std::vector<const Node*> schema_list(Node& node, const json* list, Builder& b) {
  std::vector<const Node*> out;
  if (list == nullptr || !list->is_array()) return out;
  for (const auto& item : *list) out.push_back(b.subschema(node, item));
  return out;
}

bool is_schema(const json* v) { return v != nullptr && (v->is_object() || v->is_boolean()); }

}  // namespace

tl::expected<void, std::string> build_keywords(Node& node, Builder& b) {
  const json& s = *node.src;
  const Draft d = node.draft;
  auto& out = node.keywords;
  auto get = [&](const char* key) { return member(s, key); };

  const json* ref = get("$ref");
  if (ref != nullptr && ref->is_string()) {
    auto target = b.reference(node, ref->get<std::string>());
    if (!target) return tl::unexpected(target.error());
    out.push_back(std::make_unique<RefKw>(*target));
    // Up to draft 7 a reference replaces every keyword beside it.
    if (!draft_at_least(d, Draft::Draft201909)) return {};
  }
  if (d == Draft::Draft201909) {
    if (const json* r = get("$recursiveRef"); r != nullptr && r->is_string()) {
      auto target = b.reference(node, r->get<std::string>());
      if (!target) return tl::unexpected(target.error());
      const json* anchor = (*target)->src->is_object() ? member(*(*target)->src, "$recursiveAnchor") : nullptr;
      bool dynamic = anchor != nullptr && anchor->is_boolean() && anchor->get<bool>();
      out.push_back(std::make_unique<RecursiveRefKw>(*target, dynamic));
    }
  }
  if (d == Draft::Draft202012) {
    if (const json* r = get("$dynamicRef"); r != nullptr && r->is_string()) {
      auto target = b.reference(node, r->get<std::string>());
      if (!target) return tl::unexpected(target.error());
      std::string fragment = uri::percent_decode(uri::split_fragment(r->get<std::string>()).second);
      const json* anchor = (*target)->src->is_object() ? member(*(*target)->src, "$dynamicAnchor") : nullptr;
      bool dynamic = !fragment.empty() && fragment[0] != '/' && anchor != nullptr && anchor->is_string() &&
                     anchor->get<std::string>() == fragment;
      out.push_back(std::make_unique<DynamicRefKw>(*target, fragment, dynamic));
    }
  }

  if (const json* t = get("type")) {
    std::vector<std::string> types;
    if (t->is_string()) types.push_back(t->get<std::string>());
    if (t->is_array()) {
      for (const auto& e : *t) {
        if (e.is_string()) types.push_back(e.get<std::string>());
      }
    }
    if (t->is_string() || t->is_array()) out.push_back(std::make_unique<TypeKw>(std::move(types)));
  }
  if (const json* e = get("enum"); e != nullptr && e->is_array()) out.push_back(std::make_unique<EnumKw>(e));
  if (const json* c = get("const"); c != nullptr && draft_at_least(d, Draft::Draft6)) {
    out.push_back(std::make_unique<ConstKw>(c));
  }

  // Numbers.
  if (const json* m = get("multipleOf"); m != nullptr && m->is_number()) {
    out.push_back(std::make_unique<MultipleOfKw>(m));
  }
  const json* max = get("maximum");
  const json* min = get("minimum");
  const json* xmax = get("exclusiveMaximum");
  const json* xmin = get("exclusiveMinimum");
  if (d == Draft::Draft4) {
    bool ex_max = xmax != nullptr && xmax->is_boolean() && xmax->get<bool>();
    bool ex_min = xmin != nullptr && xmin->is_boolean() && xmin->get<bool>();
    if (max != nullptr && max->is_number()) out.push_back(std::make_unique<BoundKw>(max, true, ex_max));
    if (min != nullptr && min->is_number()) out.push_back(std::make_unique<BoundKw>(min, false, ex_min));
  } else {
    if (max != nullptr && max->is_number()) out.push_back(std::make_unique<BoundKw>(max, true, false));
    if (xmax != nullptr && xmax->is_number()) out.push_back(std::make_unique<BoundKw>(xmax, true, true));
    if (min != nullptr && min->is_number()) out.push_back(std::make_unique<BoundKw>(min, false, false));
    if (xmin != nullptr && xmin->is_number()) out.push_back(std::make_unique<BoundKw>(xmin, false, true));
  }

  // Strings.
  if (auto n = count_arg(get("maxLength"))) out.push_back(std::make_unique<LengthKw>(get("maxLength"), *n, true));
  if (auto n = count_arg(get("minLength"))) out.push_back(std::make_unique<LengthKw>(get("minLength"), *n, false));
  if (const json* p = get("pattern"); p != nullptr && p->is_string()) {
    auto regex = b.regex(p->get<std::string>());
    if (!regex) return tl::unexpected(regex.error());
    out.push_back(std::make_unique<PatternKw>(*regex, p->get<std::string>()));
  }
  if (const json* f = get("format"); f != nullptr && f->is_string() && b.assert_format(d)) {
    out.push_back(std::make_unique<FormatKw>(f->get<std::string>()));
  }
  if (d == Draft::Draft7) {
    const json* enc = get("contentEncoding");
    const json* media = get("contentMediaType");
    std::optional<std::string> e, m;
    if (enc != nullptr && enc->is_string()) e = enc->get<std::string>();
    if (media != nullptr && media->is_string()) m = media->get<std::string>();
    if (e || m) out.push_back(std::make_unique<ContentKw>(e, m));
  }

  // Arrays.
  const json* items = get("items");
  if (d == Draft::Draft202012) {
    std::size_t prefix = 0;
    if (const json* p = get("prefixItems"); p != nullptr && p->is_array()) {
      auto nodes = schema_list(node, p, b);
      prefix = nodes.size();
      out.push_back(std::make_unique<PrefixItemsKw>(std::move(nodes)));
    }
    if (is_schema(items)) out.push_back(std::make_unique<ItemsKw>(b.subschema(node, *items), prefix));
  } else if (items != nullptr && items->is_array()) {
    auto nodes = schema_list(node, items, b);
    std::size_t prefix = nodes.size();
    out.push_back(std::make_unique<PrefixItemsKw>(std::move(nodes)));
    if (const json* extra = get("additionalItems"); is_schema(extra)) {
      out.push_back(std::make_unique<ItemsKw>(b.subschema(node, *extra), prefix));
    }
  } else if (is_schema(items)) {
    out.push_back(std::make_unique<ItemsKw>(b.subschema(node, *items), 0));
  }
  if (const json* c = get("contains"); is_schema(c) && draft_at_least(d, Draft::Draft6)) {
    std::optional<std::uint64_t> min_c, max_c;
    const json* min_j = nullptr;
    const json* max_j = nullptr;
    if (draft_at_least(d, Draft::Draft201909)) {
      min_j = get("minContains");
      max_j = get("maxContains");
      min_c = count_arg(min_j);
      max_c = count_arg(max_j);
      if (!min_c) min_j = nullptr;
    }
    out.push_back(std::make_unique<ContainsKw>(b.subschema(node, *c), min_c, min_j, max_c, max_j));
  }
  if (auto n = count_arg(get("maxItems"))) out.push_back(std::make_unique<CountKw>(CountKw::MaxItems, get("maxItems"), *n));
  if (auto n = count_arg(get("minItems"))) out.push_back(std::make_unique<CountKw>(CountKw::MinItems, get("minItems"), *n));
  if (const json* u = get("uniqueItems"); u != nullptr && u->is_boolean() && u->get<bool>()) {
    out.push_back(std::make_unique<UniqueItemsKw>());
  }

  // Objects.
  if (const json* r = get("required"); r != nullptr && r->is_array()) {
    std::vector<std::string> names;
    for (const auto& e : *r) {
      if (e.is_string()) names.push_back(e.get<std::string>());
    }
    out.push_back(std::make_unique<RequiredKw>(std::move(names)));
  }
  std::set<std::string> named;
  std::vector<std::shared_ptr<const EcmaRegex>> pattern_list;
  if (const json* props = get("properties"); props != nullptr && props->is_object()) {
    std::vector<std::pair<std::string, const Node*>> list;
    for (auto it = props->begin(); it != props->end(); ++it) {
      list.emplace_back(it.key(), b.subschema(node, *it));
      named.insert(it.key());
    }
    out.push_back(std::make_unique<PropertiesKw>(std::move(list)));
  }
  if (const json* pp = get("patternProperties"); pp != nullptr && pp->is_object()) {
    std::vector<PatternNode> list;
    for (auto it = pp->begin(); it != pp->end(); ++it) {
      auto regex = b.regex(it.key());
      if (!regex) return tl::unexpected(regex.error());
      list.push_back({*regex, b.subschema(node, *it)});
      pattern_list.push_back(*regex);
    }
    out.push_back(std::make_unique<PatternPropertiesKw>(std::move(list)));
  }
  if (const json* ap = get("additionalProperties"); is_schema(ap)) {
    out.push_back(std::make_unique<AdditionalPropertiesKw>(b.subschema(node, *ap), named, pattern_list));
  }
  if (!draft_at_least(d, Draft::Draft201909)) {
    if (const json* deps = get("dependencies"); deps != nullptr && deps->is_object()) {
      std::vector<DependenciesKw::Entry> entries;
      for (auto it = deps->begin(); it != deps->end(); ++it) {
        DependenciesKw::Entry e{it.key(), nullptr, {}};
        if (it->is_array()) {
          for (const auto& r : *it) {
            if (r.is_string()) e.required.push_back(r.get<std::string>());
          }
        } else if (is_schema(&*it)) {
          e.node = b.subschema(node, *it);
        } else {
          continue;
        }
        entries.push_back(std::move(e));
      }
      out.push_back(std::make_unique<DependenciesKw>(std::move(entries)));
    }
  } else {
    if (const json* deps = get("dependentRequired"); deps != nullptr && deps->is_object()) {
      std::vector<DependenciesKw::Entry> entries;
      for (auto it = deps->begin(); it != deps->end(); ++it) {
        if (!it->is_array()) continue;
        DependenciesKw::Entry e{it.key(), nullptr, {}};
        for (const auto& r : *it) {
          if (r.is_string()) e.required.push_back(r.get<std::string>());
        }
        entries.push_back(std::move(e));
      }
      out.push_back(std::make_unique<DependenciesKw>(std::move(entries)));
    }
  }
  if (const json* pn = get("propertyNames"); is_schema(pn) && draft_at_least(d, Draft::Draft6)) {
    out.push_back(std::make_unique<PropertyNamesKw>(b.subschema(node, *pn)));
  }
  if (auto n = count_arg(get("maxProperties"))) {
    out.push_back(std::make_unique<CountKw>(CountKw::MaxProperties, get("maxProperties"), *n));
  }
  if (auto n = count_arg(get("minProperties"))) {
    out.push_back(std::make_unique<CountKw>(CountKw::MinProperties, get("minProperties"), *n));
  }

  // Combinators.
  if (const json* all = get("allOf"); all != nullptr && all->is_array()) {
    out.push_back(std::make_unique<AllOfKw>(schema_list(node, all, b)));
  }
  if (const json* any = get("anyOf"); any != nullptr && any->is_array()) {
    out.push_back(std::make_unique<AnyOfKw>(schema_list(node, any, b)));
  }
  if (const json* one = get("oneOf"); one != nullptr && one->is_array()) {
    out.push_back(std::make_unique<OneOfKw>(schema_list(node, one, b)));
  }
  if (const json* n = get("not"); is_schema(n)) out.push_back(std::make_unique<NotKw>(b.subschema(node, *n)));
  if (const json* i = get("if"); is_schema(i) && draft_at_least(d, Draft::Draft7)) {
    const json* t = get("then");
    const json* e = get("else");
    out.push_back(std::make_unique<IfKw>(b.subschema(node, *i), is_schema(t) ? b.subschema(node, *t) : nullptr,
                                         is_schema(e) ? b.subschema(node, *e) : nullptr));
  }
  if (draft_at_least(d, Draft::Draft201909)) {
    if (const json* deps = get("dependentSchemas"); deps != nullptr && deps->is_object()) {
      std::vector<DependenciesKw::Entry> entries;
      for (auto it = deps->begin(); it != deps->end(); ++it) {
        if (is_schema(&*it)) entries.push_back({it.key(), b.subschema(node, *it), {}});
      }
      out.push_back(std::make_unique<DependenciesKw>(std::move(entries)));
    }
    // These look at what every other keyword of the node evaluated, so they
    // come last.
    if (const json* ui = get("unevaluatedItems"); is_schema(ui)) {
      b.uses_annotations();
      out.push_back(std::make_unique<UnevaluatedItemsKw>(b.subschema(node, *ui), d == Draft::Draft202012));
    }
    if (const json* up = get("unevaluatedProperties"); is_schema(up)) {
      b.uses_annotations();
      out.push_back(std::make_unique<UnevaluatedPropertiesKw>(b.subschema(node, *up)));
    }
  }
  return {};
}

}  // namespace jsonschema::detail
