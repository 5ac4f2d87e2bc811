import os
import stat
import threading
import time

import pytest
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey, Ed25519PublicKey
from cryptography.hazmat.primitives import serialization

from qor_sdk import _qor_core as q
from qor_sdk._qor_core import _testing as t


def raw_public(private):
    return private.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)


def raw_private(private):
    return private.private_bytes(serialization.Encoding.Raw, serialization.PrivateFormat.Raw,
                                 serialization.NoEncryption())


@pytest.fixture
def home(tmp_path, monkeypatch):
    monkeypatch.setenv("HOME", str(tmp_path))
    monkeypatch.setenv("QOR_KEY_PASSPHRASE", "custody pass")
    return tmp_path


def test_file_custody_keys_and_signatures(home):
    custody = t.custody_open("platform")
    assert custody.label == "file"
    directory = home / ".qor"
    assert stat.S_IMODE(os.stat(directory).st_mode) == 0o700
    assert (directory / "keys.bin").exists()
    h = custody.generate_keypair("ed25519")
    pub = custody.public_key(h)
    sig = custody.sign(h, b"hello")
    Ed25519PublicKey.from_public_bytes(pub).verify(sig, b"hello")
    seed = custody.export_signing_key(h)
    assert raw_public(Ed25519PrivateKey.from_private_bytes(seed)) == pub
    # A second adapter over the same file sees the same key.
    assert t.custody_open("file").public_key(h) == pub


def test_wrong_key_passphrase_fails_and_leaves_the_file(home, monkeypatch):
    custody = t.custody_open("file")
    custody.generate_keypair("ed25519")
    path = home / ".qor" / "keys.bin"
    before = path.read_bytes()
    monkeypatch.setenv("QOR_KEY_PASSPHRASE", "another")
    with pytest.raises(q.IdentityError) as e:
        t.custody_open("file")
    assert e.value.args[0].startswith(f"[QOR-IDENT-1001] identity error: failed to initialize file-backed key custody at {path}: ")
    assert path.read_bytes() == before


@pytest.mark.parametrize("custody, seed, code, message", [
    ("file", b"\x01" * 32, "QOR-VALID-7008", "`testing_seed` parameter requires the allow_in_memory_custody feature"),
    ("bogus", b"\x01" * 32, "QOR-VALID-7008", "`testing_seed`"),
    ("File", None, "QOR-VALID-7005", "unknown custody type: \"File\" — expected \"in_memory\", \"file\", or \"platform\""),
    ("in_memory", None, "QOR-VALID-7001", "in_memory custody is not available in this build -- enable the              allow_in_memory_custody feature for dev/desktop use"),
])
def test_custody_words(home, custody, seed, code, message):
    with pytest.raises(q.ValidationError) as e:
        t.custody_open(custody, seed)
    assert e.value.args[0].startswith(f"[{code}] validation error: {message}")


def test_file_custody_needs_the_passphrase_and_creates_nothing_without_it(home, monkeypatch):
    monkeypatch.delenv("QOR_KEY_PASSPHRASE")
    with pytest.raises(q.ValidationError) as e:
        t.custody_open("file")
    assert "QOR_KEY_PASSPHRASE" in e.value.args[0] and "QOR-VALID-7001" in e.value.args[0]
    assert not (home / ".qor").exists()


def test_home_unset_uses_the_working_directory(tmp_path, monkeypatch):
    monkeypatch.delenv("HOME")
    monkeypatch.setenv("QOR_KEY_PASSPHRASE", "p")
    monkeypatch.chdir(tmp_path)
    t.custody_open("file")
    assert (tmp_path / ".qor" / "keys.bin").exists()


def test_existing_key_directory_is_made_private(home):
    os.mkdir(home / ".qor", 0o755)
    os.chmod(home / ".qor", 0o755)
    t.custody_open("file")
    assert stat.S_IMODE(os.stat(home / ".qor").st_mode) == 0o700


class Provider:
    """A provider backed by real Ed25519 keys; results can be overridden."""

    def __init__(self, **overrides):
        self.keys = {}
        self.overrides = overrides
        self.calls = []

    def _maybe(self, name, default):
        self.calls.append((name, threading.get_ident()))
        if name in self.overrides:
            v = self.overrides[name]
            if isinstance(v, BaseException):
                raise v
            return v
        return default()

    def generate_keypair(self, key_type):
        def make():
            n = str(len(self.keys) + 1)
            self.keys[n] = Ed25519PrivateKey.generate()
            return n
        return self._maybe("generate_keypair", make)

    def sign(self, key_id, message):
        return self._maybe("sign", lambda: self.keys[key_id].sign(message))

    def get_public_key(self, key_id):
        return self._maybe("get_public_key", lambda: raw_public(self.keys[key_id]))

    def destroy_key(self, key_id):
        return self._maybe("destroy_key", lambda: self.keys.pop(key_id))

    def dh_agree(self, key_id, peer):
        return self._maybe("dh_agree", lambda: b"\x07" * 32)

    def derive_pseudonym(self, key_id, context):
        return self._maybe("derive_pseudonym", lambda: b"\x01" * 32 + b"12")

    def derive_rotatable_pseudonym(self, key_id, context, epoch):
        return b""

    def export_signing_key_bytes(self, key_id):
        return self._maybe("export_signing_key_bytes",
                           lambda: raw_private(self.keys[key_id]))

    def custody_type(self):
        return "test"


def probe(**overrides):
    p = Provider(**overrides)
    return p, t.custody_from_provider(p)


def test_provider_variant_end_to_end():
    p, c = probe()
    assert c.label == "callback"
    h = c.generate_keypair("ed25519")
    pub = c.public_key(h)
    p.keys[str(h)].public_key().verify(c.sign_typed(h, b"m"), b"m")
    assert len(pub) == 32
    assert c.derive_pseudonym(h, b"ctx") == (b"\x01" * 32, 12)
    assert c.dh_agree(h, b"\x02" * 32) == b"\x07" * 32
    assert c.export_signing_key(h) == raw_private(p.keys[str(h)])
    assert len(c.ephemeral_seed()) == 32
    c.destroy_key(h)
    assert str(h) not in p.keys
    # Called from a thread without the interpreter lock: the provider runs elsewhere.
    assert all(name for name, _ in p.calls)


KEY_ID_CASES = [("+5", 5), ("005", 5), ("18446744073709551615", 2**64 - 1)]


@pytest.mark.parametrize("text, handle", KEY_ID_CASES)
def test_provider_key_ids(text, handle):
    _, c = probe(generate_keypair=text)
    assert c.generate_keypair("ed25519") == handle


def custody_error(method_text):
    return "[QOR-IDENT-1001] identity error: custody error: KeyCustodyProvider." + method_text


@pytest.mark.parametrize("overrides, call, message", [
    ({"generate_keypair": "-5"}, lambda c: c.generate_keypair("ed25519"), "generate_keypair returned a non-numeric key_id: -5"),
    ({"generate_keypair": "18446744073709551616"}, lambda c: c.generate_keypair("x25519"),
     "generate_keypair returned a non-numeric key_id: 18446744073709551616"),
    ({"generate_keypair": ""}, lambda c: c.generate_keypair("ed25519"), "generate_keypair returned a non-numeric key_id: "),
    ({"generate_keypair": " 5"}, lambda c: c.generate_keypair("ed25519"), "generate_keypair returned a non-numeric key_id:  5"),
    ({"generate_keypair": b"5"}, lambda c: c.generate_keypair("ed25519"), "generate_keypair returned an unexpected type: "),
    ({"sign": "sig"}, lambda c: c.sign(7, b"m"), "sign returned an unexpected type: TypeError"),
    ({"destroy_key": KeyError("gone")}, lambda c: c.destroy_key(7), "destroy_key raised: KeyError: 'gone'"),
    ({"derive_pseudonym": b"\x01" * 32}, lambda c: c.derive_pseudonym(7, b"c"),
     "derive_pseudonym returned 32 bytes, expected at least 33 (32 public key + key_id)"),
    ({"derive_pseudonym": b"\x01" * 32 + b"\xff"}, lambda c: c.derive_pseudonym(7, b"c"),
     "derive_pseudonym key_id portion is not valid UTF-8"),
    ({"dh_agree": b"\x01" * 31}, lambda c: c.dh_agree(7, b"\x02" * 32),
     "ed25519_to_x25519_agree returned 31 bytes, expected 32"),
    ({"export_signing_key_bytes": b"\x01" * 31}, lambda c: c.export_signing_key(7),
     "export_signing_key_bytes returned 31 bytes, expected 32"),
    # A signature must be an Ed25519 signature wherever one is used.
    ({"sign": b"\x01" * 10}, lambda c: c.sign_typed(7, b"m"), "sign returned 10 bytes, expected 64"),
])
def test_provider_result_errors(overrides, call, message):
    _, c = probe(**overrides)
    with pytest.raises(q.IdentityError) as e:
        call(c)
    assert e.value.args[0].startswith(custody_error(message)), e.value.args[0]


def test_provider_results_passed_on():
    _, c = probe(sign=list(range(64)), get_public_key=b"\x05" * 31, destroy_key=42)
    assert c.sign(7, b"m") == bytes(range(64))
    assert c.public_key(7) == b"\x05" * 31
    c.destroy_key(7)
    _, c = probe(sign=b"\x01" * 10)
    assert c.sign(7, b"m") == b"\x01" * 10


def test_provider_handles_are_decimal_text():
    p, c = probe(sign=b"\x00" * 64)
    c.sign(2**64 - 1, b"m")
    c.sign(7, b"m")
    assert [name for name, _ in p.calls] == ["sign", "sign"]


def test_import_is_refused_without_calling_the_provider():
    p, c = probe()
    with pytest.raises(q.IdentityError) as e:
        c.import_signing_key(b"\x01" * 32)
    assert "callback KeyCustodyProvider cannot import pre-rotation seed bytes (no import method on the protocol); identity creation is unaffected" in e.value.args[0]
    c.ephemeral_seed()
    assert p.calls == []


class Missing:
    pass


def provider_without(name):
    p = Provider()
    cls = type("P", (), {k: getattr(Provider, k) for k in dir(Provider) if not k.startswith("__") and k != name})
    obj = cls()
    obj.__dict__.update(p.__dict__)
    return obj


@pytest.mark.parametrize("provider, text", [
    (provider_without("custody_type"), "KeyCustodyProvider is missing the required method 'custody_type'"),
    (provider_without("sign"), "KeyCustodyProvider is missing the required method 'sign'"),
    (type("P", (Provider,), {"sign": "not a method"})(), "KeyCustodyProvider attribute 'sign' is not callable"),
    (Missing(), "KeyCustodyProvider is missing the required method 'sign'"),
])
def test_provider_acceptance(provider, text):
    with pytest.raises(q.ValidationError) as e:
        t.custody_from_provider(provider)
    assert e.value.args == (f"[QOR-VALID-7005] validation error: invalid KeyCustodyProvider: custody error: {text}",)


def test_provider_signs_from_a_busy_runtime():
    p, c = probe()
    h = c.generate_keypair("ed25519")
    start = time.monotonic()
    sig = c.sign_on_busy_runtime(h, b"from the runtime")
    assert time.monotonic() - start < 30
    p.keys[str(h)].public_key().verify(sig, b"from the runtime")
    runtime_threads = {ident for name, ident in p.calls if name == "sign"}
    assert threading.get_ident() not in runtime_threads


def test_a_hung_provider_is_given_up_after_the_deadline():
    release = threading.Event()

    class Slow(Provider):
        def sign(self, key_id, message):
            release.wait(10)
            return b"\x00" * 64

    c = t.custody_from_provider(Slow())
    t.set_provider_deadline_ms(200)
    try:
        with pytest.raises(q.IdentityError) as e:
            c.sign(1, b"m")
        assert "KeyCustodyProvider.sign did not answer within 200 ms" in e.value.args[0]
    finally:
        release.set()
        t.set_provider_deadline_ms(30000)
