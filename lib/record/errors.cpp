#include "record/errors.h"

namespace record {

Error invalid_type(std::string_view found, std::string_view expected) {
  return Error(ErrorKind::InvalidType,
               "invalid type: " + std::string(found) + ", expected " + std::string(expected));
}

Error invalid_value(std::string_view found, std::string_view expected) {
  return Error(ErrorKind::InvalidValue,
               "invalid value: " + std::string(found) + ", expected " + std::string(expected));
}

Error invalid_length(std::uint64_t n, std::string_view expected) {
  return Error(ErrorKind::InvalidLength,
               "invalid length " + std::to_string(n) + ", expected " + std::string(expected));
}

Error length_mismatch(std::uint64_t expected) {
  return Error(ErrorKind::LengthMismatch,
               "array had incorrect length, expected " + std::to_string(expected));
}

Error missing_field(std::string_view name) {
  return Error(ErrorKind::MissingField, "missing field `" + std::string(name) + "`");
}

Error duplicate_field(std::string_view name) {
  return Error(ErrorKind::DuplicateField, "duplicate field `" + std::string(name) + "`");
}

Error unknown_variant(std::string_view name, std::span<const std::string_view> expected) {
  std::string m = "unknown variant `" + std::string(name) + "`, ";
  if (expected.empty()) {
    m += "there are no variants";
  } else if (expected.size() == 1) {
    m += "expected `" + std::string(expected[0]) + "`";
  } else if (expected.size() == 2) {
    m += "expected `" + std::string(expected[0]) + "` or `" + std::string(expected[1]) + "`";
  } else {
    m += "expected one of ";
    for (std::size_t i = 0; i < expected.size(); ++i) {
      if (i) m += ", ";
      m += "`" + std::string(expected[i]) + "`";
    }
  }
  return Error(ErrorKind::UnknownVariant, std::move(m));
}

Error custom(std::string message) { return Error(ErrorKind::Custom, std::move(message)); }

std::string struct_expecting(std::string_view name) { return "struct " + std::string(name); }

std::string struct_len_expecting(std::string_view name, std::size_t count) {
  return "struct " + std::string(name) + " with " + std::to_string(count) +
         (count == 1 ? " element" : " elements");
}

}  // namespace record
