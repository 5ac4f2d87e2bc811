// Any bytes as the records of a context's core model that arrive from peers
// or storage: the group-context extension carried in an MLS group (its
// canonical JSON data), metadata records and snapshots, the membership state
// and the incomplete-verification policy. Refused cleanly, or read into
// values whose encoding is stable; an extension that reads writes canonical
// bytes that read back to it, and its checks run without fault.
#include "protocol/context/close_policy.h"
#include "protocol/context/group_context_extension.h"
#include "protocol/context/membership.h"
#include "protocol/context/metadata.h"
#include "round_trip.h"

namespace {

namespace ctx = qor::protocol::context;
namespace gce = qor::protocol::context::group_context_extension;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  util::ByteView in(data, size);
  fuzzing::both_stable<ctx::close::IncompleteVerificationPolicy>(in);
  fuzzing::both_stable<ctx::metadata::MetadataRecord>(in);
  fuzzing::both_stable<ctx::metadata::MetadataSnapshot>(in);
  fuzzing::value_stable<ctx::membership::MembershipState>(in);  // members in a hash map
  fuzzing::both_stable<gce::QorContextExtension>(in);

  if (auto ext = gce::from_canonical_bytes(in)) {
    auto bytes = gce::to_canonical_bytes(*ext);
    fuzzing::check(bytes.has_value(), "a read extension cannot be written");
    auto back = gce::from_canonical_bytes(*bytes);
    fuzzing::check(back && *back == *ext, "an extension changed on a round trip");
    (void)gce::verify_parent_structure(*ext);
  }
  if (auto snapshot = record::from_msgpack<ctx::metadata::MetadataSnapshot>(in))
    (void)ctx::metadata::canonical_json(*snapshot);
  return 0;
}
