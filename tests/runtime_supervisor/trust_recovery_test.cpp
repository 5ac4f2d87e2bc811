// Trust-recovery commands for contexts without an actor: the actor-bound
// kinds are refused, a recovery notification is signed, sealed and sent only
// for an identity held here, and a contact notification needs a shared context.
#include "runtime/supervisor/trust_recovery.h"

#include "../runtime_actor/fixture.h"

#include "did/did.h"
#include "mls/credential/memory_keys.h"
#include "primitives/primitives.h"
#include "protocol/context/context_id.h"
#include "protocol/envelope/outer.h"

namespace {
using namespace qor;
using namespace qor::runtime;
using namespace qor::runtime::supervisor::trust_recovery;
namespace asio = boost::asio;

struct RecordingRecoveryTransport final : RecoveryTransport {
  asio::awaitable<actor::Result<void>> send_message(const std::array<std::uint8_t, 32>& routing_id,
                                                    util::ByteView sealed) override {
    sent.emplace_back(routing_id, util::Bytes(sealed.begin(), sealed.end()));
    co_return actor::Result<void>{};
  }
  std::vector<std::pair<std::array<std::uint8_t, 32>, util::Bytes>> sent;
};

struct RecoveryRig : actor::testing::Rig {
  std::shared_ptr<supervisor::Supervisor> sup;
  std::string held_did;
  util::SecretBytes seed;
  std::shared_ptr<runtime::crypto::mls::provider::MlsCryptoProvider> group_crypto;
  std::shared_ptr<RecordingRecoveryTransport> transport = std::make_shared<RecordingRecoveryTransport>();
  std::string context_id = std::string(64, 'b');

  RecoveryRig() {
    supervisor::SupervisorConfig c;
    c.runtime = rt.get();
    c.time = time;
    c.clock = clock;
    sup = supervisor::Supervisor::create(std::move(c));
    auto kp = primitives::ed25519_generate();
    std::array<std::uint8_t, 32> pk{};
    std::copy(kp.public_key.begin(), kp.public_key.end(), pk.begin());
    held_did = did::did_from_ed25519_public_key(pk).as_str();
    seed = util::SecretBytes(kp.secret.view().subspan(0, 32));
    auto keys = std::make_shared<qor::mls::credential::InMemoryMemberKeys>();
    keys->add(held_did, did::SigningKeyId::Active, seed.view());
    group_crypto = runtime::crypto::mls::provider::MlsCryptoProvider::create(held_did, clock, qor::mls::group::MemberKeys{keys, keys});
    EXPECT_TRUE(group_crypto->create_mls_group(runtime::crypto::mls::context_id_to_bytes(context_id)));
    run([](supervisor::Supervisor* s, std::string d) -> asio::awaitable<int> {
      auto registering = s->register_local_did(did::DID(d));
      co_await std::move(registering);
      co_return 0;
    }(sup.get(), held_did));
  }

  DirectServices services(bool with_transport = true) {
    DirectServices d;
    auto provider = group_crypto;
    auto owner = held_did;
    d.crypto = [provider, owner](std::string_view did) {
      return did == owner ? provider : nullptr;
    };
    if (with_transport) d.transport = transport;
    d.clock = clock;
    return d;
  }

  actor::Result<void> dispatch(actor::TrustRecoveryCommand c, DirectServices d,
                               actor::ReplyReceiver<actor::Result<void>>& rx) {
    run([](supervisor::Supervisor* s, DirectServices d, actor::TrustRecoveryCommand c) -> asio::awaitable<int> {
      auto dispatching = dispatch_trust_recovery_command(*s, d, std::move(c));
      co_await std::move(dispatching);
      co_return 0;
    }(sup.get(), std::move(d), std::move(c)));
    auto r = rx.try_receive();
    if (!r) return tl::unexpected(protocol::context::ContextError::invalid_state("no answer"));
    return std::move(*r);
  }
};

TEST(TrustRecoveryDirect, AnswersWithoutAnActor) {
  RecoveryRig rig;
  struct Case {
    const char* name;
    std::string operation;
    std::string sender;
    bool with_transport;
    std::string error;  // empty: sent
  } cases[] = {
      {"checkpoint", std::string(OP_CREATE_CHECKPOINT), "", true, "context not registered: " + rig.context_id},
      {"epoch advance", std::string(OP_ADVANCE_RECOVERY_EPOCH), "", true, "context not registered: " + rig.context_id},
      {"no transport", std::string(OP_SEND_NOTIFICATION), rig.held_did, false,
       "QOR-CTX-2132: not initialized: recovery_send_notification_direct: providers not attached"},
      {"sender not held", std::string(OP_SEND_NOTIFICATION), "did:dht:zsomeoneelse", true,
       "permission denied: recovery notification sender did:dht:zsomeoneelse is not held here"},
      {"sent", std::string(OP_SEND_NOTIFICATION), rig.held_did, true, ""},
  };
  for (const auto& c : cases) {
    rig.transport->sent.clear();
    auto [tx, rx] = actor::make_reply<actor::Result<void>>();
    actor::TrustRecoveryCommand cmd;
    if (c.operation == OP_SEND_NOTIFICATION) {
      SendNotification n;
      n.context_id = rig.context_id;
      n.sender_did = c.sender;
      n.payload = {1, 2, 3};
      n.sequence = 1;
      n.signing_key = rig.seed;
      n.reply = std::move(tx);
      cmd = command(c.operation, rig.context_id, std::move(n));
    } else {
      auto shared = std::make_shared<actor::Reply<void>>(std::move(tx));
      cmd = command(c.operation, rig.context_id,
                    ActorBound{[shared](protocol::context::ContextError e) { shared->send(tl::unexpected(e)); }});
    }
    auto r = rig.dispatch(std::move(cmd), rig.services(c.with_transport), rx);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().to_string();
      ASSERT_EQ(rig.transport->sent.size(), 1u) << c.name;
      EXPECT_EQ(rig.transport->sent[0].first, protocol::context::context_routing_id(rig.context_id));
      auto env = protocol::envelope::outer::OuterEnvelope::from_bytes(rig.transport->sent[0].second);
      ASSERT_TRUE(env);
      EXPECT_EQ(env->blob_ttl, NOTIFICATION_BLOB_TTL);
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().to_string(), c.error) << c.name;
      EXPECT_TRUE(rig.transport->sent.empty()) << c.name;
    }
  }
}

TEST(TrustRecoveryDirect, ContactNotificationNeedsAHeldIdentityAndASharedContext) {
  RecoveryRig rig;
  for (const auto& [recovering, expected] :
       std::vector<std::pair<std::string, std::string>>{
           {"did:dht:znotheld", "permission denied: recovering identity did:dht:znotheld is not held here"},
           {rig.held_did, "transport operation failed: no shared context found between " + rig.held_did +
                              " and did:dht:zcontact"}}) {
    auto [tx, rx] = actor::make_reply<actor::Result<void>>();
    NotifyContact n;
    n.recovering_did = recovering;
    n.contact_did = "did:dht:zcontact";
    n.payload = {9};
    n.signing_key = rig.seed;
    n.reply = std::move(tx);
    auto r = rig.dispatch(command(OP_NOTIFY_CONTACT, "", std::move(n)), rig.services(), rx);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), expected);
  }
}

}  // namespace
