#pragma once

// The compiled form of a schema and the pieces shared by the compiler and the
// evaluator. Not part of the library's interface.

#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "jsonschema/regex.h"
#include "jsonschema/validator.h"

namespace jsonschema::detail {

using json = nlohmann::json;

struct Node;

// What an evaluation learnt about which members and elements of one value
// were looked at, for "unevaluatedProperties" and "unevaluatedItems".
struct Annotations {
  bool all_properties = false;
  std::set<std::string_view> properties;
  bool all_items = false;
  std::size_t prefix_items = 0;
  std::set<std::size_t> contained;

  void merge(const Annotations& other);
};

// A schema resource: a document or a subschema with its own identifier.
struct Resource {
  std::string uri;
  Draft draft = Draft::Draft202012;
  const json* root_json = nullptr;
  const Node* root = nullptr;
  bool recursive_anchor = false;
  std::map<std::string, const json*> dynamic_anchor_json;
  std::map<std::string, const Node*> dynamic_anchors;
  bool activated = false;
};

struct Ctx {
  const Limits& limits;
  std::string* error;  // receives the first violation; null when only the verdict matters
  bool collect;        // whether annotations are needed
  std::vector<const Resource*> scope;
  std::vector<std::pair<const Node*, const json*>> refs;
  std::size_t steps = 0;
  std::size_t depth = 0;
  std::string fatal;

  bool aborted() const { return !fatal.empty(); }
  void fail(std::string text) {
    if (error != nullptr && error->empty()) *error = std::move(text);
  }
};

class Keyword {
 public:
  virtual ~Keyword() = default;
  virtual bool eval(const json& instance, Ctx& ctx, Annotations& ann) const = 0;
  // Subschemas applied to the same value (for reference-cycle detection).
  virtual void same_instance(std::vector<const Node*>& out) const { (void)out; }
};

struct Node {
  const json* src = nullptr;
  Draft draft = Draft::Draft202012;
  std::string base;
  Resource* resource = nullptr;
  bool is_bool = false;
  bool bool_value = true;
  std::vector<std::unique_ptr<Keyword>> keywords;
};

struct Compiled {
  std::shared_ptr<const json> document;
  std::deque<Node> nodes;
  std::deque<Resource> resources;
  const Node* root = nullptr;
  Draft draft = Draft::Draft202012;
  bool collect = false;
  Limits limits;
};

// What keyword construction needs from the compiler.
class Builder {
 public:
  virtual ~Builder() = default;
  // The node of a subschema found at a keyword of `parent`.
  virtual Node* subschema(const Node& parent, const json& schema) = 0;
  // The node a reference from `from` leads to.
  virtual tl::expected<Node*, std::string> reference(const Node& from, std::string_view ref) = 0;
  virtual tl::expected<std::shared_ptr<const EcmaRegex>, std::string> regex(std::string_view pattern) = 0;
  virtual bool assert_format(Draft draft) const = 0;
  virtual void uses_annotations() = 0;
};

// Fills node.keywords from node.src.
tl::expected<void, std::string> build_keywords(Node& node, Builder& builder);

bool eval_node(const Node& node, const json& instance, Ctx& ctx, Annotations& ann);

// Compact JSON text of a value, as violation texts show it.
std::string dump(const json& value);
// Equality as JSON Schema defines it: numbers by mathematical value.
bool equal(const json& a, const json& b);
// -1, 0 or 1 for two JSON numbers, exactly.
int compare_numbers(const json& a, const json& b);
// Number of Unicode code points in UTF-8 text.
std::size_t code_points(std::string_view text);

}  // namespace jsonschema::detail
