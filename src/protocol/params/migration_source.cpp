#include "protocol/params/migration_source.h"

#include "bytes/quote.h"
#include "protocol/params/debug_format.h"

namespace qor::protocol::context::params {

void ProposalIdCodec::write(msgpack::Writer& w, const ProposalId& v, const record::WriteOptions&) {
  w.array_header(v.size());
  for (std::uint8_t b : v) w.uint(b);
}

std::string debug_text(const MigrationSource& source) {
  return "MigrationSource { source_context_id: " + util::debug_quoted(source.source_context_id) +
         ", proposal_id: " + debug_list(source.proposal_id, [](std::uint8_t b) { return std::to_string(b); }) +
         " }";
}

}  // namespace qor::protocol::context::params
