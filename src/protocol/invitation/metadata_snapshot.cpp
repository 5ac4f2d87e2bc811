#include "protocol/invitation/metadata_snapshot.h"

namespace qor::protocol::context::invitation_bundle {

metadata::StructuralMetadata structural_metadata(const params::ContextParams& p) {
  metadata::StructuralMetadata s;
  s.template_id = p.template_id;
  s.ceiling = p.ceiling;
  s.ceiling_policy = p.ceiling_policy;
  s.roles = p.roles;
  s.governance = p.governance;
  if (p.ttl) s.ttl = p.ttl->secs;  // a fraction of a second is dropped
  s.promotion_policy = p.promotion_policy;
  s.memory_scope = p.memory_scope;
  s.mode = p.mode;
  s.visibility_policy = p.metadata_visibility;
  return s;
}

metadata::MetadataSnapshot build_metadata_snapshot(const params::ContextParams& p, metadata::OperationalMetadata facts) {
  facts.economic_policy.reset();
  if (p.economic_policy) facts.economic_policy = metadata::economic_policy_summary(*p.economic_policy);
  metadata::apply_visibility(facts, p.metadata_visibility);
  return metadata::MetadataSnapshot{structural_metadata(p), std::move(facts)};
}

}  // namespace qor::protocol::context::invitation_bundle
