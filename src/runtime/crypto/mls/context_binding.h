#pragma once
// The context record bound into a group's context (extension 0xFF02), in the
// shape the group layer's binding functions take.
#include "protocol/context/group_context_extension.h"

namespace qor::runtime::crypto::mls {

struct ContextBinding {
  protocol::context::group_context_extension::QorContextExtension extension;

  auto to_canonical_bytes() const { return protocol::context::group_context_extension::to_canonical_bytes(extension); }
  static auto from_canonical_bytes(util::ByteView bytes)
      -> tl::expected<ContextBinding,
                      typename decltype(protocol::context::group_context_extension::from_canonical_bytes(bytes))::error_type> {
    auto ext = protocol::context::group_context_extension::from_canonical_bytes(bytes);
    if (!ext) return tl::unexpected(ext.error());
    return ContextBinding{std::move(*ext)};
  }
};

}  // namespace qor::runtime::crypto::mls
