// Any text: the JSON reader fails cleanly or yields a value whose canonical
// form is stable, and records read from JSON write back to JSON that reads.
#include <cstdlib>

#include "fuzz_record.h"
#include "jcs/jcs.h"
#include "jsonio/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto value = jsonio::parse(text);
  if (value) {
    auto canonical = jcs::to_string(*value);
    if (!canonical) std::abort();  // parsed JSON holds no NaN or infinity
    auto again = jsonio::parse(*canonical);
    if (!again) std::abort();
    if (jcs::to_string(*again) != canonical) std::abort();
  }

  auto sample = record::from_json<fuzzing::Sample>(text);
  if (sample) {
    auto written = record::to_json_string(*sample);
    if (!written) std::abort();
    auto back = record::from_json<fuzzing::Sample>(*written);
    if (!back) std::abort();
    if (record::to_json_string(*back) != written) std::abort();
  }
  return 0;
}
