// Any bytes as a log event, an exported event list or a consistency
// checkpoint (MessagePack), or as events in JSON: refused cleanly, or read
// into records that write and read back unchanged in every form.
#include "event_log/checkpoint.h"
#include "event_log/event.h"
#include "event_log/payload.h"
#include "fuzz_support.h"

namespace {

namespace el = qor::event_log;

void event_round_trip(const el::Event& e) {
  for (auto form : {record::Form::Named, record::Form::Positional}) {
    auto bytes = el::encode_event(e, form);
    fuzzing::check(bytes.has_value(), "a read event cannot be written");
    auto back = el::decode_event(*bytes);
    fuzzing::check(back.has_value(), "a written event does not read back");
    fuzzing::check(*back == e, "an event changed on a round trip");
  }
  (void)el::payload::project_payload(e.event_type, e.payload);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  util::ByteView in(data, size);

  if (auto e = el::decode_event(in)) event_round_trip(*e);
  if (auto list = el::decode_event_list(in)) {
    auto bytes = el::encode_event_list(*list);
    fuzzing::check(bytes.has_value(), "a read event list cannot be written");
    auto back = el::decode_event_list(*bytes);
    fuzzing::check(back.has_value() && *back == *list, "an event list changed on a round trip");
  }
  if (auto cp = el::checkpoint::decode_checkpoint(in)) {
    for (bool bin : {false, true}) {
      record::WriteOptions o;
      o.bytes_as_bin = bin;
      auto bytes = el::checkpoint::encode_checkpoint(*cp, o);
      fuzzing::check(bytes.has_value(), "a read checkpoint cannot be written");
      auto back = el::checkpoint::decode_checkpoint(*bytes);
      fuzzing::check(back.has_value() && *back == *cp, "a checkpoint changed on a round trip");
    }
    (void)el::checkpoint::verify_checkpoint_signature(*cp, util::Bytes(32, 0x44));
  }

  auto text = fuzzing::as_text(in);
  if (auto e = el::event_from_json(text)) event_round_trip(*e);
  if (auto list = el::events_from_json(text))
    for (const auto& e : *list) event_round_trip(e);
  return 0;
}
