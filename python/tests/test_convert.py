import json
import re

import pytest

from qor_sdk import _qor_core as q
from qor_sdk._qor_core import _testing as t


@pytest.mark.parametrize("value, dumped", [
    (True, "true"), (None, "null"), (1, "1"), (-1, "-1"), (1.0, "1.0"), ("é", '"é"'),
    (2**63 - 1, str(2**63 - 1)), (-(2**63), str(-(2**63))),
    ({"b": 1, "a": [False]}, '{"a":[false],"b":1}'),
])
def test_python_to_json(value, dumped):
    assert t.json_dumps(value) == dumped


def test_round_trip_orders_keys_and_keeps_kinds():
    back = t.json_roundtrip({"b": 2**64 - 1 if False else 7, "a": [1.0, True, None, "s"]})
    assert list(back) == ["a", "b"]
    assert back["a"][0] == 1.0 and isinstance(back["a"][0], float)
    assert back["a"][1] is True


def nested_lists(levels):
    v = 1
    for _ in range(levels):
        v = [v]
    return v


@pytest.mark.parametrize("value, message", [
    (2**63, "unsupported Python type for JSON conversion: int — only str, int, float, bool, None, list, and dict are supported"),
    ((1,), "unsupported Python type for JSON conversion: tuple"),
    ({1, 2}, "unsupported Python type for JSON conversion: set"),
    ([b"x"], "unsupported Python type for JSON conversion: bytes"),
    (float("nan"), "float value NaN is not representable in JSON (NaN or Infinity)"),
    (float("inf"), "float value inf is not representable in JSON (NaN or Infinity)"),
    (-float("inf"), "float value -inf is not representable in JSON (NaN or Infinity)"),
    ({1: "x"}, "dict key must be a string, got int: "),
    ("\ud800", "failed to extract string: "),
    ({"a": nested_lists(64)}, "maximum nesting depth (64) exceeded in Python-to-JSON conversion"),
])
def test_refused_values(value, message):
    with pytest.raises(q.ValidationError) as e:
        t.json_dumps(value)
    assert e.value.args[0].startswith("[QOR-VALID-7001] validation error: " + message)


def test_depth_limit_is_64_container_levels():
    # The argument dictionary is level 0; 63 nested lists inside it make 64.
    ok = {"a": nested_lists(63)}
    assert json.loads(t.json_dumps(ok)) == ok


def test_random_ids():
    a, b = t.random_id("mcp-server"), t.random_id("mcp-server")
    assert a != b and len(a) == 43
    assert re.fullmatch(r"mcp-server-[0-9a-f]{32}", a)


@pytest.mark.parametrize("name, args, message", [
    ("outlet_name", [""], "outlet name must not be empty"),
    ("outlet_name", ["a" * 257], "outlet name exceeds maximum length (257 > 256 bytes)"),
    ("outlet_name", ["ab\nc"], "outlet name contains control character at position 2"),
    ("outlet_name", ["a<b"], "outlet name contains HTML-special character U+003C at position 1"),
    ("outlet_name", ["a{b"], "outlet name must not contain '{' or '}' (format string risk), got \"a{b\""),
    ("did", ["DID:dht:x"], "DID must start with 'did:', got \"DID:dht:x\""),
    ("did", ["did:dht"], "DID must match 'did:{method}:{id}' format, got \"did:dht\""),
    ("did", ["did:"], "DID must match 'did:{method}:{id}' format, got \"did:\""),
    ("did", ["did:DHT:x"], "DID method must be non-empty lowercase alphanumeric, got \"DHT\" in \"did:DHT:x\""),
    ("did", ["did::x"], "DID method must be non-empty lowercase alphanumeric, got \"\" in \"did::x\""),
    ("relay_url", ["WS://relay"], "relay URL must start with ws://, wss://, http://, or https://, got \"WS://relay\""),
    ("relay_url", ["x" * 2049], "relay URL exceeds maximum length (2049 > 2048 bytes)"),
    ("context_id", ["a/b"], "context_id contains invalid characters: expected alphanumeric, hyphens, or underscores, got \"a/b\""),
    ("outlet_id", ["Outlet-1"], "outlet_id contains invalid characters: expected [a-z0-9_-], got \"Outlet-1\""),
    ("deploy_id", ["é"], "deploy_id contains invalid characters: expected alphanumeric, hyphens, or underscores, got \"é\""),
    ("transport_mode", ["STDIO"], "transport must be 'stdio' or 'sse', got \"STDIO\""),
    ("governance_reason", [" \u200b "], "governance reason must contain visible content"),
    ("storage_path", ["ab\tc"], "storage path contains control character at position 2"),
    ("ucan_token", ["x" * 65537], "UCAN token exceeds maximum length (65537 > 65536 bytes)"),
    ("attestation_fields", ["github", "me", ""], "attestation field validation failed: proof must not be empty"),
    ("attestation_fields", ["git&hub", "me", "p"],
     "attestation field validation failed: platform contains HTML-special character U+0026 at position 3"),
])
def test_validators_refuse(name, args, message):
    with pytest.raises(q.ValidationError) as e:
        t.validate(name, args)
    assert e.value.args == ("[QOR-VALID-7001] validation error: " + message,)


@pytest.mark.parametrize("name, args", [
    ("outlet_name", ["a" * 256]), ("did", ["did:dht:"]), ("did", ["did:key:a:b"]), ("relay_url", ["ws://"]),
    ("context_id", ["Outlet-1"]), ("deploy_id", ["Outlet-1"]), ("transport_mode", ["sse"]),
    ("governance_reason", [" \u200bx"]), ("attestation_fields", ["github", "me", "<a&b>"]),
    ("context_id", ["é" * 0 + "a" * 256]),
])
def test_validators_accept(name, args):
    t.validate(name, args)
