#include "runtime/context/state/pending_commit.h"

namespace qor::runtime::context::state {

std::string label(const CommitOperation& op) {
  if (const auto* reset = std::get_if<commit_operation::ResetMember>(&op)) {
    return reset->is_remove ? "ResetMemberRemove" : "ResetMemberAdd";
  }
  return std::string(record::variant_name(op));
}

}  // namespace qor::runtime::context::state
