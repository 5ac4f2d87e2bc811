#pragma once
// Self-update of a member's own leaf, announcing a new wrapping key.
#include "mls/framing.h"
#include "mls/group/group.h"

namespace qor::mls::ratchet {

// Makes and merges a full self-update commit (the epoch advances) whose new
// leaf carries `wrapping_key` as its only extension; returns the commit.
group::Result<::mls::MlsMessage> propose_update_with_wrapping_key(group::QorMlsGroup& group,
                                                                  const group::WrappingKey& wrapping_key);

}  // namespace qor::mls::ratchet
