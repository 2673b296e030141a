"""Every writer of the package as a table: each writes, into a given target,
a file whose one unit (source "Hello") carries a given translation.

`WRITERS` maps a writer's name to `write(workdir, target, translation)`,
which returns the id of the unit it wrote. `read_back(name, target, unit_id)`
gives the text the written file holds for that unit, read by the package's
own reader. `FILE_WRITERS` are the writers that take no document (format
conversions and the JSON Lines stream): their output's mode is tested, and
their input is a file the package reads.
"""

from __future__ import annotations

import os
from collections.abc import Callable
from pathlib import Path
from typing import Any

import varno
from varno.data.structure import BaseStructure, Data, StreamingStructure

from originals import ORIGINALS, REGEN_OF, TMX, document_of, hello_unit, set_translation, translation

Write = Callable[[Path, Path, str], str]

# Formats whose written file holds the translation as its only text: read
# back, the translation is the unit's source.
MONOLINGUAL = {"json", "json_i18n", "html", "idml", "docx", "pptx"}


def _document(text: str) -> BaseStructure:
    return BaseStructure("en", "de", {"u1": Data(source="Hello", target=text)})


def _streamed(text: str) -> StreamingStructure:
    return StreamingStructure(source_locale="en", target_locale="de", items=iter([("u1", Data(source="Hello", target=text))]))


def _export(fmt: str, road: str) -> Write:
    def write(workdir: Path, target: Path, text: str) -> str:
        if road == "varno.export":
            getattr(varno.export, fmt)(_document(text), str(target))
        elif road == "document.export":
            getattr(_document(text).export, fmt)(str(target))
        else:
            getattr(_streamed(text).export, fmt)(str(target))
        return "u1"

    return write


def _from_original(kind: str, call: Callable[[Any, Path, Path], None]) -> Write:
    def write(workdir: Path, target: Path, text: str) -> str:
        original = ORIGINALS[kind](workdir)
        document = document_of(original)
        unit_id = hello_unit(document)
        set_translation(document, unit_id, text)
        call(document, original, target)
        return unit_id

    return write


def _regen(kind: str) -> Write:
    name = REGEN_OF.get(kind, kind)
    return _from_original(kind, lambda document, original, target: getattr(document.regen, name)(str(original), str(target)))


def _source_export(kind: str, backend: str | None = None) -> Write:
    def call(document: Any, original: Path, target: Path) -> None:
        previous = os.environ.get("VARNO_OFFICE_BACKEND")
        if backend is not None:
            os.environ["VARNO_OFFICE_BACKEND"] = backend
        try:
            getattr(varno.export, kind)(document, str(target), str(original))
        finally:
            if backend is not None:
                if previous is None:
                    del os.environ["VARNO_OFFICE_BACKEND"]
                else:
                    os.environ["VARNO_OFFICE_BACKEND"] = previous

    return _from_original(kind, call)


def _po_document(fmt: str) -> Write:
    """A document read from PO by the native reader, written as XLIFF or TMX
    (the native writers take such documents whole)."""
    return _from_original("po", lambda document, original, target: getattr(document.export, fmt)(str(target)))


def _facade(workdir: Path, target: Path, text: str) -> str:
    varno.Varno(_document(text)).output(str(target))
    return "u1"


WRITERS: dict[str, Write] = {}
for _fmt in ("po", "xliff", "tmx", "csv", "xlsx", "json", "json_i18n", "varno", "html"):
    WRITERS["varno.export." + _fmt] = _export(_fmt, "varno.export")
for _fmt in ("xliff", "tmx"):
    WRITERS["document.export." + _fmt] = _export(_fmt, "document.export")
    WRITERS["streamed.export." + _fmt] = _export(_fmt, "streamed")
    WRITERS["po-document.export." + _fmt] = _po_document(_fmt)
for _kind in ("html", "idml", "docx", "pptx"):
    WRITERS["varno.export." + _kind + "(source)"] = _source_export(_kind)
for _kind in ("docx", "pptx"):
    WRITERS["varno.export." + _kind + "(source, in process)"] = _source_export(_kind, "python")
for _kind in ORIGINALS:
    WRITERS["regen." + _kind] = _regen(_kind)
WRITERS["Varno.output(json)"] = _facade

SUFFIXES = {"xliff": ".xlf", "xliff2": ".xlf", "json_i18n": ".json", "Varno.output(json)": ".json"}


def target_name(writer: str) -> str:
    """A file name with the suffix the writer's format has."""
    for key, suffix in SUFFIXES.items():
        if writer.endswith(key):
            return "target" + suffix
    stem = writer.split("(")[0].rsplit(".", 1)[-1]
    return "target" + SUFFIXES.get(stem, "." + stem)


def written_format(writer: str) -> str:
    stem = writer.split("(")[0].rsplit(".", 1)[-1]
    return {"xliff2": "xliff", "output": "json"}.get(stem, stem)


def read_back(writer: str, target: Path, unit_id: str) -> str | None:
    fmt = written_format(writer)
    if writer == "Varno.output(json)":
        document = varno.parse.varno_json(str(target))
    elif fmt == "json" and writer.startswith("regen."):
        document = varno.parse.json_i18n(str(target))
    else:
        document = varno.parse.file(str(target))
    if unit_id not in document.data:
        # Writers of monolingual files number units their own way.
        unit_id = next(iter(document.data))
    if writer != "Varno.output(json)" and fmt in MONOLINGUAL:
        return document.data[unit_id].source
    return translation(document, unit_id)


def _tmx_input(workdir: Path) -> str:
    path = workdir / "input.tmx"
    path.write_text(TMX, encoding="utf-8")
    return str(path)


def _csv_input(workdir: Path) -> str:
    return str(ORIGINALS["csv"](workdir))


def _xlsx_input(workdir: Path) -> str:
    return str(ORIGINALS["xlsx"](workdir))


def _json_document_input(workdir: Path) -> str:
    path = workdir / "input.json"
    varno.Varno(_document("Hallo")).output(str(path))
    return str(path)


def _po_input(workdir: Path) -> str:
    return str(ORIGINALS["po"](workdir))


FileWrite = Callable[[Path, Path], None]


def _convert(name: str, make_input: Callable[[Path], str]) -> FileWrite:
    return lambda workdir, target: getattr(varno.convert, name)(make_input(workdir), str(target))


FILE_WRITERS: dict[str, tuple[FileWrite, str]] = {
    "convert.tmx_to_csv": (_convert("tmx_to_csv", _tmx_input), "target.csv"),
    "convert.tmx_to_tmx": (_convert("tmx_to_tmx", _tmx_input), "target.tmx"),
    "convert.tmx_to_xliff": (_convert("tmx_to_xliff", _tmx_input), "target.xlf"),
    "convert.tmx_to_json": (_convert("tmx_to_json", _tmx_input), "target.jsonl"),
    "convert.csv_to_xliff": (_convert("csv_to_xliff", _csv_input), "target.xlf"),
    "convert.xlsx_to_xliff": (_convert("xlsx_to_xliff", _xlsx_input), "target.xlf"),
    "convert.xliff_from_json": (_convert("xliff_from_json", _json_document_input), "target.xlf"),
    "convert.tmx_from_json": (_convert("tmx_from_json", _json_document_input), "target.tmx"),
    "stream.write_jsonl": (lambda workdir, target: varno.stream.write_jsonl(_po_input(workdir), str(target)), "target.jsonl"),
}
