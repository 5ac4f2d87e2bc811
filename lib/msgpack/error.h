#pragma once
// The one error value of the MessagePack layer: a kind and the message text
// that callers pass on unchanged (the texts follow the wording peers use).
#include <string>
#include <utility>

namespace msgpack {

enum class ErrorKind {
  Io,              // input ended early ("IO error while reading ...")
  Marker,          // a marker of the wrong kind ("wrong msgpack marker ...")
  Depth,           // nesting deeper than the budget
  Utf8,            // a str value that is not UTF-8
  InvalidType,     // "invalid type: ..., expected ..."
  InvalidValue,    // "invalid value: ..., expected ..."
  InvalidLength,   // "invalid length N, expected ..."
  LengthMismatch,  // "array had incorrect length, expected N"
  UnknownVariant,
  UnknownField,
  MissingField,
  DuplicateField,
  Syntax,          // malformed text (JSON)
  Trailing,        // bytes or characters after the value
  Custom,          // a codec's own message
};

struct Error {
  ErrorKind kind = ErrorKind::Custom;
  std::string message;

  Error() = default;
  Error(ErrorKind k, std::string m) : kind(k), message(std::move(m)) {}
  const std::string& what() const { return message; }
  friend bool operator==(const Error&, const Error&) = default;
};

}  // namespace msgpack
