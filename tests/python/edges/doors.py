"""Every public door that opens a path a caller gives, as a table of calls.

A door is called as `door(path, workdir)`: `path` is the input under test,
`workdir` a directory for outputs and for the good companions of doors
that take more than one input. Results are consumed to the end (streams
iterated, coroutines awaited), so a door that opens its input lazily opens
it here too.

Run as a script (`python doors.py PATH WORKDIR [--fifo-after-the-check]`),
it calls every door with PATH on a thread each and prints one JSON object:
per door, the exception's type, errno and filename, "returned" or
"blocked". With `--fifo-after-the-check`, PATH is a FIFO that a look at
its metadata by name (`os.stat`, `os.lstat`) reports as a regular file: as
if a regular file had been checked and a FIFO then renamed into its place.
With `--exchanged-with-a-fifo`, PATH is a regular file that another process
exchanges with a FIFO, over and over, while the doors run.
"""

from __future__ import annotations

import asyncio
import os
import inspect
import json
import sys
import threading
from collections.abc import Callable
from pathlib import Path
from typing import Any

import varno
import varno.exporters
import varno.importers
import varno.parse.async_
import varno.quick_parse.async_
import varno.stream.async_
from varno.data.structure import BaseStructure, Data

Door = Callable[[str, Path], Any]

PO = 'msgid ""\nmsgstr ""\n"Content-Type: text/plain; charset=UTF-8\\n"\n\nmsgid "Hello"\nmsgstr "Hallo"\n'


def consume(value: Any) -> None:
    if inspect.isawaitable(value) or hasattr(value, "__aiter__"):
        asyncio.run(_consume_async(value))
        return
    items = getattr(value, "items", None)
    if items is not None and not callable(items):
        consume(items)
    elif hasattr(value, "__next__"):
        for _ in value:
            pass


async def _consume_async(value: Any) -> None:
    if inspect.isawaitable(value):
        value = await value
    if hasattr(value, "__aiter__"):
        async for _ in value:
            pass
        return
    items = getattr(value, "items", None)
    if items is not None and not callable(items):
        if hasattr(items, "__aiter__"):
            async for _ in items:
                pass
        else:
            for _ in items:
                pass


def _document() -> BaseStructure:
    return BaseStructure("en", "de", {"u1": Data(source="Hello", target="Hallo")})


def _good_po(workdir: Path) -> str:
    path = workdir / "good.po"
    path.write_text(PO, encoding="utf-8")
    return str(path)


def _functions(module: Any) -> dict[str, Any]:
    found = {}
    for name in module.__all__:
        value = getattr(module, name)
        if callable(value) and not isinstance(value, type) and not inspect.ismodule(value):
            found[name] = value
    return found


def _readers() -> dict[str, Door]:
    doors: dict[str, Door] = {}
    modules = [varno.parse, varno.parse.async_, varno.stream, varno.stream.async_]
    for module in modules:
        for name, function in _functions(module).items():
            label = module.__name__ + "." + name
            if name == "files":
                doors[label] = lambda path, workdir, f=function: consume(f([path]))
            elif name == "write_jsonl":
                doors[label] = lambda path, workdir, f=function: consume(f(path, str(workdir / "out.jsonl")))
            elif name == "po_targets":
                doors[label + "(source)"] = lambda path, workdir, f=function: consume(f(path, {"de": _good_po(workdir)}))
                doors[label + "(target)"] = lambda path, workdir, f=function: consume(f(_good_po(workdir), {"de": path}))
            else:
                doors[label] = lambda path, workdir, f=function: consume(f(path))
    for name, function in _functions(varno.importers).items():
        if name.startswith("import_") and name != "import_po_targets":
            doors["varno.importers." + name] = lambda path, workdir, f=function: consume(f(path))
    doors["varno.parse.json_i18n(target_filepath)"] = lambda path, workdir: varno.parse.json_i18n(
        _json_i18n(workdir), "en", "de", target_filepath=path
    )
    doors["varno.Varno.parse"] = lambda path, workdir: varno.Varno.parse(path)
    doors["varno.Varno.to_jsonl"] = lambda path, workdir: consume(
        varno.Varno.to_jsonl(path, str(workdir / "out.jsonl"))
    )
    doors["varno.io.load_varno_json"] = lambda path, workdir: varno.io.load_varno_json(path)
    return doors


def _json_i18n(workdir: Path) -> str:
    path = workdir / "en.json"
    path.write_text('{"u1": "Hello"}', encoding="utf-8")
    return str(path)


def _converters() -> dict[str, Door]:
    doors: dict[str, Door] = {}
    for module in (varno.convert, varno.quick_parse.async_):
        for name, function in _functions(module).items():
            suffix = {"json": ".jsonl", "csv": ".csv", "tmx": ".tmx"}.get(name.rsplit("_", 1)[-1], ".xlf")
            doors[module.__name__ + "." + name] = lambda path, workdir, f=function, s=suffix: consume(
                f(path, str(workdir / ("converted" + s)))
            )
    from_json = varno.exporters.from_json
    for name in ("tmx", "xliff", "xliff_async"):
        doors["varno.exporters.from_json." + name] = lambda path, workdir, n=name: consume(
            getattr(from_json, n)(path, str(workdir / "from-json.out"))
        )
    return doors


REGEN_FORMATS = ("csv", "xlsx", "xliff", "tmx", "po", "json", "json_i18n", "html", "idml", "docx", "pptx")
SOURCE_EXPORTS = ("html", "idml", "docx", "pptx")


def _regenerations() -> dict[str, Door]:
    doors: dict[str, Door] = {}
    for fmt in REGEN_FORMATS:
        output = "regen." + fmt
        for name in (fmt, fmt + "_async"):
            doors["varno.export.regen." + name] = lambda path, workdir, n=name, o=output: consume(
                getattr(varno.export.regen, n)(_document(), path, str(workdir / o))
            )
        doors["document.regen." + fmt] = lambda path, workdir, n=fmt, o=output: consume(
            getattr(_document().regen, n)(path, str(workdir / o))
        )
        if fmt != "json":
            for name in ("regen_" + fmt, "regen_" + fmt + "_async"):
                doors["varno.exporters." + name] = lambda path, workdir, n=name, o=output: consume(
                    getattr(varno.exporters, n)(_document(), path, str(workdir / o))
                )
    for fmt in SOURCE_EXPORTS:
        output = "export." + fmt
        doors["varno.export." + fmt + "(source)"] = lambda path, workdir, n=fmt, o=output: consume(
            getattr(varno.export, n)(_document(), str(workdir / o), path)
        )
        doors["varno.export.async_." + fmt + "(source)"] = lambda path, workdir, n=fmt, o=output: consume(
            getattr(varno.export.async_, n)(_document(), str(workdir / o), path)
        )
        doors["document.export." + fmt + "(source)"] = lambda path, workdir, n=fmt, o=output: consume(
            getattr(_document().export, n)(str(workdir / o), path)
        )
    return doors


def all_doors() -> dict[str, Door]:
    return {**_readers(), **_converters(), **_regenerations()}


def _outcome(door: Door, path: str, workdir: Path, timeout: float) -> Any:
    result: dict[str, Any] = {}

    def call() -> None:
        try:
            door(path, workdir)
            result["outcome"] = "returned"
        except BaseException as error:  # noqa: BLE001 - reported to the test
            result["outcome"] = [type(error).__name__, getattr(error, "errno", None), getattr(error, "filename", None),
                                 isinstance(error, OSError), str(error)[:200]]

    worker = threading.Thread(target=call, daemon=True)
    worker.start()
    worker.join(timeout)
    return result.get("outcome", "blocked")


def _swapped_after_the_check(path: str, regular: str) -> None:
    """Make every look at `path` by name see the regular file `regular`."""
    real_stat, real_lstat = os.stat, os.lstat

    def named(value: Any) -> bool:
        return isinstance(value, (str, bytes, os.PathLike)) and os.fsdecode(os.fspath(value)) == path

    def stat(value: Any, *arguments: Any, **keywords: Any) -> Any:
        return real_stat(regular if named(value) else value, *arguments, **keywords)

    def lstat(value: Any, *arguments: Any, **keywords: Any) -> Any:
        return real_lstat(regular if named(value) else value, *arguments, **keywords)

    os.stat = stat
    os.lstat = lstat


# Exchanges two names (renameat2 with RENAME_EXCHANGE) until it is killed.
_EXCHANGER = """
import ctypes, os, sys
libc = ctypes.CDLL(None, use_errno=True)
first, second = os.fsencode(sys.argv[1]), os.fsencode(sys.argv[2])
while True:
    if libc.renameat2(-100, first, -100, second, 2) != 0:
        raise OSError(ctypes.get_errno(), "renameat2")
"""


def _exchanged_with_a_fifo(path: str) -> Any:
    """Start a process that keeps exchanging `path` with a FIFO beside it."""
    import subprocess

    fifo = path + ".fifo"
    os.mkfifo(fifo)
    return subprocess.Popen([sys.executable, "-c", _EXCHANGER, path, fifo])


def main() -> None:
    path, workdir = sys.argv[1], Path(sys.argv[2])
    if "--fifo-after-the-check" in sys.argv[3:]:
        regular = workdir / "checked.po"
        regular.write_text(PO, encoding="utf-8")
        _swapped_after_the_check(path, str(regular))
    exchanger = _exchanged_with_a_fifo(path) if "--exchanged-with-a-fifo" in sys.argv[3:] else None
    outcomes = {}
    for name, door in all_doors().items():
        directory = workdir / str(len(outcomes))
        directory.mkdir()
        outcomes[name] = _outcome(door, path, directory, 10.0)
    if exchanger is not None:
        exchanger.kill()
        exchanger.wait()
    print(json.dumps(outcomes))
    sys.stdout.flush()
    # A door that blocked still holds its thread; leave without waiting for it.
    os._exit(0)


if __name__ == "__main__":
    main()
