#include "protocol/participation/participation.h"

#include <gtest/gtest.h>

#include "event_log/payload.h"
#include "jcs/jcs.h"

namespace qor::protocol::trust::participation {
namespace {

using event_log::Event;
using event_log::EventType;
namespace payload = event_log::payload;

const std::string SUBJECT = "did:dht:zsubject";
const std::string OTHER = "did:dht:zother";

struct Log {
  std::vector<Event> events;

  Log& add(EventType type, std::string actor, std::uint64_t at, util::Bytes data = {}) {
    Event e;
    e.event_type = type;
    e.actor_did = std::move(actor);
    e.timestamp = at;
    e.sequence = events.size();
    e.payload.data = std::move(data);
    events.push_back(std::move(e));
    return *this;
  }
  Log& membership(EventType type, const std::string& who, std::uint64_t at, const std::string& actor = OTHER) {
    return add(type, actor, at, payload::encode_payload(payload::MembershipChangePayload{who, "member"})->data);
  }
  Log& governance(const std::string& actor, std::string target, std::string action, std::uint64_t at) {
    return add(EventType::GovernanceActionExecuted, actor, at,
               payload::encode_payload(payload::GovernanceActionExecutedPayload{std::move(target), std::move(action)})
                   ->data);
  }
  ParticipationRecord compute(const std::vector<Attestation>& attestations = {}) const {
    Hash root{};
    root[0] = 0xAB;
    return compute_participation_record(events, SUBJECT, "ctx-1", root, 999, attestations).value();
  }
};

util::Bytes text(std::string_view s) { return util::Bytes(s.begin(), s.end()); }

TEST(Participation, EmptyLogIsTheOnlyFailure) {
  Attestation a;
  a.subject = SUBJECT;
  auto r = compute_participation_record({}, SUBJECT, "ctx", Hash{}, 1, {a});
  EXPECT_EQ(r.error().to_string(), "event log is empty");

  // A log that never names the subject gives an empty record with the copies.
  auto rec = Log().add(EventType::MessageSent, OTHER, 5).compute();
  EXPECT_EQ(rec.subject_did, SUBJECT);
  EXPECT_EQ(rec.context_id, "ctx-1");
  EXPECT_EQ(rec.participation_count, 0u);
  EXPECT_EQ(rec.participation_duration_seconds, 0u);
  EXPECT_TRUE(rec.outlet_invocations.empty());
  EXPECT_EQ(rec.computed_at, 999u);
  EXPECT_EQ(rec.event_log_root[0], 0xAB);
}

TEST(Participation, MembershipDuration) {
  using T = EventType;
  struct Case {
    const char* name;
    Log log;
    std::uint64_t duration;
  } cases[] = {
      // Open at the end: closed at the latest timestamp of anyone's event.
      {"join leave join", Log()
                              .membership(T::MemberJoined, SUBJECT, 100)
                              .membership(T::MemberLeft, SUBJECT, 160)
                              .membership(T::MemberJoined, SUBJECT, 200)
                              .add(T::MessageSent, OTHER, 260),
       120},
      {"second join closes the first", Log()
                                           .membership(T::MemberJoined, SUBJECT, 100)
                                           .membership(T::MemberJoined, SUBJECT, 150)
                                           .membership(T::MemberLeft, SUBJECT, 170),
       70},
      {"leave without join", Log().membership(T::MemberLeft, SUBJECT, 50).add(T::MessageSent, OTHER, 80), 0},
      {"leave stamped before join", Log().membership(T::MemberJoined, SUBJECT, 300).membership(T::MemberLeft, SUBJECT, 200),
       0},
      {"latest before join", Log().add(T::MessageSent, OTHER, 90).membership(T::MemberJoined, SUBJECT, 50).membership(
                                 T::MemberJoined, OTHER, 40),
       40},
      {"other member's membership", Log().membership(T::MemberJoined, OTHER, 10).add(T::MessageSent, OTHER, 90), 0},
      {"undecodable payload", Log().add(T::MemberJoined, SUBJECT, 10, {0xC1}).add(T::MessageSent, OTHER, 90), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(c.log.compute().participation_duration_seconds, c.duration) << c.name;

  // Joined at 100 while the log's latest timestamp is 90.
  Log late;
  late.events.push_back(Event{});
  late.events[0].timestamp = 90;
  late.membership(T::MemberJoined, SUBJECT, 100);
  late.events[1].timestamp = 100;
  EXPECT_EQ(late.compute().participation_duration_seconds, 0u);
}

TEST(Participation, DurationSaturates) {
  auto rec = Log()
                 .membership(EventType::MemberJoined, SUBJECT, 0)
                 .membership(EventType::MemberLeft, SUBJECT, UINT64_MAX)
                 .membership(EventType::MemberJoined, SUBJECT, 0)
                 .membership(EventType::MemberLeft, SUBJECT, UINT64_MAX)
                 .compute();
  EXPECT_EQ(rec.participation_duration_seconds, UINT64_MAX);
}

TEST(Participation, OutletInvocationsAreKeyedByLeadingText) {
  util::Bytes with_zero = text("abc");
  with_zero.push_back(0);
  auto def = text("def");
  with_zero.insert(with_zero.end(), def.begin(), def.end());
  auto rec = Log()
                 .add(EventType::OutletInvoked, SUBJECT, 1, text("abc"))
                 .add(EventType::OutletInvoked, SUBJECT, 2, with_zero)
                 .add(EventType::OutletInvoked, SUBJECT, 3, {0xFF, 0x00, 'x'})
                 .add(EventType::OutletInvoked, SUBJECT, 4, {})
                 .add(EventType::OutletInvoked, SUBJECT, 5, {0x00, 'z'})
                 .add(EventType::OutletInvoked, OTHER, 6, text("abc"))
                 .compute();
  EXPECT_EQ(rec.outlet_invocations, (std::map<std::string, std::uint64_t>{{"abc", 2}, {"unknown", 1}, {"", 2}}));
  EXPECT_EQ(rec.participation_count, 5u);
  EXPECT_EQ(ParticipationFacts::from(rec).outlet_invocation_count, 5u);
}

TEST(Participation, GovernanceActionsByAndAgainst) {
  auto rec = Log()
                 .governance(OTHER, SUBJECT, "RemoveMember", 10)        // against
                 .governance(OTHER, SUBJECT, "SetEconomicPolicy", 11)   // not adverse
                 .governance(OTHER, SUBJECT, "", 12)                    // unnamed counts
                 .governance(OTHER, "did:dht:zthird", "RemoveMember", 13)
                 .governance(SUBJECT, SUBJECT, "RemoveMember", 14)      // own: by only
                 .add(EventType::GovernanceActionExecuted, SUBJECT, 15, {0xC1})  // undecodable own
                 .add(EventType::GovernanceActionExecuted, OTHER, 16, {0xC1})
                 .compute();
  ASSERT_EQ(rec.governance_actions_against.size(), 2u);
  EXPECT_EQ(rec.governance_actions_against[0], (GovernanceActionSummary{10, OTHER, SUBJECT, 0}));
  EXPECT_EQ(rec.governance_actions_against[1].timestamp, 12u);
  ASSERT_EQ(rec.governance_actions_by.size(), 2u);
  EXPECT_EQ(rec.governance_actions_by[0], (GovernanceActionSummary{14, SUBJECT, SUBJECT, 4}));
  EXPECT_EQ(rec.governance_actions_by[1], (GovernanceActionSummary{15, SUBJECT, std::nullopt, 5}));
  for (auto name : {"ResetMember", "RemoveMember", "RevokeAccess", "SuspendAccess", "SuspendCapability"})
    EXPECT_TRUE(is_adverse_action_name(name)) << name;
  EXPECT_FALSE(is_adverse_action_name(""));
  EXPECT_FALSE(is_adverse_action_name("removeMember"));
}

TEST(Participation, RolesChildContextsAndAttestations) {
  auto role = [](const std::string& who) {
    return payload::encode_payload(payload::RoleAssignedPayload{who, "moderator"})->data;
  };
  auto rec = Log()
                 .add(EventType::RoleAssigned, OTHER, 7, role(SUBJECT))
                 .add(EventType::RoleAssigned, SUBJECT, 8, role(OTHER))
                 .add(EventType::ChildContextCreated, SUBJECT, 9)
                 .add(EventType::ChildContextCreated, OTHER, 10)
                 .add(EventType::MessageSent, "DID:DHT:ZSUBJECT", 11)
                 .compute([] {
                   Attestation held, renewed, revoked, elsewhere;
                   held.subject = renewed.subject = revoked.subject = SUBJECT;
                   elsewhere.subject = OTHER;
                   held.issuer = "did:dht:zissuer";
                   held.issued_at = 3;
                   renewed.issued_at = 3;
                   renewed.renewed_at = 6;
                   revoked.revocation_status = RevocationStatus::revoked_at(1, "", "x");
                   return std::vector<Attestation>{held, revoked, renewed, elsewhere};
                 }());
  EXPECT_EQ(rec.role_history, (std::vector<RoleTransition>{{7, 0, OTHER}}));
  EXPECT_EQ(rec.context_creation_count, 1u);
  EXPECT_EQ(rec.participation_count, 2u);  // letter case differs: not the subject
  EXPECT_EQ(rec.attestation_history,
            (std::vector<AttestationReference>{{3, 0, "did:dht:zissuer"}, {6, 0, ""}}));
  auto facts = ParticipationFacts::from(rec);
  EXPECT_EQ(facts.role_progression_count, 1u);
  EXPECT_EQ(facts.attestation_count, 2u);
  EXPECT_FALSE(facts.attestation_count_anchored);
  EXPECT_FALSE(facts.outlet_invocation_count_anchored);
}

TEST(ParticipationRecordCodec, FormsAndReadingRules) {
  auto rec = Log()
                 .membership(EventType::MemberJoined, SUBJECT, 1)
                 .add(EventType::OutletInvoked, SUBJECT, 2, text("q"))
                 .add(EventType::GovernanceActionExecuted, SUBJECT, 3, {0xC1})
                 .compute();
  for (auto form : {record::Form::Named, record::Form::Positional})
    EXPECT_EQ(record::from_msgpack<ParticipationRecord>(record::to_msgpack(rec, {form}).value()).value(), rec);

  const auto json = record::to_json_string(rec).value();
  EXPECT_TRUE(json.starts_with(R"({"subject_did":"did:dht:zsubject","context_id":"ctx-1","participation_count":2,)"))
      << json;
  EXPECT_NE(json.find(R"("outlet_invocations":{"q":1},"governance_actions_by":[{"timestamp":3,"actor_did":)"
                      R"("did:dht:zsubject","target_did":null,"event_sequence":2}])"),
            std::string::npos)
      << json;
  auto canonical = jcs::to_vec(record::to_json_value(RoleTransition{1, 2, "d"}).value()).value();
  EXPECT_EQ(std::string(canonical.begin(), canonical.end()), R"({"assigned_by":"d","event_sequence":2,"timestamp":1})");

  // A named form lacking computed_at; an 11-element positional form.
  auto named = record::to_json_value(rec).value();
  named.erase("computed_at");
  msgpack::Writer w;
  w.map_header(named.size());
  auto full = record::from_msgpack<msgpack::Value>(record::to_msgpack(rec).value()).value();
  for (const auto& [k, v] : std::get<msgpack::Map>(full.v)) {
    if (std::get<std::string>(k.v) == "computed_at") continue;
    w.str(std::get<std::string>(k.v));
    msgpack::write_value(w, v);
  }
  EXPECT_EQ(record::from_msgpack<ParticipationRecord>(w.take()).error().message, "missing field `computed_at`");
  auto positional = record::from_msgpack<msgpack::Value>(record::to_msgpack(rec, {record::Form::Positional}).value()).value();
  std::get<msgpack::Array>(positional.v).pop_back();
  msgpack::Writer p;
  msgpack::write_value(p, positional);
  EXPECT_EQ(record::from_msgpack<ParticipationRecord>(p.take()).error().message,
            "invalid length 11, expected struct ParticipationRecord with 12 elements");
  // Entries: a summary without target_did reads as no target; 3 positional elements fail.
  msgpack::Writer s;
  s.map_header(3), s.str("timestamp"), s.uint(1), s.str("actor_did"), s.str("a"), s.uint(3), s.uint(9);
  EXPECT_EQ(record::from_msgpack<GovernanceActionSummary>(s.take()).value(), (GovernanceActionSummary{1, "a", {}, 9}));
  msgpack::Writer s3;
  s3.array_header(3), s3.uint(1), s3.str("a"), s3.nil();
  EXPECT_EQ(record::from_msgpack<GovernanceActionSummary>(s3.take()).error().message,
            "invalid length 3, expected struct GovernanceActionSummary with 4 elements");
}

}  // namespace
}  // namespace qor::protocol::trust::participation
