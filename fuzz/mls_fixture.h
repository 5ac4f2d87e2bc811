#pragma once
// A fixed two-member MLS group for the mls_group target and its seeds: Alice
// creates it and adds Bob. Built after `use_fixed_random()`, so every process
// that builds it gets the same keys, secrets and messages.
#include <cstdlib>

#include "fuzz_support.h"
#include "mls/group.h"
#include "mls/key_package.h"

namespace fuzzing {

struct MlsFixture {
  mls::CipherSuite suite = mls::CipherSuite::default_suite();
  mls::SignatureKeyPair alice_signer;
  mls::SignatureKeyPair bob_signer;
  mls::KeyPackageBundle bob_key_package;
  mls::Group alice;
  util::Bytes bob_state;   // Bob's group right after joining
  mls::MlsMessage welcome;
};

inline mls::GroupConfig fixture_config() {
  mls::GroupConfig config;
  config.encrypt_handshake = true;
  return config;
}

inline MlsFixture make_mls_fixture() {
  use_fixed_random();
  MlsFixture f;
  f.alice_signer = f.suite.generate_signature_key_pair();
  f.bob_signer = f.suite.generate_signature_key_pair();
  auto alice_cred = mls::Credential::basic(util::to_bytes("alice"));
  auto bob_cred = mls::Credential::basic(util::to_bytes("bob"));
  auto kp = mls::create_key_package(f.suite, bob_cred, f.bob_signer, {});
  if (!kp) std::abort();
  f.bob_key_package = std::move(*kp);
  auto g = mls::Group::create(f.suite, util::to_bytes("fuzz-group"), alice_cred, f.alice_signer, {}, {},
                              fixture_config());
  if (!g) std::abort();
  f.alice = std::move(*g);
  mls::CommitOptions add;
  add.proposals = {mls::Proposal{mls::Add{f.bob_key_package.key_package}}};
  auto commit = f.alice.commit(add);
  if (!commit || !commit->welcome || !f.alice.merge_pending_commit()) std::abort();
  f.welcome = *commit->welcome;
  auto bob = mls::Group::join(std::get<mls::Welcome>(f.welcome.message), f.bob_key_package, std::nullopt,
                              fixture_config());
  if (!bob) std::abort();
  f.bob_state = bob->serialize().expose_copy();
  return f;
}

}  // namespace fuzzing
