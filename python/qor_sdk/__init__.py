"""Python SDK for the qor end-to-end encrypted group-communication protocol."""

from . import _qor_core
from ._qor_core import *  # noqa: F401,F403  (the names of _qor_core.__all__)

__all__ = list(_qor_core.__all__)
