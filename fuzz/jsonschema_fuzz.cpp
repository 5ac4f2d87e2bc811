// An arbitrary (schema, instance) pair: the schema compiles or is refused
// with a reason, and a compiled schema validates the instance either way,
// within its limits, without crashing. Input: schema text, a NUL byte, then
// the instance text (a missing instance is validated as null).
#include <cstring>

#include "fuzz_support.h"
#include "jsonio/reader.h"
#include "jsonschema/validator.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto text = fuzzing::as_text(util::ByteView(data, size));
  auto cut = text.find('\0');
  auto schema_text = text.substr(0, cut);
  auto instance_text = cut == std::string_view::npos ? std::string_view("null") : text.substr(cut + 1);

  auto schema = jsonio::parse(schema_text);
  if (!schema) return 0;
  auto instance = jsonio::parse(instance_text);
  if (!instance) return 0;

  for (bool meta : {true, false}) {
    jsonschema::Options options;
    options.check_meta_schema = meta;
    // Smaller budgets than the defaults keep each run quick; the checks that
    // enforce them are the same.
    options.limits.max_steps = 20'000;
    auto v = jsonschema::Validator::compile(*schema, options);
    if (!v) continue;
    auto first = v->validate(*instance);
    fuzzing::check(first.has_value() == v->is_valid(*instance), "validation is not repeatable");
    (void)v->validate(*schema);
  }
  return 0;
}
