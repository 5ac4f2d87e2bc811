// Any bytes as an outlet registration (as stored in snapshots and invitation
// bundles, or handed in as JSON text), and as its nested cost, schema and
// test-vector records; as an outlet interface and the cross-context receipts
// and divergence markers. Refused cleanly, or read into values whose writing is
// stable on a second round; the canonical form of a read registration can be
// asked for without harm.
#include "protocol/outlets/divergence_marker.h"
#include "protocol/outlets/interface.h"
#include "protocol/outlets/receipt.h"
#include "protocol/outlets/registration.h"
#include "round_trip.h"

namespace {

namespace reg = qor::protocol::context::outlets::registration;
namespace iface = qor::protocol::context::outlets::interface;
namespace saga = qor::protocol::context::outlets::cross_context_saga;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  util::ByteView in(data, size);
  fuzzing::both_stable<reg::OutletRegistration>(in);
  fuzzing::both_stable<std::vector<reg::OutletRegistration>>(in);
  fuzzing::both_stable<reg::OutletCost>(in);
  fuzzing::both_stable<reg::OutletSchema>(in);
  fuzzing::both_stable<reg::OutletTestVector>(in);
  if (auto r = record::from_msgpack<reg::OutletRegistration>(in)) (void)reg::to_canonical_json(*r);
  if (auto r = record::from_json<reg::OutletRegistration>(fuzzing::as_text(in))) (void)reg::to_canonical_json(*r);
  fuzzing::value_stable<iface::OutletInterface>(in);  // its callers table is a hash map
  fuzzing::both_stable<saga::CrossContextOutletReceipt>(in);
  fuzzing::both_stable<saga::CrossContextDivergenceMarker>(in);
  if (auto r = iface::interface_from_msgpack(in)) (void)iface::to_canonical_json(*r);
  if (auto r = iface::interface_from_json(fuzzing::as_text(in))) (void)iface::to_canonical_json(*r);
  if (auto r = saga::receipt_from_msgpack(in)) (void)saga::to_canonical_json(*r);
  return 0;
}
