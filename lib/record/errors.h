#pragma once
// The reading errors every record shares, worded as peers word them:
//   invalid type: string "x", expected u64
//   invalid value: integer `256`, expected u8
//   invalid length 11, expected struct DataProvenance with 12 elements
//   array had incorrect length, expected 12
//   unknown variant `Foo`, expected one of `A`, `B`, `C`
//   missing field `age`        duplicate field `purpose`
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "msgpack/error.h"

namespace record {

using Error = msgpack::Error;
using ErrorKind = msgpack::ErrorKind;
template <class T>
using Result = tl::expected<T, Error>;
using Status = tl::expected<void, Error>;

inline tl::unexpected<Error> fail(Error e) { return tl::unexpected(std::move(e)); }

Error invalid_type(std::string_view found, std::string_view expected);
Error invalid_value(std::string_view found, std::string_view expected);
Error invalid_length(std::uint64_t n, std::string_view expected);
Error length_mismatch(std::uint64_t expected);
Error missing_field(std::string_view name);
Error duplicate_field(std::string_view name);
Error unknown_variant(std::string_view name, std::span<const std::string_view> expected);
Error custom(std::string message);

// "struct Name", "struct Name with 3 elements" ("with 1 element" for one).
std::string struct_expecting(std::string_view name);
std::string struct_len_expecting(std::string_view name, std::size_t count);

}  // namespace record
