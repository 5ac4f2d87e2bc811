// Any bytes as a stored-value envelope around a record, a map and a text:
// refused cleanly, or read into a value that stores and reads back unchanged.
#include <map>

#include "fuzz_record.h"
#include "fuzz_support.h"
#include "platform/store_value.h"

namespace {

template <class T>
void round_trip(util::ByteView in) {
  auto value = qor::platform::from_stored_value_bytes<T>(in);
  if (!value) return;
  auto bytes = qor::platform::to_stored_value_bytes(*value);
  fuzzing::check(bytes.has_value(), "a read stored value cannot be written");
  auto back = qor::platform::from_stored_value_bytes<T>(*bytes);
  fuzzing::check(back.has_value(), "a written stored value does not read back");
  auto again = qor::platform::to_stored_value_bytes(*back);
  fuzzing::check(again && *again == *bytes, "stored value bytes changed on a second round");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  util::ByteView in(data, size);
  round_trip<fuzzing::Sample>(in);
  round_trip<std::map<std::string, std::vector<std::uint64_t>>>(in);
  round_trip<std::string>(in);
  (void)qor::platform::sanitize_key_component(fuzzing::as_text(in));
  return 0;
}
