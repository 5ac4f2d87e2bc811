// Snapshot field codecs: outlets and broadcast.
#include "runtime/context/state/snapshot_field_codecs.h"

namespace qor::runtime::context::state {

using S = ContextSnapshot;

template struct compiled_apart<decltype(S::registered_outlets)>;
template struct compiled_apart<decltype(S::outlet_interfaces)>;
template struct compiled_apart<decltype(S::broadcast)>;

}  // namespace qor::runtime::context::state
