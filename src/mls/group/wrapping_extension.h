#pragma once
// The member's HPKE wrapping public key, carried in its leaf node as the
// private extension 0xFF01; other members seal sender keys to it.
#include <optional>

#include "mls/credential.h"
#include "mls/group/group.h"

namespace qor::mls::wrapping_extension {

using group::Result;
using group::WrappingKey;

::mls::Extension make_wrapping_key_extension(const WrappingKey& key);

// The first 0xFF01 extension of the list: absent gives nothing; any length
// but 32 is an ExtensionError.
Result<std::optional<WrappingKey>> extract_wrapping_key(const ::mls::ExtensionList& extensions);

// Leaf-node parameters of a self-update.
struct LeafNodeParams {
  ::mls::ExtensionList extensions;
};

// Parameters whose extension list holds only the wrapping key.
Result<LeafNodeParams> leaf_node_params_with_wrapping_key(const WrappingKey& key);

}  // namespace qor::mls::wrapping_extension
