import os
import threading

import pytest

import qor_sdk as q

MISSING_TYPE = ("QOR storage selection is required: missing key 'type' — expected {\"type\": \"in_memory\"} "
                "(development) or {\"type\": \"sqlite\", \"path\": ..., \"key\"|\"passphrase\": ...} (production). "
                "There is no default storage.")


def unknown_type(shown):
    return (f"QOR storage selection is invalid: unknown 'type' {shown} — expected \"in_memory\" (development) or "
            "\"sqlite\" (production). There is no default storage.")


@pytest.mark.parametrize("config, code, message", [
    ({}, "QOR-STORAGE-8000", MISSING_TYPE),
    ({"type": "IN_MEMORY"}, "QOR-STORAGE-8000", unknown_type('"IN_MEMORY"')),
    ({"type": 'a"b\n'}, "QOR-STORAGE-8000", unknown_type('"a\\"b\\n"')),
    ({"type": "sqlite"}, "QOR-VALID-7001", "QOR.with_storage(sqlite): missing required key 'path' (directory for qor.db)"),
    ({"type": "sqlite", "path": ""}, "QOR-VALID-7001",
     "QOR.with_storage(sqlite): invalid 'path' — storage path must not be empty"),
    ({"type": "sqlite", "path": "x" * 5000}, "QOR-VALID-7001",
     "QOR.with_storage(sqlite): invalid 'path' — storage path exceeds maximum length (5000 > 4096 bytes)"),
    ({"type": "sqlite", "path": "abc\td"}, "QOR-VALID-7001",
     "QOR.with_storage(sqlite): invalid 'path' — storage path contains control character at position 3"),
    ({"type": "sqlite", "path": "/tmp/x", "key": b"k" * 32, "passphrase": None}, "QOR-VALID-7001",
     "QOR.with_storage(sqlite): supply exactly one of 'key' or 'passphrase', not both"),
    ({"type": "sqlite", "path": "/tmp/x"}, "QOR-VALID-7001",
     "QOR.with_storage(sqlite): missing key material — supply either 'key' (raw encryption key bytes) or "
     "'passphrase' (str)"),
    ({"type": "sqlite", "path": "/tmp/x", "key": "k" * 32}, "QOR-VALID-7001",
     "QOR.with_storage(sqlite): 'key' must be bytes — TypeError: "),
    ({"type": "sqlite", "path": "/tmp/x", "passphrase": b"pw"}, "QOR-VALID-7001",
     "QOR.with_storage(sqlite): 'passphrase' must be a str — TypeError: "),
    # A raw key is a 256-bit key, and a passphrase must not be empty.
    ({"type": "sqlite", "path": "/tmp/x", "key": b"k" * 16}, "QOR-VALID-7001",
     "QOR.with_storage(sqlite): 'key' must be exactly 32 bytes, got 16"),
    ({"type": "sqlite", "path": "/tmp/x", "passphrase": ""}, "QOR-VALID-7001",
     "QOR.with_storage(sqlite): 'passphrase' must not be empty"),
])
def test_configuration_errors(config, code, message):
    before = q.QOR({"type": "in_memory"}).instance_id
    for build in (q.QOR, q.QOR.with_storage):
        with pytest.raises(q.ValidationError) as e:
            build(config)
        assert e.value.args[0].startswith(f"[{code}] validation error: {message}"), e.value.args[0]
    # Failed constructions take no instance id.
    assert q.QOR({"type": "in_memory"}).instance_id == before + 1


@pytest.mark.parametrize("config", [None, [], {"type": 5}, {"type": "sqlite", "path": 5}])
def test_type_errors(config):
    with pytest.raises(TypeError):
        q.QOR(config)


def test_in_memory_ignores_other_keys_and_ids_increase():
    a = q.QOR({"type": "in_memory", "path": 5, "key": "text"})
    b = q.QOR.with_storage({"type": "in_memory"})
    assert b.instance_id == a.instance_id + 1
    assert repr(a) == f"QOR(instance_id={a.instance_id})"
    assert type(q.QOR.instance_id.__doc__) is str and "monotonic" in q.QOR.instance_id.__doc__


def test_lifecycle():
    inst = q.QOR({"type": "in_memory"})
    assert inst.suspend() is None and inst.suspend() is None
    assert inst.resume() is None
    assert inst.shutdown(0) is None
    assert inst.shutdown(timeout_millis=1000) is None
    with pytest.raises(q.ContextError) as e:
        inst.resume()
    assert e.value.args == ("[QOR-CTX-2000] context error: resume failed: bridge instance has been permanently shut down",)
    assert inst.suspend() is None
    with pytest.raises(OverflowError):
        q.QOR({"type": "in_memory"}).shutdown(-1)
    with pytest.raises(TypeError):
        q.QOR({"type": "in_memory"}).shutdown("1")


def test_concurrent_shutdowns_all_return():
    inst = q.QOR({"type": "in_memory"})
    errors = []

    def stop():
        try:
            inst.shutdown(100)
        except Exception as e:  # pragma: no cover - reported below
            errors.append(e)

    threads = [threading.Thread(target=stop) for _ in range(4)]
    for th in threads:
        th.start()
    for th in threads:
        th.join(30)
    assert not errors and not any(th.is_alive() for th in threads)


def snapshot(directory):
    out = {}
    for name in sorted(os.listdir(directory)):
        with open(os.path.join(directory, name), "rb") as f:
            out[name] = f.read()
    return out


def test_sqlite_one_instance_per_directory(tmp_path):
    config = {"type": "sqlite", "path": str(tmp_path / "db"), "key": bytes(range(32))}
    first = q.QOR(config)
    with pytest.raises(q.ValidationError) as e:
        q.QOR(config)
    assert e.value.args[0].startswith(f"[QOR-VALID-7001] validation error: failed to open SQLCipher storage at {tmp_path / 'db'}: ")
    first.shutdown(0)
    q.QOR(dict(config, key=list(range(32)))).shutdown(0)


def test_wrong_passphrase_fails_and_changes_no_file(tmp_path):
    path = str(tmp_path / "db")
    q.QOR({"type": "sqlite", "path": path, "passphrase": "right"}).shutdown(0)
    before = snapshot(path)
    assert "qor.db" in before and "qor.salt" in before
    with pytest.raises(q.ValidationError) as e:
        q.QOR({"type": "sqlite", "path": path, "passphrase": "wrong"})
    assert e.value.args[0].startswith(f"[QOR-VALID-7001] validation error: failed to open SQLCipher storage at {path}: ")
    assert snapshot(path) == before
    q.QOR({"type": "sqlite", "path": path, "passphrase": "right"}).shutdown(0)
