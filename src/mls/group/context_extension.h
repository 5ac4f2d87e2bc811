#pragma once
// The context binding: the canonical bytes of the context's extension record
// carried in the group context as the private extension 0xFF02.
//
// The record type is the caller's: any type with
//   tl::expected<util::Bytes, E> to_canonical_bytes() const;
//   static tl::expected<Record, E> from_canonical_bytes(util::ByteView);
// where E displays as its text (text(), message(), a string, or operator<<).
#include <concepts>
#include <optional>
#include <sstream>
#include <string>

#include "mls/credential.h"
#include "mls/group/group.h"

namespace qor::mls::context_extension {

using group::Result;

namespace detail {
template <class E>
std::string error_text(const E& e) {
  if constexpr (requires { { e.text() } -> std::convertible_to<std::string>; }) {
    return std::string(e.text());
  } else if constexpr (requires { { e.message() } -> std::convertible_to<std::string>; }) {
    return std::string(e.message());
  } else if constexpr (std::is_convertible_v<E, std::string>) {
    return std::string(e);
  } else {
    std::ostringstream os;
    os << e;
    return os.str();
  }
}
}  // namespace detail

::mls::Extension context_params_extension_from_bytes(util::Bytes canonical);

// The data of the first 0xFF02 extension of the list, or nothing.
std::optional<util::ByteView> find_context_params(const ::mls::ExtensionList& extensions);

// The data of the group context's 0xFF02 extension, or nothing.
Result<std::optional<util::Bytes>> group_context_params_bytes(const group::QorMlsGroup& group);

template <class Ctx>
Result<::mls::Extension> make_context_params_extension(const Ctx& context) {
  auto bytes = context.to_canonical_bytes();
  if (!bytes)
    return tl::unexpected(error::MlsError(error::MlsError::Kind::ExtensionError,
                                          "encoding qor_context_params extension: " + detail::error_text(bytes.error())));
  return context_params_extension_from_bytes(util::Bytes(bytes->begin(), bytes->end()));
}

template <class Ctx>
Result<std::optional<Ctx>> extract_context_params(const ::mls::ExtensionList& extensions) {
  auto data = find_context_params(extensions);
  if (!data) return std::optional<Ctx>{};
  auto ctx = Ctx::from_canonical_bytes(*data);
  if (!ctx)
    return tl::unexpected(error::MlsError(error::MlsError::Kind::ExtensionError,
                                          "decoding qor_context_params extension: " + detail::error_text(ctx.error())));
  return std::optional<Ctx>{std::move(*ctx)};
}

// The group's context record, or nothing for a group without a binding.
template <class Ctx>
Result<std::optional<Ctx>> group_context_extension(const group::QorMlsGroup& group) {
  auto inner = group.inner();
  if (!inner) return tl::unexpected(inner.error());
  return extract_context_params<Ctx>((*inner)->group_context().extensions);
}

}  // namespace qor::mls::context_extension

namespace qor::mls::group {

// A group bound to its context, whose founding leaf carries the wrapping key.
template <class Ctx>
Result<QorMlsGroup> create_group_with_context(const QorCredential& credential, const WrappingKey& wrapping_key,
                                              const Ctx& context, const clock::Clock& clock, const MemberKeys& keys) {
  auto ext = context_extension::make_context_params_extension(context);
  if (!ext) return tl::unexpected(ext.error());
  return create_group_with_context_extension(credential, wrapping_key, std::move(*ext), clock, keys);
}

}  // namespace qor::mls::group
