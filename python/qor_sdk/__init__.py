"""Python SDK for the qor end-to-end encrypted group-communication protocol."""

from ._qor_core import version

__all__ = ["version"]
