// Any bytes as an outlet registration (as stored in snapshots and invitation
// bundles, or handed in as JSON text), and as its nested cost, schema and
// test-vector records. Refused cleanly, or read into values whose writing is
// stable on a second round; the canonical form of a read registration can be
// asked for without harm. The same for outlet interfaces with their limits
// and policies (the callers' table is a hash map, so only the value is
// compared), and for cross-context receipts, whose check under a fixed key
// must simply answer.
#include <array>

#include "protocol/outlets/interface.h"
#include "protocol/outlets/receipt.h"
#include "protocol/outlets/registration.h"
#include "round_trip.h"

namespace {

namespace reg = qor::protocol::context::outlets::registration;
namespace itf = qor::protocol::context::outlets::interface;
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

  fuzzing::value_stable<itf::OutletInterface>(in);
  fuzzing::value_stable<std::vector<itf::OutletInterface>>(in);
  fuzzing::both_stable<itf::RateLimit>(in);
  fuzzing::both_stable<itf::InboundPolicy>(in);
  fuzzing::both_stable<itf::OutboundPolicy>(in);
  fuzzing::value_stable<itf::PerCallerRateLimit>(in);
  if (auto i = itf::interface_from_msgpack(in)) (void)itf::to_canonical_json(*i);
  if (auto i = itf::interface_from_json(fuzzing::as_text(in))) (void)itf::to_canonical_json(*i);

  fuzzing::both_stable<saga::CrossContextOutletReceipt>(in);
  static const std::array<std::uint8_t, 32> key{};
  if (auto r = saga::receipt_from_msgpack(in)) (void)r->verify(key);
  if (auto r = saga::receipt_from_json(fuzzing::as_text(in))) (void)saga::to_canonical_json(*r);
  return 0;
}
