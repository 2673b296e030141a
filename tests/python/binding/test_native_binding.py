"""Each side of the bridge binds the native module at its first use and keeps
it while it stays the module of its name: a failed import reaches the caller
and is tried again by the next call, and a module put in its place is the
one the next call reaches."""

import sys
import types

import pytest

from varno.parsers.interchange import convert_native_path, native_backend_version

NAME = "varno._interchange_native"


def stand_in(answer):
    module = types.ModuleType(NAME)
    module.backend_version = lambda: str(answer)
    module.convert_interchange = lambda *args: answer
    return module


SIDES = [
    pytest.param(lambda target: native_backend_version(), str, id="read"),
    pytest.param(lambda target: convert_native_path("in.tmx", target, "tmx", "xliff"), int, id="write"),
]


@pytest.mark.parametrize("call, kind", SIDES)
def test_a_failed_import_reaches_the_caller_and_the_next_call_imports_again(monkeypatch, tmp_path, call, kind):
    monkeypatch.setitem(sys.modules, NAME, None)
    for _ in range(2):
        with pytest.raises(ImportError):
            call(tmp_path / "out.xlf")
    monkeypatch.setitem(sys.modules, NAME, stand_in(3))
    assert call(tmp_path / "out.xlf") == kind(3)


@pytest.mark.parametrize("call, kind", SIDES)
def test_a_module_put_in_the_place_of_the_bound_one_is_reached(monkeypatch, tmp_path, call, kind):
    monkeypatch.setitem(sys.modules, NAME, stand_in(1))
    assert call(tmp_path / "a.xlf") == kind(1)
    monkeypatch.setitem(sys.modules, NAME, stand_in(2))
    assert call(tmp_path / "b.xlf") == kind(2)
    # A name missing from the module now bound is an import error naming it.
    monkeypatch.setitem(sys.modules, NAME, types.ModuleType(NAME))
    with pytest.raises(ImportError, match="cannot import name"):
        call(tmp_path / "c.xlf")
