import importlib
import sys

import pytest

import qor_sdk
from qor_sdk import _qor_core


def test_version_is_the_release():
    assert qor_sdk.version() == "0.1.0"
    assert _qor_core.version() == "0.1.0"
    assert _qor_core.runtime_is_initialized() is True


# The public names in the order the initialiser adds them (areas not built yet
# add theirs in between later).
EXPECTED_ORDER = [
    "QorError", "IdentityError", "ContextError", "CryptoError", "TransportError", "UcanError",
    "ValidationError", "SagaAbortedError", "SagaNeedsRepairError", "SagaBusyError", "PyIdentity", "PyDIDDocument",
    "runtime_is_initialized", "version", "shutdown_runtime", "QOR", "PyContextParams", "PyContextHandle",
    "template_get_params", "validate_context_params", "validate_against_template", "py_check_scoped_capability",
    "PyMessage", "PyMessageReceiver", "PySealedInvitation", "PyInviteMemberOutcome",
    "PyContextReconnectResult", "PyReconnectReport",
    "TransportStatus",
    "sync_classify_offline", "sync_get_policy", "sync_classify_offline_custom", "RelayHandle",
]


def test_exports_in_their_order():
    assert _qor_core.__all__ == EXPECTED_ORDER
    assert qor_sdk.__all__ == EXPECTED_ORDER
    for name in EXPECTED_ORDER:
        assert getattr(qor_sdk, name) is getattr(_qor_core, name)
    assert "_testing" not in _qor_core.__all__


def test_reimport_adds_nothing_and_keeps_the_classes():
    qor_class = _qor_core.QOR
    error_class = _qor_core.QorError
    del sys.modules["qor_sdk._qor_core"]
    again = importlib.import_module("qor_sdk._qor_core")
    assert again.__all__ == EXPECTED_ORDER
    assert again.QorError is error_class
    assert again.QOR is qor_class
    assert again.runtime_is_initialized()


@pytest.mark.parametrize("arg", [0, 10**9])
def test_shutdown_runtime_leaves_the_runtime_running(arg):
    assert _qor_core.shutdown_runtime(arg) is None
    assert _qor_core.shutdown_runtime(_timeout_millis=5) is None
    # The runtime still serves binding operations.
    relay = _qor_core.QOR({"type": "in_memory"}).relay_start_in_memory()
    relay.shutdown()


@pytest.mark.parametrize("arg, error", [(-1, OverflowError), (2**64, OverflowError), ("100", TypeError),
                                        (1.5, TypeError)])
def test_shutdown_runtime_argument(arg, error):
    with pytest.raises(error) as e:
        _qor_core.shutdown_runtime(arg)
    if error is TypeError:
        assert "_timeout_millis" in str(e.value)
    with pytest.raises(TypeError):
        _qor_core.shutdown_runtime()


def test_exit_handler_registered_and_exit_is_clean():
    import os
    import subprocess
    code = (
        "import atexit\n"
        "n = atexit._ncallbacks()\n"
        "import qor_sdk\n"
        "assert atexit._ncallbacks() == n + 1\n"
        "q = qor_sdk.QOR({'type': 'in_memory'})\n"
        "relay = q.relay_start_in_memory()\n"
        "print('ok')\n"
    )
    env = dict(os.environ, PYTHONPATH=os.path.join(os.path.dirname(__file__), ".."))
    out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=60)
    assert out.returncode == 0 and out.stdout.strip() == "ok", out.stderr
