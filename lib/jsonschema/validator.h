#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

// A JSON Schema validator for drafts 4, 6, 7, 2019-09 and 2020-12. A schema is
// compiled once (checked against its meta-schema, references resolved) and
// can then validate any number of values, from any number of threads.
// References resolve only inside the schema and to the standard meta-schemas
// held in the library: nothing is ever fetched or read from a file.
namespace jsonschema {

enum class Draft { Draft4, Draft6, Draft7, Draft201909, Draft202012 };

// The draft whose meta-schema URI this is (trailing "#" characters ignored).
std::optional<Draft> draft_from_uri(std::string_view uri);
std::string_view draft_uri(Draft draft);

// Bounds that keep hostile schemas and values from exhausting the stack,
// memory or time.
struct Limits {
  std::size_t max_schema_depth = 128;       // JSON nesting of a schema document
  std::size_t max_instance_depth = 512;     // JSON nesting of a validated value
  std::size_t max_evaluation_depth = 1024;  // nested subschema evaluations
  std::size_t max_steps = 2'000'000;        // subschema evaluations per validation
};

struct Options {
  // Used when the schema has no "$schema" (or a non-string one).
  Draft default_draft = Draft::Draft202012;
  bool check_meta_schema = true;
  // Unset: "format" is asserted under drafts 4, 6 and 7 and only annotates
  // under 2019-09 and 2020-12.
  std::optional<bool> assert_format;
  Limits limits;
};

namespace detail {
struct Compiled;
}

class Validator {
 public:
  // Fails with one line describing why the schema cannot be used.
  static tl::expected<Validator, std::string> compile(const nlohmann::json& schema, const Options& options = {});

  // Succeeds, or fails with the text of the first violation found.
  tl::expected<void, std::string> validate(const nlohmann::json& instance) const;
  bool is_valid(const nlohmann::json& instance) const { return validate(instance).has_value(); }

  Draft draft() const;

 private:
  explicit Validator(std::shared_ptr<const detail::Compiled> compiled) : compiled_(std::move(compiled)) {}
  std::shared_ptr<const detail::Compiled> compiled_;
};

}  // namespace jsonschema
