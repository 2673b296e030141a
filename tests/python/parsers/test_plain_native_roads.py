"""The native and per-unit roads of the JSON i18n and CSV readers give equal
documents through every door, and the per-unit road is taken only where the
native reader declines, counted with its reason."""

from __future__ import annotations

import asyncio
import copy
import csv
import dataclasses
import json
import pickle
from pathlib import Path
from typing import Any

import pytest

import varno
import varno.parse.async_
import varno.stream
from varno.data.structure import Data, held_extensions
from varno.native_bridge.read import plain as native_first
from varno.types.content import TagSyntax, UnsupportedTagPolicy

# Placeholders of many syntaxes, several to a text, beside plain words,
# markup and text beyond ASCII.
TEXTS = [
    "Plain text",
    "",
    "Größe der Datei %s ändern",
    "%1$s von %2$d Dateien, %%",
    "Hello {name}, you have {0} new {count:d} messages",
    "{n, plural, one {# file} other {# files}} in {folder}",
    "${user.name} opened $HOME and ${x}",
    "%(name)s sent %(count)d items",
    "{{title}} by {{author}}",
    "\\(total) items cost %.2f",
    "~a and ~s for %L1 and %1",
    "<b>Bold</b> and <i>italic {0}</i> with <br/> and <a href=\"x\">link</a>",
    "Ошибка при сохранении {0} — ファイル %d 开",
    "{VARNO_P1} looks like a token %s",
    "%-10s|%5.2f|%x|%lu|%c",
    "{unclosed and %",
    "%s" * 12,
]


def json_source(texts: list[str]) -> dict[str, Any]:
    return {
        "plain": texts[0],
        "group": {f"t{i}": text for i, text in enumerate(texts)},
        "nested": {"deeper": {"deepest": texts[2], "list": [texts[3], {"skipped": "x"}], "n": -1.5e3,
                              "flags": [True, False, None]}},
        "dotted.name": texts[4],
        "": texts[5],
        "quote\"and\\slash\u0001": texts[6],
        "ключ": texts[7],
    }


def write_json(path: Path, value: Any, *, bom: bool = False, raw: str | None = None) -> str:
    text = raw if raw is not None else json.dumps(value, ensure_ascii=False, indent=1)
    path.write_bytes((b"\xef\xbb\xbf" if bom else b"") + text.encode("utf-8"))
    return str(path)


def write_csv(path: Path, rows: list[list[str]], *, bom: bool = False, line_end: str = "\r\n") -> str:
    with path.open("w", encoding="utf-8-sig" if bom else "utf-8", newline="") as stream:
        csv.writer(stream, lineterminator=line_end).writerows(rows)
    return str(path)


def metadata(document: Any) -> tuple:
    return (document.source_locale, document.target_locale, document.target_locales, document.source_language,
            document.target_language, document.target_languages, document.extensions)


def parse_door(reader: str, path: str, arguments: dict[str, Any]) -> Any:
    document = getattr(varno.parse, reader)(path, progress=False, **arguments)
    return metadata(document), list(document.data.items())


def file_door(reader: str, path: str, arguments: dict[str, Any]) -> Any:
    document = varno.parse.file(path, **arguments)
    return metadata(document), list(document.data.items())


def stream_door(reader: str, path: str, arguments: dict[str, Any]) -> Any:
    document = getattr(varno.stream, reader)(path, **arguments)
    return metadata(document), list(document.items)


def async_door(reader: str, path: str, arguments: dict[str, Any]) -> Any:
    async def collect() -> list:
        return [item async for item in getattr(varno.parse.async_, reader)(path, **arguments)]

    return asyncio.run(collect())


DOORS = {"parse": parse_door, "stream": stream_door, "async": async_door}


def both_roads(monkeypatch, door: Any, reader: str, path: str, arguments: dict[str, Any]) -> tuple[Any, Any, dict]:
    """The door's result on the native road, the declines it made, and on the per-unit road."""
    before = native_first.declined_reads()
    native = door(reader, path, arguments)
    after = native_first.declined_reads()
    declines = {key: count - before.get(key, 0) for key, count in after.items() if count != before.get(key, 0)}
    monkeypatch.setattr(native_first, "ENABLED", False)
    try:
        per_unit = door(reader, path, arguments)
    finally:
        monkeypatch.setattr(native_first, "ENABLED", True)
    return native, per_unit, declines


OPTIONS = {
    "defaults": {},
    "no placeholders": {"runtime_placeholders": False, "inline_placeholders": False},
    "inline only": {"runtime_placeholders": False},
    "html tags": {"include_tags": True, "tag_syntax": TagSyntax.HTML},
    "xliff tags": {"include_tags": True, "tag_syntax": TagSyntax.XLIFF_12,
                   "unsupported_tags": UnsupportedTagPolicy.PLACEHOLDER},
    "syntaxes": {"placeholder_syntaxes": ["c-printf", "python-brace"]},
}


def json_cases(tmp_path: Path) -> dict[str, tuple[str, dict[str, Any]]]:
    source = json_source(TEXTS)
    german = json_source([text.upper() for text in TEXTS])
    german["group"]["t1"] = ""
    del german["group"]["t3"]
    german["group"]["t0"] = "Ohne %s"
    german["group"]["t2"] = "Groesse ohne"
    french = {"group": {"t2": "Taille %s"}}
    multilingual = {"title": "x", "en": source, "de": german, "fr": french, "en_US": [1]}
    repeated = '{"k#2": "a %s", "k": "b", "k": "c {0}", "a": {"b": "d"}, "a.b": "e", "k": {"k": "f"}}'
    return {
        "plain": (write_json(tmp_path / "plain.json", {"a": "Hello", "b": {"c": "World"}}), {}),
        "placeholders and codes": (write_json(tmp_path / "src.json", source, bom=True), {}),
        "repeated keys": (write_json(tmp_path / "repeated.json", None, raw=repeated), {}),
        "target file": (write_json(tmp_path / "en.json", source),
                        {"target_filepath": write_json(tmp_path / "de.json", german)}),
        "target files": (str(tmp_path / "en.json"),
                         {"target_filepaths": {"de": str(tmp_path / "de.json"), "fr_ca": write_json(
                             tmp_path / "fr.json", french)}}),
        "one target of two": (str(tmp_path / "en.json"),
                              {"target_locale": "fr-CA", "target_filepaths": {"de": str(tmp_path / "de.json"),
                                                                             "fr_ca": str(tmp_path / "fr.json")}}),
        "locale roots": (write_json(tmp_path / "messages.json", multilingual), {}),
        "locale roots, chosen": (str(tmp_path / "messages.json"), {"source_locale": "de", "target_locale": "en"}),
        "one locale root": (write_json(tmp_path / "single.json", {"en": source}), {}),
        "escapes": (write_json(tmp_path / "escapes.json", None,
                               raw='{"a\\u00e9\\n": "x\\u20ac\\ud83d\\ude00 %s\\t\\"", "b": "\\u0000"}'), {}),
        "empty root": (write_json(tmp_path / "empty.json", {}), {}),
    }


DECLINING_JSON = {
    "lone surrogate": ('{"a": "one %s", "b": "\\ud800 %s", "c": "three {0}"}', "an escaped half of a surrogate pair"),
    "space beyond ASCII": ('{"a": "one",\u00a0"b": "two %s"}', "a character beyond ASCII outside a string"),
    "deep nesting": ('{"a": "x", ' + '"k": {' * 220 + '"leaf": "%s"' + "}" * 220 + "}", "nesting past 200 levels"),
}


@pytest.mark.parametrize("door", sorted(DOORS))
@pytest.mark.parametrize("options", sorted(OPTIONS))
def test_json_roads_agree(tmp_path, monkeypatch, door, options):
    for name, (path, arguments) in json_cases(tmp_path).items():
        given = {**arguments, **OPTIONS[options]}
        native, per_unit, declines = both_roads(monkeypatch, DOORS[door], "json_i18n", path, given)
        assert native == per_unit, name
        assert declines == {}, name


@pytest.mark.parametrize("name", sorted(DECLINING_JSON))
def test_json_declines_where_the_native_reader_cannot_go(tmp_path, monkeypatch, name):
    raw, reason = DECLINING_JSON[name]
    path = write_json(tmp_path / "declined.json", None, raw=raw)
    for door in (parse_door, stream_door):
        native, per_unit, declines = both_roads(monkeypatch, door, "json_i18n", path, {})
        assert native == per_unit
        assert declines == {("json_i18n", reason): 1}


@pytest.mark.parametrize(
    "raw",
    ['{"a": "x", "b": 01}', '{"a": "x" "b": "y"}', '{"a": "x",}', "[]", "", '{"a": "x"} trailing',
     '{"a": "\\x"}', '{"a": "\xff"}'],
)
def test_json_faults_are_the_per_unit_roads(tmp_path, monkeypatch, raw):
    path = tmp_path / "bad.json"
    path.write_bytes(raw.encode("utf-8", "surrogateescape") if raw != '{"a": "\xff"}' else b'{"a": "\xff"}')
    errors = []
    for enabled in (True, False):
        monkeypatch.setattr(native_first, "ENABLED", enabled)
        with pytest.raises((ValueError, TypeError)) as raised:
            varno.parse.json_i18n(str(path), progress=False)
        errors.append((type(raised.value), str(raised.value)))
    assert errors[0] == errors[1]


def test_a_stream_gives_the_units_before_a_fault_then_its_error(tmp_path, monkeypatch):
    # The JSON reader finds every fault before its first unit (its locale
    # roots are looked for in the whole file first); a CSV record past the
    # field size limit comes where it stands.
    rows = [["source", "target"]] + [[f"text {i} %s", f"Text {i}"] for i in range(3000)] + [["x" * 200, "y"]]
    path = write_csv(tmp_path / "late.csv", rows)
    limit = csv.field_size_limit(100)
    results = []
    try:
        for enabled in (True, False):
            monkeypatch.setattr(native_first, "ENABLED", enabled)
            seen = []
            with pytest.raises(ValueError) as raised:
                for item in varno.stream.csv(path).items:
                    seen.append(item)
            results.append((seen, str(raised.value)))
    finally:
        csv.field_size_limit(limit)
    assert results[0] == results[1]
    assert len(results[0][0]) == 3000


def test_json_units_keep_their_extensions_deferred_until_read(tmp_path):
    path = write_json(tmp_path / "deferred.json", None, raw='{"a": {"b": "x %s", "c.d": "y"}, "a": "z", "a.b": "w"}')
    for items in (list(varno.parse.file(path).data.items()), list(varno.stream.json_i18n(path).items)):
        assert all(type(data._extensions) is not dict for _, data in items)
    document = varno.parse.file(path)
    unit = document.data["a.b"]
    shallow = copy.copy(unit)
    deep = copy.deepcopy(unit)
    restored = pickle.loads(pickle.dumps(unit))
    assert type(deep._extensions) is dict and type(restored._extensions) is dict
    assert repr(unit).endswith("extensions={'input_format': 'json_i18n', 'json_path': '[\"a\", \"b\"]'})")
    assert unit == deep == restored == shallow
    assert unit.extensions is shallow.extensions  # one dict, built once, for the record and its copy
    unit.extensions["note"] = "kept"
    assert shallow.extensions["note"] == "kept" and "note" not in deep.extensions
    assert dataclasses.asdict(document.data["a.c.d"])["extensions"] == {"input_format": "json_i18n",
                                                                         "json_path": '["a", "c.d"]'}
    assert dataclasses.replace(document.data["a"], source="s").extensions == {"input_format": "json_i18n",
                                                                              "json_path": '["a"]'}
    assert held_extensions(document.data["a.b#2"]) == {"input_format": "json_i18n", "json_path": '["a.b"]'}


def csv_cases(tmp_path: Path) -> dict[str, tuple[str, dict[str, Any]]]:
    cells = [[text, text.upper()] for text in TEXTS]
    tricky = [["a, comma", 'a "quote"'], ["line\nbreak", "cr\r\nlf"], ["  spaced  ", ""], ["", "only target"],
              ["é\u00a0ü", "ß"], ["Source %s", "Ziel ohne"], ["Source without", "Ziel {0}"]]
    return {
        "header and two columns": (write_csv(tmp_path / "two.csv", [["source", "target"], *cells, *tricky]), {}),
        "no header": (write_csv(tmp_path / "plain.csv", cells, line_end="\n"), {}),
        "bom and lone cr": (write_csv(tmp_path / "cr.csv", [["en", "de"], *cells], bom=True, line_end="\r"), {}),
        "language columns": (
            write_csv(tmp_path / "langs.csv", [["id", "en", "de", "fr_CA", "status", "comment", "notes", "flags"]]
                      + [[f"u{i}", text, text.upper(), text.lower(), ["translated", " Draft ", "", "bogus"][i % 4],
                          ["", " a comment ", "\u00a0spaced\u3000"][i % 3], f"note {i}" if i % 2 else "",
                          "c-format" if i % 5 == 0 else ""] for i, text in enumerate(TEXTS)]
                      + [["u1", "repeated id", "wiederholt", "", "", "", "", ""]]), {}),
        "one language of two": (str(tmp_path / "langs.csv"), {"target_locale": "fr-CA"}),
        "column selectors": (str(tmp_path / "langs.csv"),
                             {"source_column": "C", "target_columns": {"en": "B"}, "id_column": "none",
                              "status_column": "E", "comment_column": "none", "preserve_extra_columns": False}),
        "header as data": (str(tmp_path / "langs.csv"), {"header_mode": "present", "include_header_as_data": True}),
        "short and long rows": (write_csv(tmp_path / "ragged.csv", [["source", "target"], ["only"], [],
                                                                    ["a", "b", "extra", "more"]]), {}),
        "empty": (write_csv(tmp_path / "empty.csv", []), {}),
    }


@pytest.mark.parametrize("door", sorted(DOORS))
@pytest.mark.parametrize("options", sorted(OPTIONS))
def test_csv_roads_agree(tmp_path, monkeypatch, door, options):
    for name, (path, arguments) in csv_cases(tmp_path).items():
        given = {**arguments, **OPTIONS[options]}
        native, per_unit, declines = both_roads(monkeypatch, DOORS[door], "csv", path, given)
        assert native == per_unit, name
        assert declines == {}, name


def test_file_door_reads_json_and_csv_on_the_native_road(tmp_path, monkeypatch):
    paths = [json_cases(tmp_path)["placeholders and codes"][0], csv_cases(tmp_path)["language columns"][0]]
    for path in paths:
        native, per_unit, declines = both_roads(monkeypatch, file_door, "", path, {})
        assert native == per_unit and declines == {}


def test_csv_declines_where_the_native_reader_cannot_go(tmp_path, monkeypatch):
    long_path = write_csv(tmp_path / "long.csv", [["source", "target"], ["a %s", "b"], ["x" * 50, "y"]])
    bad_path = tmp_path / "bad.csv"
    bad_path.write_bytes(b"source,target\na %s,b\n\xff,c\n")
    limit = csv.field_size_limit(20)
    try:
        check_declines(monkeypatch, long_path, bad_path)
    finally:
        csv.field_size_limit(limit)


def check_declines(monkeypatch, long_path, bad_path):
    for path, reason in ((long_path, "a field over the field size limit"), (str(bad_path), "bytes that are not UTF-8")):
        errors = []
        for enabled in (True, False):
            monkeypatch.setattr(native_first, "ENABLED", enabled)
            before = native_first.declined_reads()
            with pytest.raises(ValueError) as raised:
                varno.parse.csv(path, progress=False)
            errors.append((type(raised.value), str(raised.value)))
            if enabled:
                assert native_first.declined_reads().get(("csv", reason), 0) == before.get(("csv", reason), 0) + 1
        assert errors[0] == errors[1]


@pytest.mark.parametrize("reader", ["csv", "json_i18n"])
def test_a_unit_past_the_engine_limit_is_kept_where_it_stands(tmp_path, monkeypatch, caplog, reader):
    # More placeholders than the engine takes in one text, deep in a file
    # whose chunks two threads project: both roads keep it as written, in
    # its place, and say so once.
    texts = [f"text {i} %s" for i in range(3000)]
    texts[2100] = "%s" * 5000
    if reader == "csv":
        path = write_csv(tmp_path / "kept.csv", [["source", "target"]] + [[text, "Ziel"] for text in texts])
    else:
        path = write_json(tmp_path / "kept.json", {f"k{i}": text for i, text in enumerate(texts)})
    results = []
    for enabled in (True, False):
        monkeypatch.setattr(native_first, "ENABLED", enabled)
        caplog.clear()
        with caplog.at_level("WARNING"):
            seen = list(getattr(varno.stream, reader)(path).items)
        warnings = [r.getMessage() for r in caplog.records if "occurrence limit" in r.getMessage()]
        assert len(warnings) == 1 and "kept as written" in warnings[0]
        results.append([(unit_id, data.source) for unit_id, data in seen])
    assert results[0] == results[1]
    assert len(results[0]) == 3000
    assert results[0][2100][1] == "%s" * 5000
