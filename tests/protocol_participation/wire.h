#pragma once
// MessagePack written as hex, and reading results as text, for the codec tests.
#include <string>
#include <string_view>

#include "bytes/hex.h"
#include "record/record.h"

namespace participation_test {

// A str as hex (fixstr below 32 bytes, else str 8).
inline std::string s(std::string_view text) {
  std::string head = text.size() < 32 ? util::hex_encode(util::Bytes{static_cast<std::uint8_t>(0xA0 | text.size())})
                                      : "d9" + util::hex_encode(util::Bytes{static_cast<std::uint8_t>(text.size())});
  return head + util::hex_encode(util::Bytes(text.begin(), text.end()));
}

template <class T>
std::string to_hex(const T& v, record::Form form = record::Form::Named) {
  auto bytes = record::to_msgpack(v, {form});
  return bytes ? util::hex_encode(*bytes) : "write failed: " + bytes.error().message;
}

// "ok" or the reading error.
template <class T>
std::string mp_error(const std::string& hex) {
  auto r = record::from_msgpack<T>(util::hex_decode(hex).value());
  return r ? "ok" : r.error().message;
}

template <class T>
T mp_read(const std::string& hex) {
  auto r = record::from_msgpack<T>(util::hex_decode(hex).value());
  if (!r) throw std::runtime_error(r.error().message);
  return *r;
}

// "ok" or the reading error without its " at line L column C".
template <class T>
std::string json_error(std::string_view text) {
  auto r = record::from_json<T>(text);
  if (r) return "ok";
  std::string m = r.error().message;
  auto at = m.rfind(" at line ");
  return at == std::string::npos ? m : m.substr(0, at);
}

template <class T>
T json_read(std::string_view text) {
  auto r = record::from_json<T>(text);
  if (!r) throw std::runtime_error(r.error().message);
  return *r;
}

}  // namespace participation_test
