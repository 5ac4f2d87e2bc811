#include "protocol/outlets/interface.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "jcs/jcs.h"

namespace {

using namespace qor::protocol::context::outlets;
using namespace qor::protocol::context::outlets::interface;
namespace roles = qor::protocol::context::roles;
namespace cap = roles::capability;
using qor::did::DID;

const char* ADMIN = "did:dht:admin";
const char* SOURCE = "ctx-source";
const char* TARGET = "ctx-target";

util::Bytes mp_interface(const std::function<void(msgpack::Writer&)>& build) {
  msgpack::Writer w;
  build(w);
  return w.take();
}

roles::ContextRoleState roles_with(std::string member, std::initializer_list<roles::Capability> caps) {
  roles::ContextRoleState state;
  state.member_capabilities[member] = roles::CapabilitySet(caps);
  return state;
}

registry::OutletRegistry registry_with(std::string id, OutletKind kind) {
  registry::OutletRegistry reg;
  registration::OutletRegistration r;
  r.outlet_id = std::move(id);
  r.kind = kind;
  reg.insert(std::move(r));
  return reg;
}

// A record with every field present and counters in motion.
OutletInterface full() {
  OutletInterface i;
  i.source_context = SOURCE;
  i.target_context = TARGET;
  i.outlet_id = "weather";
  i.rate_limit = RateLimit{3, {60, 5}, 2, 1'700'000'000'000ULL, 5, {1, 0}, 1, 1'700'000'000'500ULL};
  i.inbound_rate_limit = RateLimit{60, {60, 0}, 0, 7, 5, {1, 0}, 0, 7};
  PerCallerRateLimit pc = default_per_caller_rate_limit(OutletKind::Query);
  pc.callers[DID("did:dht:a")] = CallerState{4, 100, 1, 200};
  pc.callers[DID("did:dht:b")] = CallerState{0, 5'000'000'000ULL, 0, 0};
  i.per_caller_rate_limit = pc;
  i.approved_by_source = true;
  i.approved_by_target = true;
  i.outbound_policy = OutboundPolicy{{DID("did:dht:x"), DID("word"), DID("did:dht:x")}, 600, 4'294'967'295U, true};
  i.inbound_policy = InboundPolicy{{"member", "admin"}, 500, 0, true};
  return i;
}

TEST(ExposeOutlet, ChecksCapabilityThenRegistration) {
  auto admin = roles_with(ADMIN, {cap::RoleAssign{}});
  auto suspended = admin;
  suspended.suspended_capabilities[ADMIN] = roles::CapabilitySet({cap::RoleAssign{}});
  auto other = roles_with(ADMIN, {cap::OutletInterface{}});
  auto reg = registry_with("weather", OutletKind::Query);
  registry::OutletRegistry empty;
  struct Case {
    const char* name;
    const roles::ContextRoleState& roles;
    const registry::OutletRegistry& registry;
    const char* outlet;
    const char* error;
  };
  const Case cases[] = {
      {"empty registry", admin, empty, "weather", "outlet not found: \"weather\""},
      {"other id", admin, reg, "Weather", "outlet not found: \"Weather\""},
      {"no RoleAssign beats unknown outlet", other, empty, "nope",
       "admin capability required for outlet interface: did:dht:admin"},
      {"suspended RoleAssign", suspended, reg, "weather",
       "admin capability required for outlet interface: did:dht:admin"},
  };
  for (const auto& c : cases) {
    auto out = expose_outlet(SOURCE, c.outlet, TARGET, c.roles, ADMIN, c.registry, std::nullopt,
                             OutboundPolicy{{}, 1, 2, false});
    ASSERT_FALSE(out.has_value()) << c.name;
    EXPECT_EQ(out.error().message(), c.error) << c.name;
  }
}

TEST(ExposeOutlet, FillsDefaultsByKind) {
  auto admin = roles_with(ADMIN, {cap::RoleAssign{}});
  struct Case {
    OutletKind kind;
    std::uint32_t per_minute;
    std::uint64_t per_caller;
  };
  for (const Case c : {Case{OutletKind::Query, 600, 100}, Case{OutletKind::Action, 60, 10}}) {
    auto reg = registry_with("o", c.kind);
    auto out = expose_outlet(SOURCE, "o", SOURCE, admin, ADMIN, reg, std::nullopt, std::nullopt);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->source_context, SOURCE);
    EXPECT_EQ(out->target_context, SOURCE);  // exposing to itself is allowed
    EXPECT_TRUE(out->approved_by_source);
    EXPECT_FALSE(out->approved_by_target);
    EXPECT_FALSE(out->rate_limit || out->inbound_rate_limit || out->inbound_policy);
    EXPECT_EQ(out->outbound_policy, (OutboundPolicy{{}, c.per_minute, 65'536, true}));
    ASSERT_TRUE(out->per_caller_rate_limit);
    const auto& pc = *out->per_caller_rate_limit;
    EXPECT_EQ(pc.max_calls_per_caller, c.per_caller);
    EXPECT_EQ(pc.window, (TimeSpan{60, 0}));
    EXPECT_EQ(pc.burst_allowance, 5u);
    EXPECT_EQ(pc.burst_window, (TimeSpan{1, 0}));
    EXPECT_TRUE(pc.callers.empty());
  }
  // What is passed in is taken over unchanged, whatever the kind.
  auto reg = registry_with("o", OutletKind::Query);
  OutboundPolicy policy{{DID("did:dht:z")}, 1, 2, false};
  RateLimit limit{9, {1, 2}, 3, 4, 5, {6, 7}, 8, 9};
  auto out = expose_outlet(SOURCE, "o", TARGET, admin, ADMIN, reg, limit, policy);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->outbound_policy, policy);
  EXPECT_EQ(out->rate_limit, limit);
}

TEST(AcceptOutletInterface, ApprovesAndSetsTheInboundPolicy) {
  auto admin = roles_with(ADMIN, {cap::RoleAssign{}});
  auto plain = roles_with(ADMIN, {cap::OutletInterface{}});
  OutletInterface exposed = full();
  exposed.approved_by_source = false;
  exposed.approved_by_target = false;
  exposed.inbound_policy.reset();

  struct Case {
    const char* name;
    const char* context;
    const roles::ContextRoleState& roles;
    std::optional<InboundPolicy> policy;
    std::optional<OutletKind> kind;
    bool with_kind;
    std::variant<std::uint32_t, const char*> expect;  // calls per minute, or the error
  };
  const Case cases[] = {
      {"no kind", TARGET, admin, std::nullopt, std::nullopt, false, 60u},
      {"query", TARGET, admin, std::nullopt, OutletKind::Query, true, 600u},
      {"action", TARGET, admin, std::nullopt, OutletKind::Action, true, 60u},
      {"policy given", TARGET, admin, InboundPolicy{{"r"}, 7, 8, true}, OutletKind::Query, true, 7u},
      {"letter case", "CTX-target", admin, std::nullopt, std::nullopt, false,
       "context mismatch in outlet interface: expected ctx-target, got CTX-target"},
      {"source context", SOURCE, admin, std::nullopt, std::nullopt, false,
       "context mismatch in outlet interface: expected ctx-target, got ctx-source"},
      {"no RoleAssign", "elsewhere", plain, std::nullopt, std::nullopt, false,
       "admin capability required for outlet interface: did:dht:admin"},
  };
  for (const auto& c : cases) {
    OutletInterface rec = exposed;
    auto out = c.with_kind ? accept_outlet_interface_with_kind(c.context, rec, c.roles, ADMIN, c.policy, c.kind)
                           : accept_outlet_interface(c.context, rec, c.roles, ADMIN, c.policy);
    if (const auto* error = std::get_if<const char*>(&c.expect)) {
      ASSERT_FALSE(out.has_value()) << c.name;
      EXPECT_EQ(out.error().message(), *error) << c.name;
      EXPECT_EQ(rec, exposed) << c.name;
      continue;
    }
    ASSERT_TRUE(out.has_value()) << c.name;
    OutletInterface expected = exposed;
    expected.approved_by_target = true;  // and nothing else: source approval untouched
    expected.inbound_policy =
        c.policy ? *c.policy : InboundPolicy{{}, std::get<std::uint32_t>(c.expect), 65'536, false};
    EXPECT_EQ(rec, expected) << c.name;
  }
  // Accepting again replaces the policy whole.
  OutletInterface rec = exposed;
  ASSERT_TRUE(accept_outlet_interface(TARGET, rec, admin, ADMIN, InboundPolicy{{"a"}, 1, 1, true}));
  ASSERT_TRUE(accept_outlet_interface(TARGET, rec, admin, ADMIN, std::nullopt));
  EXPECT_EQ(rec.inbound_policy, (InboundPolicy{{}, 60, 65'536, false}));
}

TEST(RevokeOutletInterface, WritesTheAnnouncementAsJson) {
  std::array<std::uint8_t, 32> id{};
  auto zero = revoke_outlet_interface(id, "", 0);
  std::string zeros;
  for (int i = 0; i < 32; ++i) zeros += i ? ",0" : "0";
  EXPECT_EQ(to_json_string(zero), R"({"interface_id":[)" + zeros + R"(],"revoking_context":"","revoked_at":0})");
  id[0] = 255;
  auto r = revoke_outlet_interface(id, "ctx", 1'700'000'000'123ULL);
  EXPECT_EQ(r.revoking_context, "ctx");
  EXPECT_EQ(to_json_string(r).substr(0, 22), R"({"interface_id":[255,0)");
}

TEST(OutletInterfaceCodec, EveryFormReadsBackEqual) {
  OutletInterface bare;  // every optional absent
  bare.source_context = "s";
  for (const OutletInterface& rec : {full(), bare}) {
    for (auto form : {record::Form::Named, record::Form::Positional}) {
      auto bytes = record::to_msgpack(rec, {form});
      ASSERT_TRUE(bytes.has_value());
      auto back = interface_from_msgpack(*bytes);
      ASSERT_TRUE(back.has_value()) << back.error().message;
      EXPECT_EQ(*back, rec);
    }
    auto text = record::to_json_string(rec);
    ASSERT_TRUE(text.has_value());
    auto back = interface_from_json(*text);
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(*back, rec);
    auto canonical = to_canonical_json(rec);
    ASSERT_TRUE(canonical.has_value());
    auto again = interface_from_json(std::string(canonical->begin(), canonical->end()));
    ASSERT_TRUE(again.has_value()) << again.error().message;
    EXPECT_EQ(*again, rec);
  }
}

TEST(OutletInterfaceCodec, WritesAllTenFieldsInOrder) {
  OutletInterface rec;
  rec.source_context = "s";
  rec.target_context = "t";
  rec.outlet_id = "o";
  rec.per_caller_rate_limit = PerCallerRateLimit{1, {60, 0}, 5, {1, 0}, {{DID("did:dht:a"), CallerState{1, 2, 3, 4}}}};
  rec.approved_by_source = true;
  rec.inbound_policy = InboundPolicy{{"admin"}, 60, 65536, false};
  EXPECT_EQ(*record::to_json_string(rec),
            R"({"source_context":"s","target_context":"t","outlet_id":"o","rate_limit":null,)"
            R"("inbound_rate_limit":null,"per_caller_rate_limit":{"max_calls_per_caller":1,)"
            R"("window":{"secs":60,"nanos":0},"burst_allowance":5,"burst_window":{"secs":1,"nanos":0},)"
            R"("callers":{"did:dht:a":{"count":1,"window_start":2,"burst_count":3,"burst_window_start":4}}},)"
            R"("approved_by_source":true,"approved_by_target":false,"outbound_policy":null,)"
            R"("inbound_policy":{"allowed_source_roles":["admin"],"max_calls_per_minute":60,)"
            R"("max_response_bytes":65536,"require_spending_ucan":false}})");
  // Positional: ten elements, nested records as arrays, the callers still a map.
  auto pos = *record::to_msgpack(rec, {record::Form::Positional});
  auto expected = mp_interface([](auto& w) {
    w.array_header(10);
    w.str("s"); w.str("t"); w.str("o"); w.nil(); w.nil();
    w.array_header(5);
    w.uint(1);
    w.array_header(2); w.uint(60); w.uint(0);
    w.uint(5);
    w.array_header(2); w.uint(1); w.uint(0);
    w.map_header(1); w.str("did:dht:a");
    w.array_header(4); w.uint(1); w.uint(2); w.uint(3); w.uint(4);
    w.boolean(true); w.boolean(false); w.nil();
    w.array_header(4); w.array_header(1); w.str("admin"); w.uint(60); w.uint(65536); w.boolean(false);
  });
  EXPECT_EQ(pos, expected);
  auto named = *record::to_msgpack(rec);
  EXPECT_EQ(named[0], 0x8A);  // a map of ten entries
}

TEST(OutletInterfaceCodec, CanonicalJsonIgnoresTableOrder) {
  OutletInterface a = full(), b = full();
  b.per_caller_rate_limit->callers.clear();
  b.per_caller_rate_limit->callers[DID("did:dht:b")] = CallerState{0, 5'000'000'000ULL, 0, 0};
  b.per_caller_rate_limit->callers[DID("did:dht:a")] = CallerState{4, 100, 1, 200};
  EXPECT_EQ(a, b);
  EXPECT_EQ(to_canonical_json(a), to_canonical_json(b));
  auto text = *to_canonical_json(a);
  std::string s(text.begin(), text.end());
  EXPECT_EQ(s.rfind(R"({"approved_by_source":true,"approved_by_target":true,"inbound_policy":)", 0), 0u) << s;
  EXPECT_NE(s.find(R"("outbound_policy":{"allowed_callers":["did:dht:x","word","did:dht:x"],)"
                   R"("max_calls_per_minute":600,"max_payload_bytes":4294967295,"require_provenance":true})"),
            std::string::npos);
}

// The five required fields by name, then `extra` entries.
using Writer = std::function<void(msgpack::Writer&)>;
util::Bytes map_of(std::vector<std::string> leave_out, std::vector<std::pair<Writer, Writer>> extra = {}) {
  std::vector<std::pair<Writer, Writer>> entries;
  auto add = [&](std::string name, Writer value) {
    for (const auto& l : leave_out) {
      if (l == name) return;
    }
    entries.push_back({[name](auto& w) { w.str(name); }, std::move(value)});
  };
  add("source_context", [](auto& w) { w.str("s"); });
  add("target_context", [](auto& w) { w.bin(util::Bytes{'t'}); });
  add("outlet_id", [](auto& w) { w.str("o"); });
  add("approved_by_source", [](auto& w) { w.boolean(true); });
  add("approved_by_target", [](auto& w) { w.boolean(false); });
  for (auto& e : extra) entries.push_back(std::move(e));
  return mp_interface([&](auto& w) {
    w.map_header(entries.size());
    for (auto& [k, v] : entries) {
      k(w);
      v(w);
    }
  });
}

TEST(OutletInterfaceCodec, MessagePackReadingRules) {
  auto s = [](const char* t) { return Writer([t](msgpack::Writer& w) { w.str(t); }); };
  auto u = [](std::uint64_t n) { return Writer([n](msgpack::Writer& w) { w.uint(n); }); };
  Writer nil = [](msgpack::Writer& w) { w.nil(); };
  auto array_of = [](std::size_t n) {
    return mp_interface([n](auto& w) {
      w.array_header(n);
      w.str("s"); w.str("t"); w.str("o");
      for (std::size_t i = 3; i < n; ++i) {
        if (i == 6 || i == 7) {
          w.boolean(true);
        } else {
          w.nil();
        }
      }
    });
  };
  auto by_position = mp_interface([](auto& w) {
    w.map_header(11);
    for (int i = 0; i < 10; ++i) {
      w.uint(i);
      if (i < 3) {
        w.str("x");
      } else if (i == 6 || i == 7) {
        w.boolean(true);
      } else {
        w.nil();
      }
    }
    w.uint(10); w.array_header(1); w.str("skipped");
  });
  struct Case {
    const char* name;
    util::Bytes bytes;
    const char* error;  // nullptr: reads
  };
  const Case cases[] = {
      {"required only", map_of({}), nullptr},
      {"keys 0 to 9, key 10 skipped", by_position, nullptr},
      {"bin key", map_of({"outlet_id"}, {{[](auto& w) { w.bin(util::Bytes{'o', 'u', 't', 'l', 'e', 't', '_', 'i', 'd'}); }, s("o")}}), nullptr},
      {"unknown key skipped", map_of({}, {{s("extra"), [](auto& w) { w.map_header(1); w.str("a"); w.nil(); }}}), nullptr},
      {"nil inbound policy", map_of({}, {{s("inbound_policy"), nil}}), nullptr},
      {"no approved_by_target", map_of({"approved_by_target"}), "missing field `approved_by_target`"},
      {"no ids", map_of({"source_context", "outlet_id"}), "missing field `source_context`"},
      {"nil outlet id", map_of({"outlet_id"}, {{s("outlet_id"), nil}}), "invalid type: unit value, expected a string"},
      {"outlet id twice", map_of({}, {{s("outlet_id"), s("p")}}), "duplicate field `outlet_id`"},
      {"approval as 1", map_of({"approved_by_source"}, {{s("approved_by_source"), u(1)}}), "invalid type: integer `1`, expected a boolean"},
      {"signed key", map_of({}, {{[](auto& w) { w.sint(-1); }, nil}}), "invalid type: integer `-1`, expected field identifier"},
      {"nine elements", array_of(9), "invalid length 9, expected struct OutletInterface with 10 elements"},
      {"eleven elements", array_of(11), "array had incorrect length, expected 10"},
      {"ten elements", array_of(10), nullptr},
      {"a string", mp_interface([](auto& w) { w.str("x"); }), "invalid type: string \"x\", expected struct OutletInterface"},
      {"a bin", mp_interface([](auto& w) { w.bin(util::Bytes{1, 2}); }), "invalid type: integer `1`, expected a string"},
      {"bad nested limit", map_of({}, {{s("rate_limit"), [](auto& w) { w.array_header(7); for (int i = 0; i < 7; ++i) w.uint(0); }}}),
       "invalid type: integer `0`, expected struct Duration"},
      {"bad nested policy", map_of({}, {{s("outbound_policy"), [](auto& w) { w.array_header(3); w.array_header(0); w.uint(1); w.uint(2); }}}),
       "invalid length 3, expected struct OutboundPolicy with 4 elements"},
  };
  for (const auto& c : cases) {
    auto read = interface_from_msgpack(c.bytes);
    if (c.error == nullptr) {
      EXPECT_TRUE(read.has_value()) << c.name << ": " << read.error().message;
    } else {
      ASSERT_FALSE(read.has_value()) << c.name;
      EXPECT_EQ(read.error().message, c.error) << c.name;
    }
  }
  auto read = interface_from_msgpack(map_of({}));
  EXPECT_EQ(read->target_context, "t");
  EXPECT_FALSE(read->rate_limit || read->per_caller_rate_limit || read->outbound_policy);
}

TEST(OutletInterfaceCodec, JsonReadingRules) {
  const std::string req = R"("source_context":"s","target_context":"t","outlet_id":"o",)"
                          R"("approved_by_source":true,"approved_by_target":false)";
  struct Case {
    std::string text;
    const char* error;  // a prefix of the message; nullptr: reads
  };
  const Case cases[] = {
      {"{" + req + "}", nullptr},
      {"{" + req + R"(,"extra":[1,{"a":null}],"inbound_policy":null})", nullptr},
      {"{" + req + "} \n", nullptr},
      {R"(["s","t","o",null,null,null,true,true,null,null])", nullptr},
      {"{" + req + "} x", "trailing characters"},
      {"{" + req + R"(,"outlet_id":"p"})", "duplicate field `outlet_id`"},
      {R"({"source_context":"s"})", "missing field `target_context`"},
      {R"(["s","t","o",null,null,null,true,true,null])", "invalid length 9, expected struct OutletInterface with 10 elements"},
      {R"(["s","t","o",null,null,null,true,true,null,null,null])", "trailing characters"},
      {R"("s")", "invalid type: string \"s\", expected struct OutletInterface"},
  };
  for (const auto& c : cases) {
    auto read = interface_from_json(c.text);
    if (c.error == nullptr) {
      EXPECT_TRUE(read.has_value()) << c.text << ": " << read.error().message;
    } else {
      ASSERT_FALSE(read.has_value()) << c.text;
      EXPECT_EQ(read.error().message.rfind(c.error, 0), 0u) << c.text << ": " << read.error().message;
    }
  }
}

}  // namespace
