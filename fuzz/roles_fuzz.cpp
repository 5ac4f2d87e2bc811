// Any bytes as a context's stored role table and its records (in snapshots
// and invitation bundles), in both MessagePack forms and JSON, and as the
// capability and ceiling texts members and bindings hand in. Refused cleanly,
// or read into values that survive a round trip (the table's maps are written
// in their own order, so its bytes may differ); a table that reads has a
// ceiling whose every entry passes the entry checks.
#include "protocol/roles/ceiling.h"
#include "protocol/roles/definitions.h"
#include "protocol/roles/role.h"
#include "protocol/roles/state.h"
#include "round_trip.h"

namespace {

namespace ro = qor::protocol::context::roles;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  util::ByteView in(data, size);
  fuzzing::value_stable<ro::ContextRoleState>(in);
  fuzzing::both_stable<ro::RoleDefinition>(in);
  fuzzing::both_stable<ro::RoleAssignment>(in);
  fuzzing::both_stable<ro::UcanToken>(in);
  fuzzing::both_stable<ro::UcanAttestation>(in);
  fuzzing::both_stable<ro::CapabilityCeiling>(in);
  fuzzing::both_stable<ro::Capability>(in);

  if (auto state = record::from_msgpack<ro::ContextRoleState>(in)) {
    for (const auto& c : state->ceiling.capabilities)
      fuzzing::check(ro::validate_ceiling_entry(c.name()).has_value(), "a stored ceiling holds a refused entry");
  }

  auto text = fuzzing::as_text(in);
  if (auto c = ro::Capability::parse(text)) {
    auto again = ro::Capability::parse(c->name());
    fuzzing::check(again && *again == *c, "a capability changed when its name was parsed again");
  }
  (void)ro::validate_ceiling_entry(text);
  return 0;
}
