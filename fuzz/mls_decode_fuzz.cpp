// Any bytes as one of the MLS wire structures (the first byte picks which):
// refused cleanly, or decoded into a value whose encoding is exactly the
// input, since every MLS structure has one encoding. Stand-alone checks
// (key package validation, GroupInfo signature, tree hashing) then run on it.
#include "fuzz_support.h"
#include "mls/framing.h"
#include "mls/group.h"
#include "mls/key_package.h"
#include "mls/messages.h"
#include "mls/ratchet_tree.h"

namespace {

using util::Bytes;
using util::ByteView;

const mls::CipherSuite& suite() {
  static const mls::CipherSuite s = mls::CipherSuite::default_suite();
  return s;
}

template <class T>
std::optional<T> exact(ByteView in) {
  auto v = mls::tls::decode<T>(in);
  if (!v) return std::nullopt;
  auto bytes = mls::tls::encode(*v);
  fuzzing::check(ByteView(bytes).size() == in.size() && std::equal(bytes.begin(), bytes.end(), in.begin()),
                 "an MLS structure encodes to other bytes than it was decoded from");
  return std::move(*v);
}

void check_key_package(const mls::KeyPackage& kp) {
  (void)mls::validate_key_package(suite(), kp, 1'700'000'000);
  (void)kp.ref(suite());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  ByteView in(data + 1, size - 1);
  switch (data[0] % 8) {
    case 0:
      if (auto m = exact<mls::MlsMessage>(in)) {
        if (auto* kp = std::get_if<mls::KeyPackage>(&m->message)) check_key_package(*kp);
        if (auto* gi = std::get_if<mls::GroupInfo>(&m->message)) (void)gi->verify(suite(), Bytes(32, 7));
      }
      break;
    case 1:
      if (auto kp = exact<mls::KeyPackage>(in)) check_key_package(*kp);
      break;
    case 2:
      (void)exact<mls::Welcome>(in);
      break;
    case 3:
      if (auto gi = exact<mls::GroupInfo>(in)) {
        (void)gi->verify(suite(), Bytes(32, 7));
        for (const auto& ext : gi->extensions)
          if (ext.extension_type == mls::extension_type::ratchet_tree) (void)mls::decode_ratchet_tree(ext.extension_data);
      }
      break;
    case 4:
      if (auto tree = mls::decode_ratchet_tree(in)) {
        auto bytes = mls::encode_ratchet_tree(*tree);
        auto again = mls::decode_ratchet_tree(bytes);
        fuzzing::check(again.has_value() && mls::encode_ratchet_tree(*again) == bytes,
                       "a ratchet tree changed on a round trip");
        (void)tree->root_tree_hash(suite());
        (void)mls::validate_tree(suite(), *tree, Bytes(16, 1));
      }
      break;
    case 5:
      if (auto g = mls::Group::deserialize(in)) {
        auto bytes = g->serialize();
        auto again = mls::Group::deserialize(bytes.view());
        fuzzing::check(again.has_value() && again->serialize() == bytes, "group state changed on a round trip");
      }
      break;
    case 6:
      if (auto leaf = exact<mls::LeafNode>(in)) (void)leaf->verify(suite(), Bytes(16, 1), 0);
      break;
    case 7:
      (void)exact<mls::Commit>(in);
      (void)exact<mls::GroupSecrets>(in);
      (void)exact<mls::Proposal>(in);
      break;
  }
  return 0;
}
