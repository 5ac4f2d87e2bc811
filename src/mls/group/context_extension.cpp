#include "mls/group/context_extension.h"

namespace qor::mls::context_extension {

::mls::Extension context_params_extension_from_bytes(util::Bytes canonical) {
  return ::mls::Extension{group::QOR_CONTEXT_PARAMS_EXTENSION_TYPE, std::move(canonical)};
}

std::optional<util::ByteView> find_context_params(const ::mls::ExtensionList& extensions) {
  const auto* ext = ::mls::find_extension(extensions, group::QOR_CONTEXT_PARAMS_EXTENSION_TYPE);
  if (!ext) return std::nullopt;
  return util::ByteView(ext->extension_data);
}

Result<std::optional<util::Bytes>> group_context_params_bytes(const group::QorMlsGroup& group) {
  auto inner = group.inner();
  if (!inner) return tl::unexpected(inner.error());
  auto data = find_context_params((*inner)->group_context().extensions);
  if (!data) return std::optional<util::Bytes>{};
  return std::optional<util::Bytes>{util::Bytes(data->begin(), data->end())};
}

}  // namespace qor::mls::context_extension
