#include "mls/group/ratchet.h"

#include "mls/group/wrapping_extension.h"

namespace qor::mls::ratchet {

using Kind = error::MlsError::Kind;

group::Result<::mls::MlsMessage> propose_update_with_wrapping_key(group::QorMlsGroup& group,
                                                                  const group::WrappingKey& wrapping_key) {
  if (auto signer = group.signer_key_pair(); !signer) return tl::unexpected(signer.error());
  auto params = wrapping_extension::leaf_node_params_with_wrapping_key(wrapping_key);
  if (!params) return tl::unexpected(params.error());
  auto inner = group.inner();
  if (!inner) return tl::unexpected(inner.error());
  ::mls::Group& g = **inner;

  // The leaf keeps the capabilities it advertises, plus the wrapping-key
  // extension it now carries (a leaf made without a key did not list it).
  const ::mls::LeafNode* current = g.tree().leaf(g.own_leaf());
  auto caps = current ? current->capabilities : ::mls::Capabilities::defaults();
  if (!caps.supports_extension(group::QOR_WRAPPING_KEY_EXTENSION_TYPE))
    caps.extensions.push_back(group::QOR_WRAPPING_KEY_EXTENSION_TYPE);
  ::mls::CommitOptions options;
  options.include_cached = false;
  options.leaf = ::mls::LeafNodeOptions{std::move(caps), std::move(params->extensions), {}};
  auto result = g.commit(options);
  if (!result) return tl::unexpected(error::MlsError(Kind::UpdateFailed, result.error()));
  if (g.has_pending_commit()) {
    if (auto merged = g.merge_pending_commit(); !merged)
      return tl::unexpected(error::MlsError(Kind::MergeCommitFailed, merged.error()));
  }
  group.mark_changed();
  return std::move(result->commit);
}

}  // namespace qor::mls::ratchet
