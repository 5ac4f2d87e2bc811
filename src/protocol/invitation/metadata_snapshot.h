#pragma once
// The metadata snapshot an invitation carries, filled from the context's
// parameters: the structural half copied from them (ttl as whole seconds), the
// operational half from the facts the inviter supplies plus the economic
// summary, then every value the visibility policy keeps for members removed.
#include "protocol/context/metadata.h"
#include "protocol/context_params/context_params.h"

namespace qor::protocol::context::invitation_bundle {

metadata::StructuralMetadata structural_metadata(const params::ContextParams& params);

metadata::MetadataSnapshot build_metadata_snapshot(const params::ContextParams& params,
                                                   metadata::OperationalMetadata facts);

}  // namespace qor::protocol::context::invitation_bundle
