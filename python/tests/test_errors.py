import pytest

from qor_sdk import _qor_core as q
from qor_sdk._qor_core import _testing as t

DOCS = {
    "QorError": "Base exception for all QOR protocol errors.",
    "ValidationError": "Input validation failed (malformed data, schema mismatch, constraint violation).",
}

# kind, code, class, display kind text
KINDS = [
    ("identity", "QOR-IDENT-1001", q.IdentityError, "identity error"),
    ("context", "QOR-CTX-2001", q.ContextError, "context error"),
    ("crypto", "QOR-CRYPTO-4001", q.CryptoError, "crypto error"),
    ("transport", "QOR-TRANS-5001", q.TransportError, "transport error"),
    ("permission", "QOR-PERM-3001", q.UcanError, "permission error"),
    ("validation", "QOR-VALID-7001", q.ValidationError, "validation error"),
    ("saga_aborted", "QOR-SAGA-9001", q.SagaAbortedError, "saga aborted"),
    ("saga_needs_repair", "QOR-SAGA-9002", q.SagaNeedsRepairError, "saga needs repair"),
    ("saga_busy", "QOR-SAGA-9003", q.SagaBusyError, "saga busy"),
]


def test_exception_classes():
    names = q.__all__[:10]
    assert names[0] == "QorError"
    assert q.QorError.__bases__ == (Exception,)
    for name in names:
        cls = getattr(q, name)
        assert cls.__name__ == name
        assert cls.__module__ == "qor_sdk"
        if name != "QorError":
            assert cls.__bases__ == (q.QorError,)
    for name, doc in DOCS.items():
        assert getattr(q, name).__doc__ == doc


@pytest.mark.parametrize("kind, code, cls, text", KINDS)
def test_every_kind_raises_its_class_with_its_code(kind, code, cls, text):
    extra = {"saga_aborted": 1500, "saga_needs_repair": "saga-7", "saga_busy": "ctx-b"}.get(kind)
    with pytest.raises(cls) as e:
        t.raise_error(kind, "x", code, extra)
    display = f"[{code}] {text}: x"
    assert isinstance(e.value, q.QorError) and isinstance(e.value, Exception)
    if kind.startswith("saga"):
        assert e.value.args == (display, code, extra)
        assert str(e.value) == str((display, code, extra))
    else:
        assert e.value.args == (display,)
        assert str(e.value) == display


def test_saga_aborted_without_delay_has_none():
    with pytest.raises(q.SagaAbortedError) as e:
        t.raise_error("saga_aborted", "m", "QOR-SAGA-9001", None)
    assert e.value.args[2] is None


@pytest.mark.parametrize("detail, code, cls", [
    ("QOR-GOV-11021: voter not eligible", "QOR-GOV-11021", q.ContextError),
    ("QOR-PERM-3010 missing capability", "QOR-PERM-3010", q.UcanError),
    ("QOR-PERM-3010", "QOR-PERM-3001", q.UcanError),
    ("not a member", "QOR-PERM-3001", q.UcanError),
    ("  QOR-ECON-12010: budget", "QOR-ECON-12010", q.ContextError),
    ("\u2003QOR-ECON-12010: budget", "QOR-ECON-12010", q.ContextError),
    ("QOR-: x", "QOR-PERM-3001", q.UcanError),
    ("QOR-PERM: x", "QOR-PERM-3001", q.UcanError),
    ("QOR-PERM-30a1: x", "QOR-PERM-3001", q.UcanError),
    ("QOR-P3RM-3001: x", "QOR-PERM-3001", q.UcanError),
])
def test_permission_denial_codes(detail, code, cls):
    with pytest.raises(cls) as e:
        t.raise_permission_denied(detail)
    kind = "permission error" if cls is q.UcanError else "context error"
    assert e.value.args == (f"[{code}] {kind}: permission denied: {detail}",)
