"""The stubs describe exactly what the module exports: the same public names,
the same classes with the same methods and properties, the same parameters."""

import ast
import inspect
import os
import re

import pytest

from qor_sdk import _qor_core

STUB = os.path.join(os.path.dirname(__file__), "..", "qor_sdk", "_qor_core.pyi")
# Declared in the stubs for type checkers only; not exported by the module.
STUB_ONLY = {"KeyCustodyProvider"}


def stub_tree():
    with open(STUB) as f:
        return ast.parse(f.read())


def stub_params(fn):
    names = [a.arg for a in fn.args.posonlyargs + fn.args.args + fn.args.kwonlyargs]
    return [n for n in names if n != "self"]


def native_params(obj):
    """Parameter names from pybind11's signature line, or None for properties."""
    doc = (obj.__doc__ or "").strip().splitlines()
    first = doc[0] if doc else ""
    m = re.match(r"^\w+\((.*)\)\s*->", first)
    assert m, f"no signature line in {obj!r}: {first!r}"
    params = [p.split(":")[0].strip() for p in m.group(1).split(",") if p.strip()]
    return [p for p in params if p not in ("self", "arg0") and not p.startswith("*")]


def stub_definitions():
    out = {}
    for node in stub_tree().body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            out[node.name] = node
    return out


def test_public_names_match():
    stubs = stub_definitions()
    assert set(stubs) - STUB_ONLY == set(_qor_core.__all__)


@pytest.mark.parametrize("name", _qor_core.__all__)
def test_signatures_match(name):
    node = stub_definitions()[name]
    native = getattr(_qor_core, name)
    if isinstance(node, ast.FunctionDef):
        assert stub_params(node) == native_params(native)
        return
    if issubclass(native, BaseException):
        return
    # Protocol methods (__aiter__, __anext__, ...) are stubbed for type
    # checkers; the comparison covers the public members and __init__.
    members = {n.name: n for n in node.body if isinstance(n, ast.FunctionDef)
               and (not n.name.startswith("_") or n.name == "__init__")}
    native_members = {k for k, v in vars(native).items()
                      if not k.startswith("_") or k == "__init__"}
    native_members.discard("__init__") if "__init__" not in members else None
    assert set(members) == native_members
    for member, fn in members.items():
        attr = inspect.getattr_static(native, member)
        if isinstance(attr, property):
            assert any(isinstance(d, ast.Name) and d.id == "property" for d in fn.decorator_list), member
            continue
        if isinstance(attr, staticmethod):
            attr = attr.__func__
        if member == "__init__":
            attr = native.__init__
        assert stub_params(fn) == native_params(attr), member
