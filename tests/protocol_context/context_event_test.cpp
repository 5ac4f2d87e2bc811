#include "protocol/context/context_event.h"

#include <gtest/gtest.h>

#include "protocol/context/debug_text.h"

namespace {

using namespace qor::protocol::context;
using qor::did::DID;
namespace ev = qor::protocol::context::event;
namespace cap = qor::protocol::context::roles::capability;

TEST(ContextEvent, DebugTexts) {
  ev::Bytes32 id{};
  id[0] = 1;
  id[31] = 255;
  std::string id_text = "[1";
  for (int i = 1; i < 31; ++i) id_text += ", 0";
  id_text += ", 255]";

  struct Case {
    ContextEvent event;
    std::string text;
  } cases[] = {
      {ev::Expired{}, "Expired"},
      {ev::BufferOverflow{3}, "BufferOverflow { dropped_count: 3 }"},
      {ev::MemberJoined{DID("did:dht:z1"), "member"}, R"(MemberJoined { member_did: DID("did:dht:z1"), role_name: "member" })"},
      {ev::ContentKeysRotated{}, "ContentKeysRotated { reason: None }"},
      {ev::ContentKeysRotated{"rotation"}, R"(ContentKeysRotated { reason: Some("rotation") })"},
      {ev::MessageReceived{DID("d"), {}}, R"(MessageReceived { sender_did: DID("d"), payload: [] })"},
      {ev::MessageSent{DID("d"), 7, {1, 2, 250}}, R"(MessageSent { sender_did: DID("d"), sequence_number: 7, payload: [1, 2, 250] })"},
      {ev::WelcomeGenerated{"c", DID("a"), DID("b"), {util::Bytes(1200, 7)}, {}},
       R"(WelcomeGenerated { context_id: "c", creator_did: DID("a"), member_did: DID("b"), welcome_bytes: [1200 bytes, REDACTED], commit_bytes: [0 bytes, REDACTED] })"},
      {ev::DegradedMode{"c", {1, 0}, {2, 13}, {"x", "y"}},
       R"(DegradedMode { context_id: "c", local_version: (1, 0), remote_version: (2, 13), unsupported_features: ["x", "y"] })"},
      {ev::CheckpointCosignatureRequired{id, {}, 2, 9},
       "CheckpointCosignatureRequired { proposal_id: " + id_text + ", required_signers: [], minimum_count: 2, at_epoch: 9 }"},
      {ev::GovernanceActionExecuted{id, "s", DID("e"), 4, std::nullopt},
       "GovernanceActionExecuted { proposal_id: " + id_text +
           R"(, action_summary: "s", executor_did: DID("e"), resulting_epoch: Some(4), target_did: None })"},
      {ev::CapabilitiesSuspended{DID("d"), {cap::MessagesRead{}, cap::OutletCall{{"orders"}}, cap::Custom{{"x"}}}},
       R"(CapabilitiesSuspended { did: DID("d"), capabilities: [MessagesRead, OutletCall("orders"), Custom("x")] })"},
      {ev::ExpiryFailed{"r", true, false, true, false},
       R"(ExpiryFailed { reason: "r", state_transitioned: true, mls_destroyed: false, sender_key_destroyed: true, event_logged: false })"},
      {ev::CommitBroadcastPending{"add", "e", 2}, R"(CommitBroadcastPending { operation: "add", error: "e", attempt: 2 })"},
      {ev::SystemClose{DID("a\"b\n")}, R"(SystemClose { initiator_did: DID("a\"b\n") })"},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_text(c.event), c.text);
  EXPECT_EQ(kind_name(ev::PseudonymAnnounced{}), "PseudonymAnnounced");
}

TEST(ContextEvent, TextEscapes) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain 'quote' \xC3\xA9", "\"plain 'quote' \xC3\xA9\""},
      {"a\"b\\c", R"("a\"b\\c")"},
      {std::string("t\tr\rn\nz") + '\0', R"("t\tr\rn\nz\0")"},
      {"\x01\x7F", R"("\u{1}\u{7f}")"},
      {"\xC2\x85\xC2\xA0", R"("\u{85}\u{a0}")"},   // NEL, no-break space
      {"e\xCC\x81", R"("e\u{301}")"},               // combining acute accent
      {"\xE2\x80\x8B", R"("\u{200b}")"},            // zero-width space
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},  // emoji prints as itself
      {"\xFF", R"("\xff")"},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_string(c.in), c.out) << c.out;
}

TEST(ContextEvent, CopiesAreIndependent) {
  ContextEvent original = ev::MessageSent{DID("d"), 1, {1, 2, 3}};
  ContextEvent copy = original;
  std::get<ev::MessageSent>(copy).payload[0] = 9;
  std::get<ev::MessageSent>(copy).sender_did = DID("other");
  EXPECT_EQ(std::get<ev::MessageSent>(original).payload[0], 1);
  EXPECT_EQ(std::get<ev::MessageSent>(original).sender_did, DID("d"));
}

TEST(ContextEvent, FanoutCopies) {
  EXPECT_FALSE(fanout_copy(ev::WelcomeGenerated{"c", DID("a"), DID("b"), {{1}}, {{2}}}));
  auto sent = fanout_copy(ev::MessageSent{DID("d"), 4, {1, 2}});
  EXPECT_EQ(debug_text(*sent), R"(MessageSent { sender_did: DID("d"), sequence_number: 4, payload: [] })");
  auto received = fanout_copy(ev::MessageReceived{DID("d"), {1}});
  EXPECT_EQ(debug_text(*received), R"(MessageReceived { sender_did: DID("d"), payload: [] })");
  EXPECT_EQ(debug_text(*fanout_copy(ev::BufferOverflow{2})), "BufferOverflow { dropped_count: 2 }");
}

}  // namespace
