#include "mls/group/wrapping_extension.h"

#include <string>

namespace qor::mls::wrapping_extension {

using Kind = error::MlsError::Kind;

::mls::Extension make_wrapping_key_extension(const WrappingKey& key) {
  return ::mls::Extension{group::QOR_WRAPPING_KEY_EXTENSION_TYPE, util::Bytes(key.begin(), key.end())};
}

Result<std::optional<WrappingKey>> extract_wrapping_key(const ::mls::ExtensionList& extensions) {
  const auto* ext = ::mls::find_extension(extensions, group::QOR_WRAPPING_KEY_EXTENSION_TYPE);
  if (!ext) return std::optional<WrappingKey>{};
  if (ext->extension_data.size() != group::WRAPPING_KEY_LEN)
    return tl::unexpected(error::MlsError(Kind::ExtensionError, "qor_wrapping_key extension must be " +
                                                                    std::to_string(group::WRAPPING_KEY_LEN) +
                                                                    " bytes, got " +
                                                                    std::to_string(ext->extension_data.size())));
  WrappingKey key{};
  std::copy(ext->extension_data.begin(), ext->extension_data.end(), key.begin());
  return std::optional<WrappingKey>{key};
}

Result<LeafNodeParams> leaf_node_params_with_wrapping_key(const WrappingKey& key) {
  LeafNodeParams params{{make_wrapping_key_extension(key)}};
  if (auto ok = ::mls::check_unique_extensions(params.extensions); !ok)
    return tl::unexpected(
        error::MlsError(Kind::ExtensionError, "failed to create wrapping key extension list: " + ok.error()));
  return params;
}

}  // namespace qor::mls::wrapping_extension
