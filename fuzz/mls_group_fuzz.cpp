// Any bytes as MLSMessages delivered in turn to Bob, a member of a fixed
// group: PrivateMessages are opened with the group's secret tree (in any
// order, within its window), PublicMessages checked, proposals cached and
// commits staged and merged, and a Welcome tried against Bob's key package.
// Every failure is clean, and the group stays usable after any of them.
#include "fuzz_support.h"
#include "mls_fixture.h"

namespace {

const fuzzing::MlsFixture& fixture() {
  static const fuzzing::MlsFixture* f = new fuzzing::MlsFixture(fuzzing::make_mls_fixture());
  return *f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto& fx = fixture();
  auto bob = mls::Group::deserialize(fx.bob_state);
  fuzzing::check(bob.has_value(), "the fixed group state does not load");

  // One or more encoded messages, back to back.
  mls::tls::Reader r(util::ByteView(data, size));
  for (int i = 0; i < 8 && r.ok() && !r.empty(); ++i) {
    auto msg = mls::MlsMessage::decode(r);
    if (!r.ok()) break;
    if (auto* welcome = std::get_if<mls::Welcome>(&msg.message)) {
      (void)mls::Group::join(*welcome, fx.bob_key_package, std::nullopt, fuzzing::fixture_config());
      continue;
    }
    auto epoch = bob->epoch();
    auto processed = bob->process(msg, 1'700'000'000);
    if (processed) {
      if (auto* staged = std::get_if<mls::StagedCommit>(&processed->content)) {
        bool removed = staged->removes_self;
        auto merged = bob->merge_staged_commit(std::move(*staged));
        if (merged && !removed) fuzzing::check(bob->epoch() == epoch + 1, "a merged commit did not advance the epoch");
      }
    } else {
      fuzzing::check(bob->epoch() == epoch, "a refused message changed the epoch");
    }
  }
  // Still able to send, and to save and restore itself.
  if (bob->active()) {
    fuzzing::check(bob->encrypt_application(util::Bytes{1, 2, 3}).has_value(), "group unusable");
    auto saved = bob->serialize();
    fuzzing::check(mls::Group::deserialize(saved.view()).has_value(), "group state does not restore");
  }
  return 0;
}
