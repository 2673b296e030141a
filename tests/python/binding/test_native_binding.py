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


def _ways_in():
    from varno.core import native_binding as binding
    from varno.native_bridge.read import plain

    return {
        "native_module": lambda: binding.native_module().backend_version(),
        "native_module_or_none": lambda: binding.native_module_or_none().backend_version(),
        "native_attribute": lambda: binding.native_attribute("backend_version")(),
        "native": lambda: binding.native("backend_version")(),
        "native_name": lambda: binding.native_name("backend_version")(),
        "lane module": lambda: binding.NativeBinding().module().backend_version(),
        "lane name": lambda: binding.NativeBinding().name("backend_version")(),
        "plain road": lambda: plain.native_road_module().backend_version(),
        "plain road, older name": lambda: plain.native_module().backend_version(),
    }


@pytest.mark.parametrize("way", list(_ways_in()))
def test_every_way_in_follows_one_rule(monkeypatch, way):
    # A stand-in is reached, then an attribute replaced on it, then a module
    # put in its place: no way in keeps what the module no longer holds.
    call = _ways_in()[way]
    first = stand_in(1)
    monkeypatch.setitem(sys.modules, NAME, first)
    assert call() == "1"
    monkeypatch.setattr(first, "backend_version", lambda: "one")
    assert call() == "one"
    monkeypatch.setitem(sys.modules, NAME, stand_in(2))
    assert call() == "2"


def test_the_ways_that_give_none_where_the_module_is_missing(monkeypatch):
    from varno.core import native_binding as binding
    from varno.native_bridge.read import plain

    monkeypatch.setitem(sys.modules, NAME, None)
    assert binding.native_module_or_none() is None
    assert plain.native_road_module() is None
    with pytest.raises(ImportError):
        binding.native_module()
    with pytest.raises(ImportError):
        binding.native_attribute("backend_version")
    monkeypatch.delitem(sys.modules, NAME)
    # Only what is imported already: nothing is imported for the ask.
    monkeypatch.setattr(binding.importlib, "import_module", lambda name: pytest.fail("imported " + name))
    assert binding.loaded_native_module() is None
    # The native road turned off gives none, the module there or not.
    monkeypatch.setitem(sys.modules, NAME, stand_in(1))
    monkeypatch.setattr(plain, "ENABLED", False)
    assert plain.native_road_module() is None
