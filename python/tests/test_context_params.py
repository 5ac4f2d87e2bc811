"""Context parameters from Python: the dictionary parser, the runtime record
it builds (with its refusals), templates, and handles with context_receive."""

import asyncio
import json

import pytest

import qor_sdk as q
from qor_sdk._qor_core import _testing as t

P = q.PyContextParams
GROUP = {"ceiling": ["messages:read", "messages:write", "member:invite"]}


def test_an_empty_dictionary_gives_the_defaults():
    p = P({})
    assert (p.ceiling, p.roles, p.outlets, p.ttl) == ([], {}, [], None)
    assert (p.memory_scope, p.governance, p.mode, p.ceiling_policy, p.promotion_policy) == (
        "ephemeral", "single_admin", "encrypted", "immutable", "no_promotion")
    assert all(getattr(p, f) is None for f in ("template_id", "economic_policy", "min_protocol_version",
                                                "max_chain_depth", "max_nesting_depth", "session_cap",
                                                "consequence_rules", "consequence_config"))
    assert repr(p) == ("PyContextParams(ceiling=[], roles={}, outlets=[], ttl=None, memory_scope='ephemeral', "
                       "governance='single_admin', mode='encrypted', ceiling_policy='immutable', "
                       "promotion_policy='no_promotion', template_id=None, economic_policy=None, "
                       "min_protocol_version=None, max_chain_depth=None, max_nesting_depth=None, session_cap=None, "
                       "consequence_rules=None, consequence_config=None)")


def test_values_are_kept_and_shown():
    p = P({"ceiling": ("messages:read",), "roles": {"admin": ["x", "y"]}, "ttl": 3600, "template_id": "DiscoveryContext",
           "min_protocol_version": (1, 0), "unknown": object()})
    assert p.ceiling == ["messages:read"] and p.roles == {"admin": ["x", "y"]} and p.ttl == 3600.0
    assert p.min_protocol_version == (1, 0)
    assert ('ceiling=["messages:read"], roles={"admin": ["x", "y"]}' in repr(p)
            and "ttl=Some(3600.0)" in repr(p) and "min_protocol_version=Some((1, 0))" in repr(p)
            and 'template_id=Some("DiscoveryContext")' in repr(p))


@pytest.mark.parametrize("params, error, text", [
    ({"mode": "Encrypted"}, ValueError, "invalid mode 'Encrypted': expected 'encrypted' or 'broadcast'"),
    ({"mode": "x", "memory_scope": "y"}, ValueError, "invalid memory_scope 'y'"),
    ({"memory_scope": None}, TypeError, None),
    ({"ceiling": "messages:read"}, TypeError, "Can't extract `str` to `Vec`"),
    ({"ceiling": None}, TypeError, None),
    ({"roles": {"admin": "x"}}, TypeError, "Can't extract `str` to `Vec`"),
    ({"ttl": "soon"}, TypeError, None),
    ({"template_id": "PaidService"}, ValueError, 'expected one of ["BilateralEphemeral", "BilateralPersistent"'),
    ({"max_chain_depth": 256}, OverflowError, None),
    ({"session_cap": -1}, OverflowError, None),
    ({"min_protocol_version": (1, 0, 0)}, ValueError, None),
    ({"min_protocol_version": [1, 0]}, TypeError, None),
    ({"governance": "token_voting"}, ValueError, "invalid governance 'token_voting'"),
])
def test_dictionary_refusals(params, error, text):
    with pytest.raises(error) as e:
        P(params)
    if text:
        assert text in str(e.value)
    with pytest.raises(TypeError, match="params"):
        P([("mode", "encrypted")])


def build(params):
    return json.loads(t.build_context_params(P(params)))


@pytest.mark.parametrize("params, text", [
    ({"governance": "threshold"}, 'governance "threshold" needs at least one signer'),
    ({"governance": "threshold", "signers": ["did:dht:a"], "threshold": 2}, "must be between 1 and the number of signers"),
    ({"governance": "majority"}, 'governance "majority" needs at least one eligible voter'),
    ({"governance": "unanimity", "eligible_voters": []}, "needs at least one eligible voter"),
    ({"ttl": float("nan")}, "invalid ttl nan"),
    ({"ttl": -1}, "invalid ttl -1.0"),
    ({"economic_policy": "{"}, "invalid economic_policy JSON: "),
    ({"template_id": "GroupDiscussion"}, "template mismatch for GroupDiscussion"),
])
def test_building_the_runtime_record_refuses_what_would_not_work(params, text):
    merged = {**GROUP, **params}
    with pytest.raises(ValueError, match=None) as e:
        build(merged)
    assert text in str(e.value)


def test_governance_participants_reach_the_record_and_come_back():
    record = build({**GROUP, "governance": "threshold", "signers": ["did:dht:a", "did:dht:b"]})
    assert record["governance"] == {"Threshold": {"threshold": 1, "signers": ["did:dht:a", "did:dht:b"]}}
    back = t.params_from_core(json.dumps(record))
    assert (back.governance, back.signers, back.threshold) == ("threshold", ["did:dht:a", "did:dht:b"], 1)
    record = build({**GROUP, "governance": "unanimity", "eligible_voters": ["did:dht:a"]})
    assert t.params_from_core(json.dumps(record)).governance == "unanimity"


def test_a_template_description_passes_its_own_check():
    params = {"template_id": "GroupDiscussion", "memory_scope": "full", "promotion_policy": "promotable",
              "ceiling": ["messages:read", "messages:write", "member:invite", "member:ban"]}
    record = build(params)
    assert record["template_id"] == "GroupDiscussion"
    assert q.validate_against_template(json.dumps(record)) is None
    template = json.loads(q.template_get_params("GroupDiscussion"))
    assert record["metadata_visibility"] == template["metadata_visibility"]


def test_template_functions():
    assert json.loads(q.template_get_params("Coordination"))["template_id"] == "Coordination"
    assert json.loads(q.template_get_params("PaidService"))["template_id"] == "qor:template/paid-service"
    assert q.template_get_params("DiscoveryContext") == q.template_get_params("HandleRegistry")
    for bad in ("coordination", "qor:template/paid-service"):
        with pytest.raises(q.ValidationError, match="unknown template ID"):
            q.template_get_params(bad)
    encrypted = json.loads(q.template_get_params("PublicBroadcast"))
    encrypted["mode"] = "Encrypted"
    assert q.validate_context_params(json.dumps(encrypted)) == (
        "projection_policy is only valid for Broadcast contexts, but mode is Encrypted")
    assert q.validate_context_params(q.template_get_params("PublicBroadcast")) is None
    with pytest.raises(q.ValidationError, match="invalid ContextParams JSON"):
        q.validate_context_params("{")
    no_template = json.loads(q.template_get_params("Coordination"))
    no_template["template_id"] = None
    assert q.validate_against_template(json.dumps(no_template)) is None
    assert "requires a TTL" in q.validate_against_template(q.template_get_params("Coordination"))


@pytest.mark.parametrize("granted, required, expected", [
    (["outlet:call:*"], "outlet:call:weather", True),
    (["messages:read"], "messages:read", True),
    (["not a capability!"], "messages:read", False),
    (["messages:read"], "not a capability!", False),
    (["outlet:call:weather"], "outlet:call:*", False),
])
def test_scoped_capability(granted, required, expected):
    assert q.py_check_scoped_capability(granted, required) is expected


CTX = "ef" * 32


async def test_context_receive_checks_the_handle_and_opens_a_queue():
    qor = q.QOR({"type": "in_memory"})
    other = q.QOR({"type": "in_memory"})
    try:
        t.register_context(qor, CTX, "did:dht:me")
        handle = t.make_handle(qor, CTX, "did:dht:me", {}, "active")
        assert repr(handle) == f"PyContextHandle(context_id='{CTX}', state='active', creator_did='did:dht:me', mode='encrypted')"
        assert (handle.template_id, handle.economic_policy, handle.instance_id) == (None, None, qor.instance_id)
        rx = qor.context_receive(handle)
        t.deliver(qor, CTX, "did:dht:peer", [b"hi"])
        assert (await asyncio.wait_for(rx.__anext__(), 5)).payload == b"hi"
        with pytest.raises(q.UcanError, match="handle belongs to a different QOR instance"):
            other.context_receive(handle)
        t.set_handle_state(handle, "closed")
        with pytest.raises(RuntimeError, match="cannot receive from context in 'closed' state -- context must be 'active'"):
            qor.context_receive(handle)
        unregistered = t.make_handle(qor, "12" * 32, "did:dht:me", {}, "active")
        with pytest.raises(RuntimeError, match="not found in FFI state registry"):
            qor.context_receive(unregistered)
        with pytest.raises(TypeError, match="handle"):
            qor.context_receive("not a handle")
    finally:
        qor.shutdown(1000)
        other.shutdown(1000)


@pytest.mark.parametrize("text, message", [
    ("ab" * 32, None),
    ("AB" * 32, None),
    ("a" * 63, "QOR-CTX-2062: invalid context_id hex: Odd number of digits"),
    ("a" * 62, "QOR-CTX-2062: context_id must be 32 bytes, got 31"),
    ("a" * 10 + "g" + "a" * 53, "QOR-CTX-2062: invalid context_id hex: Invalid character 'g' at position 10"),
])
def test_parse_hex_32(text, message):
    if message is None:
        assert t.parse_hex_32(text, "context_id") == bytes.fromhex(text)
        assert t.parse_proposal_id(text) == bytes.fromhex(text)
        return
    with pytest.raises(ValueError) as e:
        t.parse_hex_32(text, "context_id")
    assert str(e.value) == message
    with pytest.raises(ValueError, match="QOR-CTX-2040: "):
        t.parse_proposal_id(text)
