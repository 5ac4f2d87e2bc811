import qor_sdk
from qor_sdk import _qor_core


def test_version_is_the_release():
    assert qor_sdk.version() == "0.1.0"
    assert _qor_core.version() == "0.1.0"
