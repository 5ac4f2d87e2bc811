// Any bytes as group messages delivered in turn to Bob through the group
// layer's reader (application messages, proposals, commits), Bob being loaded
// from his saved storage as a restarted member would be. Every refusal is
// clean and leaves the epoch alone, a merged commit advances it by one, and
// Bob can still save and reload himself afterwards.
#include "qor_mls_fixture.h"

namespace {

namespace g = qor::mls::group;
namespace e = qor::mls::encrypt;

const fuzzing::QorMlsFixture& fixture() {
  static const fuzzing::QorMlsFixture* f = fuzzing::make_qor_mls_fixture().release();
  return *f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto& fx = fixture();
  auto bob = fuzzing::load_bob(fx);

  // Messages back to back, each behind a two-byte big-endian length (commits
  // are longer than a one-byte length allows).
  fuzzing::Cutter in(data, size);
  for (int i = 0; i < 6 && !in.empty(); ++i) {
    std::size_t length = std::size_t{in.byte()} << 8;
    length |= in.byte();
    auto message = in.take(length);
    auto before = bob.epoch();
    if (!before) break;  // destroyed
    auto read = e::decrypt_with_sender_did(bob, message, fx.clock);
    auto after = bob.epoch();
    fuzzing::check(after.has_value(), "reading a message destroyed the group");
    if (!read) {
      fuzzing::check(*after == *before, "a refused message changed the epoch");
    } else if (std::holds_alternative<e::CommitMerged>(*read)) {
      fuzzing::check(*after == *before + 1, "a merged commit did not advance the epoch by one");
    } else {
      fuzzing::check(*after == *before, "a message that is not a commit changed the epoch");
      if (auto* app = std::get_if<e::ApplicationMessage>(&*read))
        fuzzing::check(!app->sender_did.empty(), "an application message without a sender");
    }
  }

  // Still savable, and the saved group loads at the same epoch.
  auto entries = bob.storage_entries();
  fuzzing::check(entries.has_value(), "the group cannot be saved");
  auto seed = fx.bob_seed;
  auto signer = g::EagerDropSigner::from_private_key(seed.view());
  auto reloaded = g::load_group(g::storage_from_entries(*entries), std::move(*signer), fx.group_id,
                                fuzzing::fixture_keys());
  fuzzing::check(reloaded.has_value() && reloaded->epoch() == bob.epoch(), "the saved group does not reload");
  return 0;
}
