// Turns a schema document into linked nodes: finds every resource and anchor,
// resolves references (inside the document or to a standard meta-schema
// only), builds each reachable node's keywords, and refuses reference cycles
// that would never consume the value.

#include <mutex>
#include <unordered_map>

#include "jsonschema/internal.h"
#include "jsonschema/metaschemas.h"
#include "jsonschema/uri.h"

namespace jsonschema {
namespace detail {
namespace {

constexpr std::string_view DEFAULT_BASE = "json-schema:///";

bool at_least(Draft d, Draft min) { return static_cast<int>(d) >= static_cast<int>(min); }

std::string without_empty_fragment(std::string text) {
  while (!text.empty() && text.back() == '#') text.pop_back();
  return text;
}

// The standard documents, parsed once per process.
const std::map<std::string, json, std::less<>>& embedded() {
  static const auto* documents = [] {
    auto* out = new std::map<std::string, json, std::less<>>();
    for (const auto& doc : embedded_documents()) {
      out->emplace(std::string(doc.uri), json::parse(doc.text));
    }
    return out;
  }();
  return *documents;
}

// Depth of a JSON value, measured without recursion; stops counting past
// `limit`.
std::size_t depth_of(const json& value, std::size_t limit) {
  std::vector<std::pair<const json*, std::size_t>> stack{{&value, 1}};
  std::size_t deepest = 0;
  while (!stack.empty()) {
    auto [v, d] = stack.back();
    stack.pop_back();
    deepest = std::max(deepest, d);
    if (deepest > limit) return deepest;
    if (v->is_array() || v->is_object()) {
      for (const auto& child : *v) stack.emplace_back(&child, d + 1);
    }
  }
  return deepest;
}

struct Info {
  std::string base;
  Draft draft;
  Resource* resource;
};

// Keywords whose values are subschemas, by the shape they hold them in.
constexpr const char* SINGLE[] = {"additionalItems", "additionalProperties", "not", "contains", "propertyNames",
                                  "if", "then", "else", "unevaluatedItems", "unevaluatedProperties",
                                  "contentSchema", "items"};
constexpr const char* LISTS[] = {"allOf", "anyOf", "oneOf", "items", "prefixItems"};
constexpr const char* MAPS[] = {"properties", "patternProperties", "definitions", "$defs", "dependentSchemas",
                                "dependencies"};

class Compiler final : public Builder {
 public:
  Compiler(Compiled& out, const Options& options) : out_(out), options_(options) {}

  tl::expected<void, std::string> run(const json& document, Draft draft) {
    index(document, std::string(DEFAULT_BASE), draft, nullptr, true);
    if (!error_.empty()) return tl::unexpected(error_);
    Node* root = node_for(document);
    out_.root = root;
    while (!pending_.empty()) {
      Node* node = pending_.back();
      pending_.pop_back();
      if (node->is_bool) continue;
      auto built = build_keywords(*node, *this);
      if (!built) return built;
      if (!error_.empty()) return tl::unexpected(error_);
    }
    if (!error_.empty()) return tl::unexpected(error_);
    return check_cycles();
  }

  Node* subschema(const Node&, const json& schema) override { return node_for(schema); }

  tl::expected<Node*, std::string> reference(const Node& from, std::string_view ref) override {
    std::string target = uri::resolve(from.base, ref);
    auto [doc, fragment] = uri::split_fragment(target);
    Resource* resource = find_resource(doc);
    if (resource == nullptr) {
      return tl::unexpected("Resource '" + doc +
                            "' is not present in a registry and retrieving it failed: "
                            "schemas are resolved only within the schema and the standard meta-schemas");
    }
    fragment = uri::percent_decode(fragment);
    const json* found = nullptr;
    if (fragment.empty()) {
      found = resource->root_json;
    } else if (fragment[0] == '/') {
      found = follow_pointer(*resource->root_json, fragment);
      if (found == nullptr) {
        return tl::unexpected("Pointer '" + fragment + "' does not exist within '" + doc + "'");
      }
      if (info_.find(found) == info_.end()) {
        // A subschema inside a keyword this validator does not know.
        index(*found, resource->uri, resource->draft, resource, false);
        if (!error_.empty()) return tl::unexpected(error_);
      }
    } else {
      auto it = anchors_.find(doc + "#" + fragment);
      if (it == anchors_.end()) {
        return tl::unexpected("Anchor '" + fragment + "' does not exist within '" + doc + "'");
      }
      found = it->second;
    }
    if (!found->is_object() && !found->is_boolean()) {
      return tl::unexpected("Reference '" + target + "' does not point to a schema");
    }
    Node* node = node_for(*found);
    activate(node->resource);
    return node;
  }

  tl::expected<std::shared_ptr<const EcmaRegex>, std::string> regex(std::string_view pattern) override {
    auto it = regexes_.find(pattern);
    if (it != regexes_.end()) return it->second;
    auto compiled = EcmaRegex::compile(pattern);
    if (!compiled) return tl::unexpected(dump(json(std::string(pattern))) + " is not a valid regular expression: " +
                                         compiled.error());
    regexes_.emplace(std::string(pattern), *compiled);
    return *compiled;
  }

  bool assert_format(Draft draft) const override {
    return options_.assert_format.value_or(!at_least(draft, Draft::Draft201909));
  }

  void uses_annotations() override { out_.collect = true; }

 private:
  Resource* new_resource(std::string uri, Draft draft, const json& root) {
    Resource& r = out_.resources.emplace_back();
    r.uri = std::move(uri);
    r.draft = draft;
    r.root_json = &root;
    resources_.emplace(r.uri, &r);
    return &r;
  }

  Resource* find_resource(const std::string& doc) {
    auto it = resources_.find(doc);
    if (it != resources_.end()) return it->second;
    auto e = embedded().find(doc);
    if (e == embedded().end()) return nullptr;
    const json& document = e->second;
    Draft draft = Draft::Draft202012;
    if (const auto s = document.find("$schema"); s != document.end() && s->is_string()) {
      draft = draft_from_uri(s->get<std::string>()).value_or(Draft::Draft202012);
    }
    index(document, doc, draft, nullptr, true);
    it = resources_.find(doc);
    return it == resources_.end() ? nullptr : it->second;
  }

  static const json* follow_pointer(const json& root, const std::string& pointer) {
    const json* at = &root;
    std::size_t i = 1;
    while (i <= pointer.size()) {
      std::size_t next = pointer.find('/', i);
      if (next == std::string::npos) next = pointer.size();
      std::string token;
      for (std::size_t k = i; k < next; ++k) {
        if (pointer[k] == '~' && k + 1 < next && (pointer[k + 1] == '0' || pointer[k + 1] == '1')) {
          token += pointer[k + 1] == '0' ? '~' : '/';
          ++k;
        } else {
          token += pointer[k];
        }
      }
      if (at->is_object()) {
        auto it = at->find(token);
        if (it == at->end()) return nullptr;
        at = &*it;
      } else if (at->is_array()) {
        if (token.empty() || token.size() > 9 || token.find_first_not_of("0123456789") != std::string::npos ||
            (token.size() > 1 && token[0] == '0')) {
          return nullptr;
        }
        std::size_t index = std::stoul(token);
        if (index >= at->size()) return nullptr;
        at = &(*at)[index];
      } else {
        return nullptr;
      }
      i = next + 1;
    }
    return at;
  }

  // Records where every subschema of `value` lives: its base URI, draft and
  // resource, and registers identifiers and anchors. Iterative, so a deep
  // document cannot exhaust the stack.
  void index(const json& top, std::string top_base, Draft top_draft, Resource* top_resource, bool document_root) {
    struct Item {
      const json* value;
      std::string base;
      Draft draft;
      Resource* resource;
      bool root;
    };
    std::vector<Item> stack{{&top, std::move(top_base), top_draft, top_resource, document_root}};
    while (!stack.empty()) {
      Item item = std::move(stack.back());
      stack.pop_back();
      const json& v = *item.value;
      if (!v.is_object()) {
        if (v.is_boolean()) {
          if (item.resource == nullptr) item.resource = new_resource(item.base, item.draft, v);
          info_.emplace(&v, Info{item.base, item.draft, item.resource});
        }
        continue;
      }
      Draft draft = item.draft;
      const json* id_value = nullptr;
      const char* id_key = draft == Draft::Draft4 ? "id" : "$id";
      if (auto it = v.find(id_key); it != v.end() && it->is_string()) id_value = &*it;
      bool ref_hides_siblings = !at_least(draft, Draft::Draft201909) && v.contains("$ref");
      if (ref_hides_siblings) id_value = nullptr;
      std::string base = item.base;
      Resource* resource = item.resource;
      bool new_id = false;
      if (id_value != nullptr) {
        std::string resolved = uri::resolve(base, id_value->get<std::string>());
        auto [doc, fragment] = uri::split_fragment(resolved);
        bool has_document_part = id_value->get<std::string>().find('#') != 0;
        if (has_document_part) {
          base = doc;
          new_id = true;
        }
        if (!fragment.empty() && !at_least(draft, Draft::Draft201909)) anchors_.emplace(base + "#" + fragment, &v);
      }
      if ((item.root || new_id)) {
        if (auto s = v.find("$schema"); s != v.end() && s->is_string()) {
          if (auto switched = draft_from_uri(s->get<std::string>())) draft = *switched;
        }
      }
      if (item.root || new_id || resource == nullptr) {
        resource = new_resource(base, draft, v);
      }
      if (at_least(draft, Draft::Draft201909)) {
        if (auto a = v.find("$anchor"); a != v.end() && a->is_string()) {
          anchors_.emplace(base + "#" + a->get<std::string>(), &v);
        }
        if (draft == Draft::Draft202012) {
          if (auto a = v.find("$dynamicAnchor"); a != v.end() && a->is_string()) {
            anchors_.emplace(base + "#" + a->get<std::string>(), &v);
            resource->dynamic_anchor_json.emplace(a->get<std::string>(), &v);
          }
        }
        if (draft == Draft::Draft201909 && resource->root_json == &v) {
          if (auto a = v.find("$recursiveAnchor"); a != v.end() && a->is_boolean()) {
            resource->recursive_anchor = a->get<bool>();
          }
        }
      }
      info_.emplace(&v, Info{base, draft, resource});

      auto push = [&](const json& child) {
        if (child.is_object() || child.is_boolean()) stack.push_back({&child, base, draft, resource, false});
      };
      for (const char* key : SINGLE) {
        if (auto it = v.find(key); it != v.end()) push(*it);
      }
      for (const char* key : LISTS) {
        if (auto it = v.find(key); it != v.end() && it->is_array()) {
          for (const auto& child : *it) push(child);
        }
      }
      for (const char* key : MAPS) {
        if (auto it = v.find(key); it != v.end() && it->is_object()) {
          for (const auto& child : *it) push(child);
        }
      }
    }
  }

  Node* node_for(const json& value) {
    auto found = nodes_.find(&value);
    if (found != nodes_.end()) return found->second;
    auto info = info_.find(&value);
    if (info == info_.end()) {
      // Not reached through a known keyword: a subschema under an unknown one.
      Resource* resource = out_.resources.empty() ? nullptr : &out_.resources.front();
      index(value, resource != nullptr ? resource->uri : std::string(DEFAULT_BASE),
            resource != nullptr ? resource->draft : out_.draft, resource, false);
      info = info_.find(&value);
    }
    if (info == info_.end()) {
      // Neither an object nor a boolean: only the meta-schema check would
      // have caught it, and it may be off.
      if (error_.empty()) error_ = value.dump() + R"( is not of types "boolean", "object")";
      Node& refused = out_.nodes.emplace_back();
      refused.src = &value;
      refused.draft = out_.draft;
      refused.base = std::string(DEFAULT_BASE);
      refused.is_bool = true;
      nodes_.emplace(&value, &refused);
      return &refused;
    }
    Node& node = out_.nodes.emplace_back();
    node.src = &value;
    node.draft = info->second.draft;
    node.base = info->second.base;
    node.resource = info->second.resource;
    node.is_bool = value.is_boolean();
    node.bool_value = node.is_bool && value.get<bool>();
    nodes_.emplace(&value, &node);
    pending_.push_back(&node);
    if (node.resource != nullptr && node.resource->root_json == &value) node.resource->root = &node;
    activate(node.resource);
    return &node;
  }

  // A resource that evaluation can enter needs its root and dynamic anchors
  // compiled, for "$recursiveRef" and "$dynamicRef".
  void activate(Resource* resource) {
    if (resource == nullptr || resource->activated) return;
    resource->activated = true;
    resource->root = node_for(*resource->root_json);
    for (const auto& [name, value] : resource->dynamic_anchor_json) {
      resource->dynamic_anchors.emplace(name, node_for(*value));
    }
  }

  // A cycle of subschemas applied to the same value never terminates.
  tl::expected<void, std::string> check_cycles() {
    enum State : unsigned char { Unseen, Open, Done };
    std::unordered_map<const Node*, State> state;
    std::vector<const Node*> edges;
    for (const Node& start : out_.nodes) {
      if (state[&start] != Unseen) continue;
      std::vector<std::pair<const Node*, std::vector<const Node*>>> stack;
      auto open = [&](const Node* n) {
        state[n] = Open;
        std::vector<const Node*> next;
        for (const auto& k : n->keywords) k->same_instance(next);
        stack.emplace_back(n, std::move(next));
      };
      open(&start);
      while (!stack.empty()) {
        auto& [n, next] = stack.back();
        if (next.empty()) {
          state[n] = Done;
          stack.pop_back();
          continue;
        }
        const Node* child = next.back();
        next.pop_back();
        State s = state[child];
        if (s == Open) {
          return tl::unexpected("infinite recursion: the subschema at '" + child->base +
                                "' applies itself to the same value");
        }
        if (s == Unseen) open(child);
      }
    }
    return {};
  }

  Compiled& out_;
  const Options& options_;
  std::string error_;
  std::map<std::string, Resource*, std::less<>> resources_;
  std::map<std::string, const json*, std::less<>> anchors_;
  std::unordered_map<const json*, Info> info_;
  std::unordered_map<const json*, Node*> nodes_;
  std::vector<Node*> pending_;
  std::map<std::string, std::shared_ptr<const EcmaRegex>, std::less<>> regexes_;
};

// The meta-schemas, compiled once and shared.
tl::expected<Validator, std::string> meta_validator(Draft draft) {
  static std::once_flag once;
  static std::map<Draft, tl::expected<Validator, std::string>>* cache = nullptr;
  std::call_once(once, [] {
    cache = new std::map<Draft, tl::expected<Validator, std::string>>();
    for (Draft d : {Draft::Draft4, Draft::Draft6, Draft::Draft7, Draft::Draft201909, Draft::Draft202012}) {
      Options options;
      options.default_draft = d;
      options.check_meta_schema = false;
      const json& doc = embedded().at(std::string(draft_uri(d)));
      cache->emplace(d, Validator::compile(doc, options));
    }
  });
  return cache->at(draft);
}

}  // namespace
}  // namespace detail

std::optional<Draft> draft_from_uri(std::string_view text) {
  std::string uri = detail::without_empty_fragment(std::string(text));
  for (Draft d : {Draft::Draft4, Draft::Draft6, Draft::Draft7, Draft::Draft201909, Draft::Draft202012}) {
    if (uri == draft_uri(d)) return d;
  }
  return std::nullopt;
}

std::string_view draft_uri(Draft draft) {
  switch (draft) {
    case Draft::Draft4: return "http://json-schema.org/draft-04/schema";
    case Draft::Draft6: return "http://json-schema.org/draft-06/schema";
    case Draft::Draft7: return "http://json-schema.org/draft-07/schema";
    case Draft::Draft201909: return "https://json-schema.org/draft/2019-09/schema";
    case Draft::Draft202012: return "https://json-schema.org/draft/2020-12/schema";
  }
  return {};
}

tl::expected<Validator, std::string> Validator::compile(const nlohmann::json& schema, const Options& options) {
  if (detail::depth_of(schema, options.limits.max_schema_depth) > options.limits.max_schema_depth) {
    return tl::unexpected("schema nesting exceeds the limit of " + std::to_string(options.limits.max_schema_depth));
  }
  Draft draft = options.default_draft;
  if (schema.is_object()) {
    if (auto s = schema.find("$schema"); s != schema.end() && s->is_string()) {
      auto known = draft_from_uri(s->get<std::string>());
      if (!known) return tl::unexpected("Unknown specification: " + s->get<std::string>());
      draft = *known;
    }
  }
  if (options.check_meta_schema) {
    auto meta = detail::meta_validator(draft);
    if (!meta) return tl::unexpected("meta-schema unavailable: " + meta.error());
    auto checked = meta->validate(schema);
    if (!checked) return tl::unexpected(checked.error());
  }
  auto compiled = std::make_shared<detail::Compiled>();
  compiled->document = std::make_shared<const nlohmann::json>(schema);
  compiled->draft = draft;
  compiled->limits = options.limits;
  detail::Compiler compiler(*compiled, options);
  auto ran = compiler.run(*compiled->document, draft);
  if (!ran) return tl::unexpected(ran.error());
  return Validator(std::move(compiled));
}

tl::expected<void, std::string> Validator::validate(const nlohmann::json& instance) const {
  const auto& c = *compiled_;
  if (detail::depth_of(instance, c.limits.max_instance_depth) > c.limits.max_instance_depth) {
    return tl::unexpected("value nesting exceeds the limit of " + std::to_string(c.limits.max_instance_depth));
  }
  std::string error;
  detail::Ctx ctx{c.limits, &error, c.collect};
  detail::Annotations ann;
  bool ok = detail::eval_node(*c.root, instance, ctx, ann);
  if (ctx.aborted()) return tl::unexpected(ctx.fatal);
  if (ok) return {};
  if (error.empty()) error = "value is not valid";
  return tl::unexpected(error);
}

Draft Validator::draft() const { return compiled_->draft; }

}  // namespace jsonschema
