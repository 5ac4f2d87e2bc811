"""The instance's context runtime: built on first need after the instance's
identities, one MLS provider per identity, keys resolved or refused, and a
transport choice that can change after contexts exist."""

import pytest
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PublicKey

import qor_sdk as q
from qor_sdk._qor_core import _testing as t

NOT_ATTACHED = ("ContextManager not yet attached — call py_context_create, py_context_join, "
                "py_context_import, or init_context_manager first")


@pytest.fixture
def qor(tmp_path, monkeypatch):
    monkeypatch.setenv("HOME", str(tmp_path / "home"))
    monkeypatch.setenv("QOR_KEY_PASSPHRASE", "key file pass")
    inst = q.QOR({"type": "in_memory"})
    yield inst
    inst.shutdown(1000)


def test_identities_are_registered_and_each_gets_its_own_provider(qor):
    assert t.runtime_state(qor) == {"built": False}
    assert NOT_ATTACHED in t.attached_runtime_error(qor)
    alice = qor.identity_create("file")
    state = t.runtime_state(qor)
    assert state["built"] and state["is_core_supervisor"]
    assert alice.did in state["local_dids"]
    assert t.attached_runtime_error(qor) is None
    bob = qor.identity_create("file")  # after the runtime exists
    assert bob.did in t.runtime_state(qor)["local_dids"]
    assert t.mls_provider_did(qor, alice.did) == alice.did
    assert t.mls_provider_did(qor, bob.did) == bob.did
    assert sorted(t.runtime_state(qor)["mls_providers"]) == sorted([alice.did, bob.did])
    with pytest.raises(q.ContextError, match="not held by this instance"):
        t.mls_provider_did(qor, "did:dht:" + "y" * 52)


def test_keys_resolve_through_the_identity_layer_or_not_at_all(qor):
    alice = qor.identity_create("file")
    key = bytes.fromhex(t.resolve_key_hex(qor, alice.did))  # the "#active" key of the published document
    Ed25519PublicKey.from_public_bytes(key).verify(t.identity_sign(qor, alice.did, b"vote"), b"vote")
    assert t.resolve_key_hex(qor, "did:dht:" + "y" * 52) is None


def test_a_suspended_instance_refuses_the_runtime(qor):
    qor.identity_create("file")
    qor.suspend()
    assert "bridge is suspended — call resume() before performing operations" in t.attached_runtime_error(qor)
    qor.resume()
    assert t.attached_runtime_error(qor) is None


def test_transport_can_be_configured_after_the_runtime_exists(qor):
    alice = qor.identity_create("file")
    assert t.runtime_state(qor)["transport"] == "not_configured"
    qor.configure_local_transport(alice.did)
    assert t.runtime_state(qor)["transport"] == "local"
    relay = qor.relay_start_in_memory()
    try:
        qor.configure_relay_transport(relay.relay_url, alice.did)
        state = t.runtime_state(qor)
        assert (state["transport"], state["relay_url"], state["transport_did"]) == ("relay", relay.relay_url, alice.did)
        assert state["has_context_relay"]
        qor.configure_local_transport(alice.did)
        assert t.runtime_state(qor)["transport"] == "local"
        assert not t.runtime_state(qor)["has_context_relay"]
    finally:
        relay.shutdown()


@pytest.mark.parametrize("call, error, code", [
    (lambda i: i.configure_local_transport("not-a-did"), q.ValidationError, "QOR-VALID-7001"),
    (lambda i: i.configure_relay_transport("ftp://x", "did:dht:a"), q.ValidationError, "QOR-VALID-7001"),
    (lambda i: i.configure_relay_transport("ws://127.0.0.1:9/qor/v1", "did:dht:a"), q.TransportError, "QOR-TRANS-5001"),
])
def test_transport_configuration_refusals(qor, call, error, code):
    with pytest.raises(error) as e:
        call(qor)
    assert str(e.value).startswith(f"[{code}]")
    if error is q.TransportError:
        assert "failed to connect to relay 'ws://127.0.0.1:9/qor/v1'" in str(e.value)


def test_a_configure_call_builds_the_runtime_without_an_identity(qor):
    qor.configure_local_transport("did:dht:" + "y" * 52)
    assert t.runtime_state(qor)["built"]
    assert t.runtime_state(qor)["transport"] == "local"


def test_after_shutdown_the_runtime_is_still_reached(tmp_path, monkeypatch):
    monkeypatch.setenv("HOME", str(tmp_path / "home"))
    monkeypatch.setenv("QOR_KEY_PASSPHRASE", "key file pass")
    inst = q.QOR({"type": "in_memory"})
    inst.identity_create("file")
    inst.shutdown(1000)
    assert t.attached_runtime_error(inst) is None  # with a warning; contexts are gone
    inst.shutdown(1000)  # a second shutdown changes nothing
