#pragma once
// For tests of records: MessagePack pieces and whole records as hex, and the
// texts of reading errors.
#include <stdexcept>
#include <string>
#include <string_view>

#include "bytes/hex.h"
#include "record/record.h"

namespace record::testing {


// A str of up to 255 bytes as hex: fixstr below 32, else str 8.
inline std::string s(std::string_view text) {
  std::string head;
  if (text.size() < 32) {
    head = util::hex_encode(util::Bytes{static_cast<std::uint8_t>(0xA0 | text.size())});
  } else {
    head = "d9" + util::hex_encode(util::Bytes{static_cast<std::uint8_t>(text.size())});
  }
  return head + util::hex_encode(util::Bytes(text.begin(), text.end()));
}

// A bin 8 of the text's bytes as hex.
inline std::string b(std::string_view text) {
  return "c4" + util::hex_encode(util::Bytes{static_cast<std::uint8_t>(text.size())}) +
         util::hex_encode(util::Bytes(text.begin(), text.end()));
}

template <class T>
std::string to_hex(const T& v, record::Form form = record::Form::Named) {
  auto bytes = record::to_msgpack(v, {form});
  return bytes ? util::hex_encode(*bytes) : "write failed: " + bytes.error().message;
}

// The error text of reading hex as T, or "ok".
template <class T>
std::string mp_error(const std::string& hex) {
  auto bytes = util::hex_decode(hex);
  if (!bytes) return "bad hex in test";
  auto r = record::from_msgpack<T>(*bytes);
  return r ? "ok" : r.error().message;
}

template <class T>
T mp_read(const std::string& hex) {
  auto r = record::from_msgpack<T>(util::hex_decode(hex).value());
  if (!r) throw std::runtime_error(r.error().message);
  return *r;
}

template <class T>
std::string json_error(std::string_view text) {
  auto r = record::from_json<T>(text);
  return r ? "ok" : r.error().message;
}

template <class T>
T json_read(std::string_view text) {
  auto r = record::from_json<T>(text);
  if (!r) throw std::runtime_error(r.error().message);
  return *r;
}

}  // namespace record::testing
