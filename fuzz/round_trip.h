#pragma once
// Stability of record encodings under fuzzing: whatever a reader accepts,
// writing it and reading it back gives the same bytes on a second round, in
// every MessagePack form and in JSON. Records holding hash maps write them in
// their own iteration order, so for those only the value is compared.
#include <string_view>

#include "fuzz_support.h"
#include "record/record.h"

namespace fuzzing {

template <class T>
void msgpack_stable(util::ByteView in) {
  auto value = record::from_msgpack<T>(in);
  if (!value) return;
  for (auto form : {record::Form::Named, record::Form::Positional}) {
    auto bytes = record::to_msgpack(*value, {form});
    check(bytes.has_value(), "a read record cannot be written");
    auto back = record::from_msgpack<T>(*bytes);
    check(back.has_value(), "a written record does not read back");
    auto again = record::to_msgpack(*back, {form});
    check(again && *again == *bytes, "record bytes changed on a second round");
  }
}

template <class T>
void json_stable(std::string_view text) {
  auto value = record::from_json<T>(text);
  if (!value) return;
  auto written = record::to_json_string(*value);
  if (!written) return;  // a number JSON cannot hold, read from elsewhere
  auto back = record::from_json<T>(*written);
  check(back.has_value(), "a written record does not read back from JSON");
  auto again = record::to_json_string(*back);
  check(again && *again == *written, "record JSON changed on a second round");
}

template <class T>
void both_stable(util::ByteView in) {
  msgpack_stable<T>(in);
  json_stable<T>(as_text(in));
}

// Read, written in every form and read back: the same value.
template <class T>
void value_stable(util::ByteView in) {
  auto check_back = [](const T& value, auto&& back) {
    check(back.has_value(), "a written record does not read back");
    check(*back == value, "a record changed on a round trip");
  };
  if (auto value = record::from_msgpack<T>(in)) {
    for (auto form : {record::Form::Named, record::Form::Positional}) {
      auto bytes = record::to_msgpack(*value, {form});
      check(bytes.has_value(), "a read record cannot be written");
      check_back(*value, record::from_msgpack<T>(*bytes));
    }
  }
  if (auto value = record::from_json<T>(as_text(in))) {
    if (auto written = record::to_json_string(*value)) check_back(*value, record::from_json<T>(*written));
  }
}

}  // namespace fuzzing
