"""Every public reading door is a name: it pickles by reference (and comes
back as the very door), copies as itself, is taken by a worker of a process
pool (also inside `functools.partial`), and shows its own signature."""

from __future__ import annotations

import copy
import functools
import inspect
import multiprocessing
import pickle
import pydoc
import sys
from concurrent.futures import ProcessPoolExecutor
from pathlib import Path
from typing import Any

import pytest

import varno
import varno.importers
import varno.parse
import varno.parse.async_
import varno.stream
import varno.stream.async_
from varno.data.structure import BaseStructure, Data
from varno.row_doors import Face, Twin

import door_calls

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "edges"))
from originals import ORIGINALS  # noqa: E402

_MODULES = (varno.parse, varno.parse.async_, varno.stream, varno.stream.async_)


def _doors() -> dict[str, Any]:
    doors: dict[str, Any] = {}
    for module in _MODULES:
        for name in module.__all__:
            value = getattr(module, name)
            if callable(value) and not isinstance(value, type):
                doors[module.__name__ + "." + name] = value
    for name in dir(varno.importers):
        if name.startswith(("import_", "stream_")):
            doors["varno.importers." + name] = getattr(varno.importers, name)
    return doors


DOORS = _doors()


def _door_name(label: str) -> str:
    return label.rsplit(".", 1)[1]


def _format(name: str) -> str:
    """The input format a door reads, from its name."""
    for part in ("import_", "stream_"):
        name = name.removeprefix(part)
    for part in ("_async", "_parallel", "_batches", "_targets"):
        name = name.removesuffix(part)
    if name in ("file", "files", "to_dict", "write_jsonl"):
        return "tmx"
    return name


def _coded_document() -> BaseStructure:
    units = {
        "plain": Data(source="Hello", target="Hallo"),
        "coded": Data(source="<b>Bold</b> and <br/> a <i><b>nest</b></i>", target="<b>Fett</b> und <br/>"),
    }
    return BaseStructure("en", "de", units)


def _sheet(fmt: str, workdir: Path) -> str:
    """A sheet with a column per locale, as a read into one document per
    target column wants it."""
    rows = [["id", "en", "de", "fr"], ["plain", "Hello", "Hallo", "Bonjour"], ["coded", "<b>Bold</b> <br/>", "<b>Fett</b> <br/>", ""]]
    path = workdir / ("sheet." + fmt)
    if fmt == "csv":
        path.write_text("".join(",".join(row) + "\n" for row in rows), encoding="utf-8")
        return str(path)
    import openpyxl

    workbook = openpyxl.Workbook()
    for row in rows:
        workbook.active.append(row)
    workbook.save(path)
    return str(path)


def _input(name: str, workdir: Path) -> str:
    fmt = _format(name)
    if name.endswith("_targets") and fmt in ("csv", "xlsx"):
        return _sheet(fmt, workdir)
    if fmt == "varno":
        path = workdir / "input.varno"
        varno.export.varno(_coded_document(), str(path))
        return str(path)
    if fmt == "varno_json":
        path = workdir / "input.json"
        varno.Varno(_coded_document()).output(str(path))
        return str(path)
    kind = {"json_i18n": "json"}.get(fmt, fmt)
    return str(ORIGINALS[kind](workdir))


@pytest.fixture(scope="module")
def pool():
    # A fresh interpreter for each worker: it finds every door by its name.
    with ProcessPoolExecutor(max_workers=2, mp_context=multiprocessing.get_context("spawn")) as executor:
        yield executor


@pytest.mark.parametrize("label", sorted(DOORS))
def test_a_door_pickles_copies_and_runs_in_a_process_pool(label, pool, tmp_path):
    door = DOORS[label]
    name = _door_name(label)
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        assert pickle.loads(pickle.dumps(door, protocol)) is door
    assert copy.copy(door) is door
    assert copy.deepcopy(door) is door
    assert copy.deepcopy({"door": door})["door"] is door
    bound = functools.partial(door_calls.units, door, name)
    assert pickle.loads(pickle.dumps(bound)).args[0] is door
    path = _input(name, tmp_path)
    expected = door_calls.units(door, name, path, str(tmp_path))
    assert expected > 0
    assert list(pool.map(bound, [path], [str(tmp_path)])) == [expected]


@pytest.mark.parametrize("label", sorted(DOORS))
def test_a_door_shows_its_own_name_and_parameters(label):
    door = DOORS[label]
    name = _door_name(label)
    assert door.__name__ == name
    page = pydoc.plain(pydoc.render_doc(door))
    assert name + "(" in page
    if not isinstance(door, (Face, Twin)):
        # A plain function: its signature is the compiler's to give.
        return
    parameters = inspect.signature(door).parameters
    assert not any(p.kind in (p.VAR_POSITIONAL, p.VAR_KEYWORD) for p in parameters.values()), parameters
    for parameter in parameters.values():
        assert parameter.name + ": " in page


@pytest.mark.parametrize("name", varno.parse.async_.__all__)
def test_an_asynchronous_twin_takes_the_parameters_of_its_door_less_progress(name):
    twin = getattr(varno.parse.async_, name)
    if name == "to_dict":
        return
    whole = inspect.signature(getattr(varno.parse, name)).parameters
    assert list(inspect.signature(twin).parameters) == [p for p in whole if p != "progress"]
    assert getattr(varno.stream.async_, name) is twin
