// Snapshot field codecs: the context parameters, the signers and the executed proposals.
#include "runtime/context/state/snapshot_field_codecs.h"

namespace qor::runtime::context::state {

using S = ContextSnapshot;
namespace fc = protocol::field_codecs;

template struct compiled_apart<decltype(S::context_params)>;
template struct compiled_apart<decltype(S::threshold_signers)>;
template struct compiled_apart<decltype(S::executed_proposals), fc::sorted_set_codec>;

}  // namespace qor::runtime::context::state
