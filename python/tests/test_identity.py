import os
import subprocess
import sys

import pytest
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PublicKey

import qor_sdk as q
from qor_sdk._qor_core import _testing as t

HERE = os.path.dirname(__file__)


@pytest.fixture
def env(tmp_path, monkeypatch):
    monkeypatch.setenv("HOME", str(tmp_path / "home"))
    monkeypatch.setenv("QOR_KEY_PASSPHRASE", "key file pass")
    return tmp_path


def run_python(code, env_dir):
    env = dict(os.environ, PYTHONPATH=os.path.join(HERE, ".."), HOME=str(env_dir / "home"),
               QOR_KEY_PASSPHRASE="key file pass")
    out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    return out.stdout.strip().splitlines()


def test_identity_survives_a_new_process(env):
    db = env / "db"
    created = run_python(
        "import qor_sdk as q\n"
        f"inst = q.QOR({{'type': 'sqlite', 'path': {str(db)!r}, 'passphrase': 'db pass'}})\n"
        "ident = inst.identity_create('file')\n"
        "print(ident.did); print(ident.verifying_key); print(ident.custody)\n"
        "inst.shutdown(1000)\n", env)
    did, key, custody = created
    assert did.startswith("did:dht:") and custody == "file"

    inst = q.QOR({"type": "sqlite", "path": str(db), "passphrase": "db pass"})
    try:
        loaded = inst.identity_load(did)
        assert (loaded.did, loaded.verifying_key, loaded.custody) == (did, key, "file")
        assert str(loaded) == did and loaded.instance_id == inst.instance_id
        assert did in t.runtime_state(inst)["local_dids"]  # contexts may run as it
        signature = t.identity_sign(inst, did, b"still mine")
        assert len(signature) == 64
        document = inst.identity_resolve(did)
        assert document is not None and did in str(document)
    finally:
        inst.shutdown(1000)


def test_load_refusals(env):
    inst = q.QOR({"type": "in_memory"})
    with pytest.raises(q.ValidationError):
        inst.identity_load("not a did")
    with pytest.raises(q.IdentityError) as e:
        inst.identity_load("did:key:abc")
    assert e.value.args == ("[QOR-IDENT-1001] identity error: unsupported DID method: did:key:abc -- only did:dht is supported",)
    with pytest.raises(q.IdentityError):
        inst.identity_load("did:dht:" + "y" * 52)
    inst.shutdown(0)


def test_create_refusals(env, monkeypatch):
    inst = q.QOR({"type": "in_memory"})
    with pytest.raises(q.ValidationError) as e:
        inst.identity_create("file", b"short")
    assert e.value.args[0].startswith("[QOR-VALID-7007] validation error: testing_seed must be exactly 32 bytes, got 5")
    with pytest.raises(q.ValidationError) as e:
        inst.identity_create("File")
    assert "QOR-VALID-7005" in e.value.args[0]
    monkeypatch.delenv("QOR_KEY_PASSPHRASE")
    with pytest.raises(q.ValidationError, match="QOR_KEY_PASSPHRASE"):
        inst.identity_create("file")
    inst.shutdown(0)


def test_identity_with_a_python_provider(env):
    from test_custody import Provider
    provider = Provider()
    inst = q.QOR({"type": "in_memory"})
    try:
        ident = inst.identity_create_with_custody(provider)
        assert ident.custody == "callback" and ident.did.startswith("did:dht:")
        assert len(t.identity_sign(inst, ident.did, b"m")) == 64
    finally:
        inst.shutdown(0)


def test_provider_identity_is_called_off_the_interpreter_thread(env):
    import threading
    from test_custody import Provider
    provider = Provider()
    inst = q.QOR({"type": "in_memory"})
    try:
        inst.identity_create_with_custody(provider)
        assert provider.calls and all(ident != threading.get_ident() for _, ident in provider.calls)
    finally:
        inst.shutdown(0)


def test_identity_of_another_process_resolves_through_the_relay(env):
    inst = q.QOR({"type": "in_memory"})
    relay = inst.relay_start_in_memory()
    try:
        did, = run_python(
            "import qor_sdk as q\n"
            "inst = q.QOR({'type': 'in_memory'})\n"
            f"inst.transport_connect({relay.relay_url!r})\n"
            "print(inst.identity_create('file').did)\n"
            "inst.shutdown(1000)\n", env)
        # This process's DHT never saw the DID: only the relay has its record.
        assert inst.identity_resolve(did) is None
        inst.transport_connect(relay.relay_url)
        document = inst.identity_resolve(did)
        assert document is not None and did in str(document)
    finally:
        relay.shutdown()
        inst.shutdown(0)


def test_resolve_gives_a_read_only_document_view(env):
    inst = q.QOR({"type": "in_memory"})
    try:
        ident = inst.identity_create("file")
        doc = inst.identity_resolve(ident.did)
        assert isinstance(doc, q.PyDIDDocument)
        assert (doc.id, str(doc), repr(doc)) == (ident.did, ident.did, f'PyDIDDocument(id="{ident.did}")')
        assert doc.instance_id == inst.instance_id
        methods = doc.verification_methods
        assert methods and all(list(m) == ["id", "type", "controller", "public_key_multibase"] for m in methods)
        assert any(m["id"].endswith("#active") for m in methods)
        assert all(list(s) == ["id", "type", "service_endpoint"] for s in doc.services)
        assert doc.has_agent_key is False and doc.agent_public_key is None
        as_dict = doc.to_dict()
        assert as_dict["id"] == ident.did
        assert [m["publicKeyMultibase"] for m in as_dict["verificationMethod"]] == [
            m["public_key_multibase"] for m in methods]
        methods.clear()  # a fresh list each time
        assert doc.verification_methods
        with pytest.raises(TypeError):
            q.PyDIDDocument()
    finally:
        inst.shutdown(1000)
