"""JSON i18n files whose member tree the native side builds and writes,
against the same export with the tree held in Python (its texts made ready
by the native text reader) and with every unit left to the export
projection: documents
read by the readers (XLIFF, TMX, PO, JSON i18n, CSV, and the real files of
other tools beside the repository), each road reading the file itself so
that it meets the reader's compact tag records, or both given a deep copy
(built tag records), as read, edited (some edits leave out a code, which
warns), with the words of every translation upper-cased around its tokens
and after every field was read, and in-memory units with codes and
placeholders beside plain ones, in both placeholder modes, nested and flat,
one file and a directory of locales, and the units that meet the edges of
the tree and of the escaping. Bytes, warnings and refusals must be the same."""

from __future__ import annotations

import contextlib
import copy
import importlib
import json
import logging
import sys
import types
from collections.abc import Callable
from pathlib import Path
from typing import Any

import pytest

import varno
from varno.data.structure import (
    BaseStructure,
    CodePart,
    Data,
    StreamingStructure,
    Tags,
    TargetData,
    TextPart,
    TranslationStatus,
)
from varno.data.tag_types import TieData, TieType
from varno.exporters.json_i18n import export_json_i18n

from importers.native_road_fixtures import (
    NATIVE, PO_FILE, TOKEN_EDITS, TOKEN_PO_FILE, NativeTakingNoUnit, edit_document, token_edited, write_read_files,
)
from shared_data import REAL_FILES as SHARED_REAL_FILES, files_under, new_makers, real_files

T = TranslationStatus

CSV_FILE = 'id,en,de,fr\r\na.b,"One {n}, two","Eins {n}, zwei",Un {n}\r\na.c,"say ""hi""",,\r\n'

REAL_FOLDERS = (real_files("interchange"), new_makers("interchange"))
REAL_SUFFIXES = (".xlf", ".xliff", ".sdlxliff", ".tmx")
REAL = files_under(REAL_FOLDERS, "**/*", REAL_SUFFIXES)


class _WithoutNativeTree(types.ModuleType):
    """The native module without its member tree: the tree is held in Python."""

    def __init__(self, real: Any) -> None:
        super().__init__(NATIVE)
        self._real = real

    def __getattr__(self, name: str) -> Any:
        if name == "JsonI18nTree":
            raise AttributeError(name)
        return getattr(self._real, name)


# The native tree; the tree in Python with native texts; every unit left to
# the projection, one by one.
ROADS = ("native tree", "native texts", "per unit")


@contextlib.contextmanager
def _road(road: str) -> Any:
    if road == "native tree":
        yield
        return
    without = _WithoutNativeTree(importlib.import_module(NATIVE))
    module = without if road == "native texts" else NativeTakingNoUnit(without, "json_i18n_texts", [])
    with pytest.MonkeyPatch.context() as patch:
        patch.setitem(sys.modules, NATIVE, module)
        yield


def _export(make: Callable[[], Any], path: Path, road: str, caplog: Any, **options: Any) -> tuple[Any, list[str]]:
    document = make()
    caplog.clear()
    with _road(road):
        try:
            export_json_i18n(document, path, **options)
        except (ValueError, TypeError) as error:
            return ("refused", type(error).__name__, str(error)), [r.getMessage() for r in caplog.records]
    if not path.is_dir():
        return [("", path.read_bytes())], [r.getMessage() for r in caplog.records]
    return [(f.name, f.read_bytes()) for f in sorted(path.iterdir())], [r.getMessage() for r in caplog.records]


def _every_road(tmp_path: Path, make: Callable[[], Any], caplog: Any, **options: Any) -> Any:
    """Each road given a document of its own by `make`; what the first gave."""
    results = [_export(make, tmp_path / road.replace(" ", "-"), road, caplog, **options) for road in ROADS]
    assert results[1] == results[0]
    assert results[2] == results[0]
    return results[0]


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
        _every_road(out, make, caplog, **options)
        compared += 1
    return compared


@pytest.mark.parametrize("resolve", [True, False])
@pytest.mark.parametrize("edit", ["as read", "edited", "upper-cased", "every field read"])
@pytest.mark.parametrize("nested", [True, False])
@pytest.mark.parametrize("copied", [False, True], ids=["compact records", "deep copy"])
def test_documents_read_from_files(tmp_path, caplog, edit, resolve, nested, copied):
    files = _read_files(tmp_path)
    assert _compare_files(tmp_path, caplog, files, edit, copied, nested=nested, resolve_placeholders=resolve) >= 3


@pytest.mark.parametrize("resolve", [True, False])
@pytest.mark.parametrize("edit", list(TOKEN_EDITS))
def test_translations_edited_around_their_tokens(tmp_path, caplog, edit, resolve):
    path = tmp_path / "tokens.po"
    path.write_text(TOKEN_PO_FILE, encoding="utf-8")
    _every_road(tmp_path, token_edited(path, edit), caplog, resolve_placeholders=resolve)


# JSON i18n files whose names the unit ids spell (the path is then read
# from the id) beside names they cannot (a dotted name, names that need
# escapes), and one whose repeated key clashes with itself.
NAMES_FILES = {
    "names": '{"app": {"title": "Title", "menu": {"open": "Open %s"}, "a.b": "dotted"},\n'
             ' "ünï": {"cödé": "x", "q\\"\\\\": "escaped", "": "empty"}, "top": "{n} items"}',
    "repeated key": '{"app": {"menu": {"open": "Open %s", "open": "Again"}}}',
}


@pytest.mark.parametrize("resolve", [True, False])
@pytest.mark.parametrize("nested", [True, False])
@pytest.mark.parametrize("edit", ["as read", "every field read"])
@pytest.mark.parametrize("name", list(NAMES_FILES))
def test_paths_of_a_read_json_file(tmp_path, caplog, name, edit, resolve, nested):
    path = tmp_path / "names.json"
    path.write_text(NAMES_FILES[name], encoding="utf-8")

    def make() -> Any:
        document = varno.parse.file(str(path))
        _edit(document, edit)
        return document

    result = _every_road(tmp_path, make, caplog, nested=nested, resolve_placeholders=resolve)
    assert (result[0][0] == "refused") == (name == "repeated key" and nested)


@pytest.mark.skipif(not REAL, reason=f"no real files at {REAL_FOLDERS[0]}")
@pytest.mark.parametrize("resolve", [True, False])
@pytest.mark.parametrize("edit", ["as read", "upper-cased"])
def test_real_interchange_files(tmp_path, caplog, edit, resolve):
    files = [(str(path.relative_to(SHARED_REAL_FILES.parent)), path) for path in REAL]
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
    _every_road(tmp_path, lambda: copy.deepcopy(document), caplog, nested=nested, resolve_placeholders=resolve)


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
    result = _every_road(tmp_path, lambda: copy.deepcopy(document), caplog)
    assert result[0][0] == "refused"


def _path(*names: str) -> dict[str, str]:
    return {"json_path": json.dumps(names)}


LONG = "ü" * 70000 + "\ud800" + "x" * 70000
# Units meeting the edges of the tree and of the escaping, each case a small
# document of (id, source, target, extensions).
EDGE_CASES: dict[str, list[tuple[str, str, str, dict[str, Any]]]] = {
    "nothing": [],
    "value then object": [("a", "A", "", {}), ("a.b", "B", "", {})],
    "object then value": [("a.b", "B", "", {}), ("a", "A", "", {})],
    "same path": [("b", "1", "", {}), ("b2", "2", "", _path("b")), ("c", "3", "", {})],
    "first value below, by name": [("a.z.q", "X", "", {}), ("a.c.d.e", "X", "", {}), ("a.b", "X", "", {}),
                                    ("a", "Y", "", {})],
    "first value below, level by level": [("a.z.q", "X", "", {}), ("a.c.d", "X", "", {}), ("a", "Y", "", {})],
    "clash after the path changed": [("a.b.c", "1", "", {}), ("a.b.d", "2", "", {}), ("a.x", "3", "", {}),
                                     ("a.b.d.e", "4", "", {})],
    "value met on the way": [("a.b", "1", "", {}), ("a.c.d", "2", "", {}), ("a.b.c.d", "3", "", {})],
    "own path clashes with a plain unit": [("b.c", "1", "", {}), ("x", "2", "", _path("b"))],
    "plain unit clashes with an own path": [("x", "1", "", _path("b", "c")), ("b", "2", "", {})],
    "own paths": [("x.y", "dotted", "", _path("x.y")), ("x", "object", "", _path("x", "y")),
                  ("k", "not a list", "", {"json_path": '"k.l"'}), ("m.n", "not names", "", {"json_path": "[1]"}),
                  ("p.q", "after", "nach", {"other": "kept"})],
    "own paths with escapes": [("a", "1", "", {"json_path": json.dumps(["q\"\\/\n\t", "日本", "😀", "\x00"])}),
                               ("b", "2", "", {"json_path": json.dumps(["é", "ß"], ensure_ascii=False)}),
                               ("c", "3", "", {"json_path": ' [ "c" ,\n"d" ] '}),
                               ("e", "4", "", {"json_path": '["\\ud800", "half"]'}),
                               ("f", "5", "", {"json_path": '["f", null]'})],
    "own path of no names": [("a", "1", "", {}), ("e", "2", "", {"json_path": "[]"})],
    "own path not JSON": [("a", "1", "", {}), ("e", "2", "", {"json_path": "[\"e\""})],
    "own path not a str": [("a", "1", "", {}), ("e", "2", "", {"json_path": 5})],
    "own path of no path": [("a.b", "1", "", {"json_path": ""}), ("a.c", "2", "", {"json_path": None})],
    "empty names": [("a..b", "1", "", {}), ("a.", "2", "", {}), (".a", "3", "", {}), ("", "4", "", {})],
    "members return to an object": [("s.p1.a", "1", "", {}), ("t.p2.b", "2", "", {}), ("s.p1.c", "3", "", {}),
                                    ("s.p3", "4", "", {}), ("t.p2.d.e", "5", "", {})],
    "escaping": [("ctl", "".join(chr(c) for c in range(32)) + '"\\/\x7f', "\u2028\u2029", {}),
                 ("names.\"q\"\\.\n\t", "x", "", {}), ("names.日本.ß", "Größe", "\U0001f600 😀", {}),
                 ("names.\x7f", "del", "", {})],
    "lone surrogates": [("s.text", "bad \ud800 text", "schlecht \udfff", {}), ("s.key\udc00", "k", "", {}),
                        ("s.pair", "\ud83d\ude00", "", {}), ("s.long", LONG, LONG[::-1], {}),
                        ("s.long\ud800" + "n" * 70000, "name", "", {}), ("s.plain", "ü" * 70001, "", {})],
    "deepest path": [(".".join(["d"] * 256), "deep", "", {}), ("e", "after", "", {})],
    "too deep": [("a", "1", "", {}), (".".join(["d"] * 257), "deep", "", {})],
}


def _edge_document(units: list[tuple[str, str, str, dict[str, Any]]], directory: bool, streamed: bool) -> Any:
    data = []
    for key, source, target, extensions in units:
        targets = {"de": TargetData(text=target), "fr": TargetData(text=target.upper())} if directory else {}
        data.append((key, Data(source=source, target=target, targets=targets, extensions=dict(extensions))))
    locales = ("de", "fr") if directory else ("de",)
    target = None if directory else "de"
    if streamed:
        return StreamingStructure("en", target, iter(data), locales)
    return BaseStructure("en", target, dict(data), locales)


@pytest.mark.parametrize("directory", [False, True], ids=["one file", "directory"])
@pytest.mark.parametrize("nested", [True, False])
@pytest.mark.parametrize("case", list(EDGE_CASES))
def test_edges_of_the_tree_and_the_escaping(tmp_path, caplog, case, nested, directory):
    units = EDGE_CASES[case]
    made = _every_road(tmp_path, lambda: _edge_document(units, directory, False), caplog, nested=nested)
    # A streamed document of the same units takes the road of streams.
    streamed = _export(lambda: _edge_document(units, directory, True), tmp_path / "streamed", "native tree", caplog,
                       nested=nested)
    assert streamed == made
    if made[0][0] != "refused":
        for _name, content in made[0]:
            json.loads(content.decode("utf-8", "surrogatepass"))
