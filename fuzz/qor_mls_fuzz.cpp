// Any bytes as what the group layer reads from peers: a member credential
// (MessagePack), or a key package whose leaf carries the credential, the
// wrapping-key extension and the context binding. Refused cleanly, or read
// into values that write and read back unchanged.
#include "fuzz_support.h"
#include "mls/credential/credential.h"
#include "mls/group/context_extension.h"
#include "mls/group/encrypt.h"
#include "mls/group/group.h"
#include "mls/group/wrapping_extension.h"

namespace {

namespace qm = qor::mls;

void check_extensions(const ::mls::ExtensionList& extensions) {
  (void)qm::wrapping_extension::extract_wrapping_key(extensions);
  (void)qm::context_extension::find_context_params(extensions);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  util::ByteView in(data, size);

  if (auto cred = qm::credential::QorCredential::from_bytes(in)) {
    auto bytes = cred->to_bytes();
    fuzzing::check(bytes.has_value(), "a read credential cannot be written");
    auto back = qm::credential::QorCredential::from_bytes(*bytes);
    fuzzing::check(back.has_value() && *back == *cred, "a credential changed on a round trip");
    (void)qm::encrypt::credential_to_did(::mls::Credential::basic(util::Bytes(in.begin(), in.end())));
  }

  if (auto kp = qm::group::decode_key_package(in)) {
    auto bytes = ::mls::tls::encode(*kp);
    fuzzing::check(bytes.size() <= in.size() && std::equal(bytes.begin(), bytes.end(), in.begin()),
                   "a key package encodes to other bytes than it was read from");
    (void)qm::encrypt::credential_to_did(kp->leaf_node.credential);
    check_extensions(kp->leaf_node.extensions);
    check_extensions(kp->extensions);
  }
  return 0;
}
