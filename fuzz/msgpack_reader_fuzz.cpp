// Any bytes: the MessagePack reader never reads out of bounds, never
// allocates from a declared length, and what it accepts re-encodes stably.
#include <cstdlib>

#include "fuzz_record.h"
#include "msgpack/reader.h"
#include "msgpack/writer.h"
#include "protocol/provenance/provenance.h"

namespace {

// What a record reads from the input it writes back, in both forms, to bytes
// that read back to the same record.
template <class T, bool WITH_JSON = true>
void record_round_trip(util::ByteView in) {
  auto value = record::from_msgpack<T>(in);
  if (!value) return;
  for (auto form : {record::Form::Named, record::Form::Positional}) {
    for (bool bin : {false, true}) {
      auto bytes = record::to_msgpack(*value, {form, bin});
      if (!bytes) std::abort();
      auto back = record::from_msgpack<T>(*bytes);
      if (!back) std::abort();
      if (!(*back == *value)) std::abort();
    }
  }
  if constexpr (WITH_JSON) {
    if (auto json = record::to_json_string(*value)) {
      auto back = record::from_json<T>(*json);
      if (!back || !(*back == *value)) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  util::ByteView in(data, size);

  msgpack::Reader whole(in);
  auto value = whole.read_value();
  msgpack::Reader skipping(in);
  auto skipped = skipping.skip();
  // Skipping and reading agree on whether there is a value and where it ends.
  if (value.has_value() != skipped.has_value()) std::abort();
  if (value) {
    if (whole.position() != skipping.position()) std::abort();
    msgpack::Writer w;
    msgpack::write_value(w, *value);
    msgpack::Reader again(w.bytes());
    auto second = again.read_value();
    if (!second) std::abort();
    msgpack::Writer w2;
    msgpack::write_value(w2, *second);
    if (w2.bytes() != w.bytes()) std::abort();
  }

  auto sample = record::from_msgpack<fuzzing::Sample>(in);
  if (sample) {
    for (auto form : {record::Form::Named, record::Form::Positional}) {
      auto bytes = record::to_msgpack(*sample, {form});
      if (!bytes) std::abort();  // what was read can be written
      auto back = record::from_msgpack<fuzzing::Sample>(*bytes);
      if (!back) std::abort();
      if (record::to_msgpack(*back, {form}) != bytes) std::abort();
    }
  }
  record_round_trip<qor::protocol::provenance::DataProvenance, false>(in);  // no JSON reader
  record_round_trip<std::vector<std::optional<std::string>>>(in);
  record_round_trip<std::map<std::string, std::vector<std::uint64_t>>>(in);
  return 0;
}
