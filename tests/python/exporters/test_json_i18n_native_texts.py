"""JSON i18n files whose texts the native text reader makes ready, against
the same export with every unit left to the export projection: documents
read by the readers (XLIFF, TMX, PO, JSON i18n, CSV, and the real files of
other tools beside the repository), each road reading the file itself so
that it meets the reader's compact tag records, or both given a deep copy
(built tag records), as read, edited (some edits leave out a code, which
warns), with the words of every translation upper-cased around its tokens
and after every field was read, and in-memory units with codes and
placeholders beside plain ones, in both placeholder modes, nested and flat,
one file and a directory of locales. Bytes and warnings must be the same."""

from __future__ import annotations

import contextlib
import copy
import json
import logging
from collections.abc import Callable
from pathlib import Path
from typing import Any

import pytest

import varno
from varno.data.structure import BaseStructure, CodePart, Data, Tags, TargetData, TextPart, TranslationStatus
from varno.data.tag_types import TieData, TieType
from varno.exporters.json_i18n import export_json_i18n

from importers.native_road_fixtures import PO_FILE, edit_document, python_road, write_read_files

T = TranslationStatus

CSV_FILE = 'id,en,de,fr\r\na.b,"One {n}, two","Eins {n}, zwei",Un {n}\r\na.c,"say ""hi""",,\r\n'

REAL_FILES = Path(__file__).resolve().parents[3].parent / "shared" / "data" / "real-files" / "interchange"
REAL_SUFFIXES = (".xlf", ".xliff", ".sdlxliff", ".tmx")
REAL = sorted(path for path in REAL_FILES.rglob("*") if path.suffix in REAL_SUFFIXES) if REAL_FILES.is_dir() else []


def _python_road() -> contextlib.AbstractContextManager[None]:
    """The native text reader taking no unit."""
    return python_road("json_i18n_texts", [])


def _export(make: Callable[[], Any], path: Path, per_unit: bool, caplog: Any, **options: Any) -> tuple[Any, list[str]]:
    document = make()
    caplog.clear()
    with _python_road() if per_unit else contextlib.nullcontext():
        try:
            export_json_i18n(document, path, **options)
        except ValueError as error:
            return ("refused", str(error)), [r.getMessage() for r in caplog.records]
    if not path.is_dir():
        return [("", path.read_bytes())], [r.getMessage() for r in caplog.records]
    return [(f.name, f.read_bytes()) for f in sorted(path.iterdir())], [r.getMessage() for r in caplog.records]


def _both_ways(tmp_path: Path, make: Callable[[], Any], caplog: Any, **options: Any) -> None:
    """Each road given a document of its own by `make`."""
    native = _export(make, tmp_path / "native", False, caplog, **options)
    python = _export(make, tmp_path / "python", True, caplog, **options)
    assert native == python


def _read_files(tmp_path: Path) -> list[tuple[str, Path]]:
    return write_read_files(tmp_path, PO_FILE, CSV_FILE)


def _read_every_field(data: Data) -> None:
    repr((data.targets, data.extensions, data.status, data.tags))
    for target in data.targets.values():
        repr(target.tags)


def _edit(document: Any, edit: str) -> None:
    edit_document(document, edit, _read_every_field)


def _reader(path: Path, edit: str, copied: bool) -> tuple[Any, Callable[[], Any]] | None:
    """The file's document and a maker of it as edited, each call reading it
    anew (or deep-copying the one read); None for a file its reader refuses."""
    try:
        read = varno.parse.file(str(path))
    except Exception:  # a fixture meant to be refused by its reader
        return None

    def make() -> Any:
        document = copy.deepcopy(read) if copied else varno.parse.file(str(path))
        _edit(document, edit)
        return document

    return read, make


def _compare_files(tmp_path: Path, caplog: Any, files: list[tuple[str, Path]], edit: str, copied: bool,
                   **options: Any) -> int:
    compared = 0
    for name, path in files:
        found = _reader(path, edit, copied)
        if found is None:
            continue
        document, make = found
        out = tmp_path / name.replace("/", "_")
        out.mkdir()
        if not options["nested"] and not document.target_locale and len(document.target_locales) < 2:
            continue  # a flat single file is written straight from the units
        _both_ways(out, make, caplog, **options)
        compared += 1
    return compared


@pytest.mark.parametrize("resolve", [True, False])
@pytest.mark.parametrize("edit", ["as read", "edited", "upper-cased", "every field read"])
@pytest.mark.parametrize("nested", [True, False])
@pytest.mark.parametrize("copied", [False, True], ids=["compact records", "deep copy"])
def test_documents_read_from_files(tmp_path, caplog, edit, resolve, nested, copied):
    files = _read_files(tmp_path)
    assert _compare_files(tmp_path, caplog, files, edit, copied, nested=nested, resolve_placeholders=resolve) >= 3


@pytest.mark.skipif(not REAL, reason=f"no real files at {REAL_FILES}")
@pytest.mark.parametrize("resolve", [True, False])
@pytest.mark.parametrize("edit", ["as read", "upper-cased"])
def test_real_interchange_files(tmp_path, caplog, edit, resolve):
    files = [(str(path.relative_to(REAL_FILES)), path) for path in REAL]
    assert _compare_files(tmp_path, caplog, files, edit, False, nested=True, resolve_placeholders=resolve) > 0


def _units() -> dict[str, Data]:
    ph = TieData(id="1", type=TieType.PLACEHOLDER_STANDALONE, attributes={}, original_text="%s")
    bold = TieData(id="2", type=TieType.B_OPEN, attributes={}, original_text="<b>")
    end = TieData(id="2", type=TieType.B_CLOSE, attributes={}, original_text="</b>")
    coded = Tags(source_tag_map={"1": ph, "2o": bold, "2c": end},
                 source_parts=[TextPart(value="Hello "), CodePart(ref="2o"), CodePart(ref="1"), CodePart(ref="2c")])
    return {
        "menu.plain": Data(source="Hello", target="Hallo", status=T.TRANSLATED),
        "menu.empty": Data(source="Empty", target=""),
        "menu.unicode": Data(source="日本語 & \"q\" \\ ß\n", target="Größe"),
        "menu.locales": Data(source="Menu", targets={"DE": TargetData(text="Menü"), "fr": TargetData(text="")}),
        "tagged.one": Data(source="Hello %s", tags=Tags(source_tag_map={"1": ph},
                                                      source_parts=[TextPart(value="Hello "), CodePart(ref="1")])),
        "tagged.pair": Data(source="Hello <b>%s</b>", target="Hallo", tags=coded),
        "surrogate": Data(source="bad \ud800 text", target="schlecht \udfff"),
        "only": Data(source="only", targets={"de": TargetData(text="nur")}),
    }


@pytest.mark.parametrize("resolve", [True, False])
@pytest.mark.parametrize("nested", [True, False])
@pytest.mark.parametrize(
    "locales,target",
    [((), None), (("de",), "de"), (("de", "fr"), None), (("de", "fr"), "fr")],
    ids=["no targets", "one target", "two targets", "declared target"],
)
def test_in_memory_units(tmp_path, caplog, locales, target, resolve, nested):
    document = BaseStructure("en", target, _units(), locales)
    _both_ways(tmp_path, lambda: copy.deepcopy(document), caplog, nested=nested, resolve_placeholders=resolve)


@pytest.mark.parametrize("bad", ["clash", "path", "type"])
def test_a_refused_unit_is_refused_as_before(tmp_path, caplog, bad):
    units: dict[str, Any] = {f"u.{i}": Data(source=f"unit {i}", target=f"Ziel {i}") for i in range(700)}
    if bad == "clash":
        units["u.600.x"] = Data(source="clash")
    elif bad == "path":
        units["u.601"] = Data(source="deep", extensions={"json_path": json.dumps(["a"] * 300)})
    document = BaseStructure("en", "de", units, ("de",))
    if bad == "type":
        document.data["u.650"] = "not a unit"  # type: ignore[assignment]
        with pytest.raises(TypeError) as native_error:
            export_json_i18n(document, tmp_path / "a.json")
        with _python_road():
            with pytest.raises(TypeError) as python_error:
                export_json_i18n(document, tmp_path / "b.json")
        assert str(native_error.value) == str(python_error.value)
        return
    native = _export(lambda: copy.deepcopy(document), tmp_path / "native.json", False, caplog)
    python = _export(lambda: copy.deepcopy(document), tmp_path / "python.json", True, caplog)
    assert native == python and native[0][0] == "refused"
