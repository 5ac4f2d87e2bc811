#pragma once
#include <cstdint>
#include <string>

#include <tl/expected.hpp>

#include "bytes/bytes.h"
#include "bytes/secret_bytes.h"

namespace mls {

using util::Bytes;
using util::ByteView;
using util::SecretBytes;

template <class T>
using Result = tl::expected<T, std::string>;

inline tl::unexpected<std::string> fail(std::string message) { return tl::unexpected(std::move(message)); }

// Propagates the error of an expression returning Result<...>.
#define MLS_TRY(expr)                                              \
  do {                                                             \
    auto mls_try_result_ = (expr);                                 \
    if (!mls_try_result_) return tl::unexpected(mls_try_result_.error()); \
  } while (0)

#define MLS_CONCAT_INNER_(a, b) a##b
#define MLS_CONCAT_(a, b) MLS_CONCAT_INNER_(a, b)
#define MLS_ASSIGN_IMPL_(tmp, lhs, expr)                \
  auto tmp = (expr);                                    \
  if (!tmp) return tl::unexpected(tmp.error());         \
  lhs = std::move(*tmp)
// Binds the value of a Result<...> expression or returns its error.
#define MLS_ASSIGN(lhs, expr) MLS_ASSIGN_IMPL_(MLS_CONCAT_(mls_assign_, __LINE__), lhs, expr)

}  // namespace mls
