"""Every asynchronous export, regeneration and conversion, cancelled at
several moments: before it starts, while it writes, at its commit (the sync
of the written file is held until the cancellation has arrived) and once
the target has been replaced. The caller is told "cancelled" and finds the old target,
or is told nothing and finds the new one: never "cancelled" with the target
replaced, nor success with the old file. Nothing is left beside the target.
"""

from __future__ import annotations

import asyncio
import os
import threading
from collections.abc import Awaitable, Callable
from pathlib import Path
from typing import Any

import pytest

import varno
import varno.exporters
import varno.quick_parse.async_
from varno.data.structure import BaseStructure, Data

from originals import ORIGINALS, REGEN_OF, TMX, document_of, hello_unit, set_translation
from writers import target_name

OLD = b"OLD"

Start = Callable[[Path, Path], Awaitable[Any]]


def _document() -> BaseStructure:
    units = {"u1": Data(source="Hello", target="Hallo")}
    units.update({f"u{n}": Data(source=f"Line {n}", target=f"Zeile {n}") for n in range(2, 400)})
    return BaseStructure("en", "de", units)


def _export(function: Callable[..., Awaitable[Any]]) -> Start:
    return lambda workdir, target: function(_document(), str(target))


def _from_original(kind: str, call: Callable[[Any, Path, Path], Awaitable[Any]]) -> Start:
    def start(workdir: Path, target: Path) -> Awaitable[Any]:
        original = ORIGINALS[kind](workdir)
        document = document_of(original)
        set_translation(document, hello_unit(document), "Guten Tag")
        return call(document, original, target)

    return start


def _regen(kind: str, function: Callable[..., Awaitable[Any]]) -> Start:
    return _from_original(kind, lambda document, original, target: function(document, str(original), str(target)))


def _source_export(kind: str, function: Callable[..., Awaitable[Any]]) -> Start:
    return _from_original(kind, lambda document, original, target: function(document, str(target), str(original)))


def _tmx_input(workdir: Path) -> str:
    path = workdir / "input.tmx"
    path.write_text(TMX, encoding="utf-8")
    return str(path)


def _json_document_input(workdir: Path) -> str:
    path = workdir / "input.json"
    varno.Varno(_document()).output(str(path))
    return str(path)


INPUTS: dict[str, Callable[[Path], str]] = {
    "tmx": _tmx_input,
    "csv": lambda workdir: str(ORIGINALS["csv"](workdir)),
    "xlsx": lambda workdir: str(ORIGINALS["xlsx"](workdir)),
    "json": _json_document_input,
}


def _convert(name: str) -> Start:
    function = getattr(varno.quick_parse.async_, name)
    source = name.split("_")[0] if "_to_" in name else "json"
    return lambda workdir, target: function(INPUTS[source](workdir), str(target))


DOORS: dict[str, tuple[Start, str]] = {}
for _fmt in ("po", "xliff", "tmx", "csv", "xlsx", "json", "json_i18n", "varno", "html"):
    DOORS["export.async_." + _fmt] = (_export(getattr(varno.export.async_, _fmt)), target_name("x." + _fmt))
for _name in varno.exporters.__all__:
    _function = getattr(varno.exporters, _name)
    if _name.startswith("export_") and _name.endswith("_async") and "from_json" not in _name and "targets" not in _name:
        _fmt = _name[len("export_"):-len("_async")]
        if _fmt in ("docx", "pptx", "idml"):
            DOORS["exporters." + _name + "(source)"] = (_source_export(_fmt, _function), target_name("x." + _fmt))
        else:
            DOORS["exporters." + _name] = (_export(_function), target_name("x." + _fmt))
for _kind in ("html", "idml", "docx", "pptx"):
    DOORS["export.async_." + _kind + "(source)"] = (
        _source_export(_kind, getattr(varno.export.async_, _kind)), target_name("x." + _kind)
    )
for _kind in ORIGINALS:
    _name = REGEN_OF.get(_kind, _kind)
    DOORS["export.regen." + _kind + "_async"] = (
        _regen(_kind, getattr(varno.export.regen, _name + "_async")), target_name("regen." + _kind)
    )
    if _kind != "json":
        DOORS["exporters.regen_" + _kind + "_async"] = (
            _regen(_kind, getattr(varno.exporters, "regen_" + _name + "_async")), target_name("regen." + _kind)
        )
for _name in varno.quick_parse.async_.__all__:
    DOORS["quick_parse.async_." + _name] = (_convert(_name), target_name("x." + _name.rsplit("_", 1)[-1]))
DOORS["exporters.export_xliff_from_json_async"] = (
    lambda workdir, target: varno.exporters.export_xliff_from_json_async(_json_document_input(workdir), str(target)),
    "target.xlf",
)
DOORS["exporters.export_xliff_targets_async"] = (
    lambda workdir, target: varno.exporters.export_xliff_targets_async({"de": _document()}, str(target)),
    "target.xlf",
)
for _kind in ("docx", "pptx"):
    # The Office packages also on the in-process road.
    for _label, (_start, _target) in list(DOORS.items()):
        if _kind in _label and "source" in _label or _label.endswith("regen." + _kind + "_async"):
            DOORS[_label + "[in process]"] = (_start, _target)


class CommitGate:
    """`os.fsync` held at its first call on a worker thread, the sync of the
    written file before it is renamed, until the test lets it go. (A sync
    on the event loop's own thread, as the JSON Lines writer's commit is,
    cannot wait for the test that runs on that thread.)"""

    def __init__(self, real: Callable[[int], None]) -> None:
        self.real = real
        self.loop_thread = threading.get_ident()
        self.reached = threading.Event()
        self.release = threading.Event()

    def __call__(self, descriptor: int) -> None:
        if threading.get_ident() != self.loop_thread and not self.reached.is_set():
            self.reached.set()
            self.release.wait(30)
        self.real(descriptor)


async def _cancelled(start: Awaitable[Any], target: Path, moment: str, gate: CommitGate | None) -> str:
    task = asyncio.ensure_future(start)
    if moment == "before it starts":
        pass
    elif moment == "at the commit":
        assert gate is not None
        while not gate.reached.is_set() and not task.done():
            await asyncio.sleep(0.002)
    elif moment == "once the target is replaced":
        while target.read_bytes() == OLD and not task.done():
            await asyncio.sleep(0)
    else:
        await asyncio.sleep(float(moment.split()[1]))
    task.cancel()
    if gate is not None:
        # The cancellation reaches the runner at the loop's next steps.
        for _ in range(3):
            await asyncio.sleep(0)
        await asyncio.sleep(0.005)
        gate.release.set()
    try:
        await task
    except asyncio.CancelledError:
        return "cancelled"
    return "succeeded"


def _leftovers(workdir: Path, target: Path) -> list[str]:
    return sorted(name for name in os.listdir(workdir) if name != target.name and not name.startswith(("original", "input")))


MOMENTS = ("before it starts", "after 0.001", "after 0.02", "at the commit", "once the target is replaced")


@pytest.mark.parametrize("moment", MOMENTS)
@pytest.mark.parametrize("door", sorted(DOORS))
def test_a_cancelled_write_keeps_the_old_target_or_reports_success(tmp_path, monkeypatch, door, moment):
    if door.endswith("[in process]"):
        monkeypatch.setenv("VARNO_OFFICE_BACKEND", "python")
    start, name = DOORS[door]
    target = tmp_path / name
    target.write_bytes(OLD)
    # The inputs are made before the gate is put in place.
    call = start(tmp_path, target)
    gate = None
    if moment == "at the commit":
        gate = CommitGate(os.fsync)
        monkeypatch.setattr(os, "fsync", gate)
    outcome = asyncio.run(_cancelled(call, target, moment, gate))
    content = target.read_bytes()
    replaced = content != OLD
    assert (outcome, replaced) in (("cancelled", False), ("succeeded", True)), (outcome, content[:200])
    if replaced:
        assert content, "an empty target"
    assert _leftovers(tmp_path, target) == []
