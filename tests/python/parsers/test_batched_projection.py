"""The batched projection of the JSON i18n and tabular readers gives what the
one-unit-at-a-time projection gives: the same units, in the same order, and
the same errors after the same units."""

import pytest

from varno.data.structure import Data, Meta, TargetData, TranslationStatus
from varno.parsers.csv.extraction import CsvExtractor
from varno.parsers.json_i18n.extraction import JsonI18nExtractor
from varno.parsers.projection import project_items, project_items_batched
from varno.placeholders import PlaceholderSyntax
from varno.types.content import TagSyntax, UnsupportedTagPolicy

OPTIONS = {"include_tags": False, "tag_syntax": TagSyntax.NATIVE, "native_syntax": TagSyntax.HTML,
           "unsupported_tags": UnsupportedTagPolicy.ERROR}
SWITCHES = [
    {},
    {"runtime_placeholders": False},
    {"inline_placeholders": False},
    {"runtime_placeholders": False, "inline_placeholders": False},
    {"placeholder_syntaxes": [PlaceholderSyntax.PYTHON_BRACE]},
    {"include_tags": True, "tag_syntax": TagSyntax.HTML},
]


def _unit(source, target=None, **fields):
    return Data(source=source, target=target, meta=Meta(), **fields)


def _units(count):
    shapes = [
        lambda i: _unit(f"Größe %s {i}", f"Größe %s {i}"),
        lambda i: _unit(f"plain {i}"),
        lambda i: _unit(f"Ошибка {{0}} {i}", targets={"de": TargetData(text=f"Fehler {{0}} {i}")}),
        lambda i: _unit(f"%d of {i}", extensions={"flags": "python-format"}),
        lambda i: _unit(f"<b>{i}</b> $x", "", status=TranslationStatus.NEW),
        lambda i: _unit(""),
    ]
    return [(f"u{i}", shapes[i % len(shapes)](i)) for i in range(count)]


@pytest.mark.parametrize("switches", SWITCHES)
@pytest.mark.parametrize("count", [0, 1, 255, 256, 257, 700])
def test_batched_units_equal_single_units(switches, count):
    options = {**OPTIONS, **switches}
    single = list(project_items(iter(_units(count)), **options))
    batched = list(project_items_batched(iter(_units(count)), **options))
    assert batched == single


def test_literal_units_pass_unprojected():
    items = _units(12)
    batched = list(project_items_batched(iter(items), keep_literal=lambda data: "%s" in data.source, **OPTIONS))
    single = list(project_items(iter(_units(12)), **OPTIONS))
    for (unit_id, data), (_, projected), (_, original) in zip(batched, single, items):
        assert data == (original if "%s" in original.source else projected), unit_id


def _failing_source(good, error):
    yield from _units(good)
    raise error


@pytest.mark.parametrize("good", [0, 3, 300])
def test_a_failing_source_gives_its_units_before_its_error(good):
    seen = []
    with pytest.raises(ValueError, match="broken input"):
        for item in project_items_batched(_failing_source(good, ValueError("broken input")), **OPTIONS):
            seen.append(item)
    assert seen == list(project_items(iter(_units(good)), **OPTIONS))


@pytest.mark.parametrize("bad", [("u9", "not a unit"), ("u9", Data(source="%s", targets={"de": "text"}))])
def test_a_refused_unit_raises_where_it_stands(bad):
    items = _units(5) + [bad] + _units(3)

    def run(project):
        seen = []
        with pytest.raises(Exception) as raised:
            for item in project(iter(items), **OPTIONS):
                seen.append(item)
        return seen, type(raised.value), str(raised.value)

    assert run(project_items_batched) == run(project_items)


def test_closing_the_projection_closes_the_source():
    closed = []

    def source():
        try:
            yield from _units(1000)
        finally:
            closed.append(True)

    projected = project_items_batched(source(), **OPTIONS)
    next(projected)
    projected.close()
    assert closed == [True]


# The readers: their batched pass equals their unprojected pass projected
# one unit at a time.

JSON_FILES = {
    "nested.json": '{"a": {"b": {"c": "Hallo %s"}, "d": "x {0}"}, "e": "plain"}',
    "arrays.json": '{"list": ["%s", {"k": "v"}], "n": 1, "t": true, "z": null, "s": "after %d"}',
    "plurals.json": '{"items": {"one": "%d item", "other": "%d items"}, "zero": ""}',
    "non_ascii.json": '{"ключ": "Größe {name} ändern", "日本": "ファイル $HOME", "\\u00e9": "\\ud83d\\ude00 %1$s"}',
    "lone.json": '{"a": "\\ud800 %s", "b": "ok %s"}',
    "empty.json": '{"a": "", "b": {}, "c": {"d": ""}}',
    "duplicates.json": '{"a": "one %s", "a": "two %s", "b": {"c": "x"}, "b": {"c": "y {0}"}, "b.c": "z"}',
}


def _json_road(path, **switches):
    options = {**OPTIONS, **switches}
    del options["native_syntax"]
    batched = list(JsonI18nExtractor(path).extract(**options))
    single = list(project_items(JsonI18nExtractor(path)._extract(), native_syntax=TagSyntax.HTML, **options))
    return batched, single


@pytest.mark.parametrize("name", sorted(JSON_FILES))
@pytest.mark.parametrize("bom", [b"", b"\xef\xbb\xbf"])
def test_json_reader_roads_give_the_same_units(tmp_path, name, bom):
    path = tmp_path / name
    path.write_bytes(bom + JSON_FILES[name].encode("utf-8"))
    if name == "lone.json":
        # A lone surrogate stays literal; its neighbour is projected.
        batched = list(JsonI18nExtractor(str(path)).extract())
        assert batched[0][1].source == "\ud800 %s" and batched[0][1].tags is None
        assert batched[1][1].tags is not None
        return
    batched, single = _json_road(str(path))
    assert batched == single
    assert [unit_id for unit_id, _ in batched] == [unit_id for unit_id, _ in single]


CSV_FILES = {
    "crlf.csv": "source,target\r\nGröße %s,Größe %s\r\n\"two\r\nlines {0}\",\"zwei\r\nZeilen {0}\"\r\n",
    "quoted.csv": 'source,target\n"a, ""quoted"" %d","b\nc"\n,\nplain,\n',
    "locales.csv": "en,de,fr\nHallo %s,Hallo %s,Salut %s\n$x,,\n",
    "ids.csv": "id,source,target,comment\nk1,%s one,%s eins,note\nk1,%s two,,\n",
}


@pytest.mark.parametrize("name", sorted(CSV_FILES))
@pytest.mark.parametrize("bom", [b"", b"\xef\xbb\xbf"])
def test_csv_reader_roads_give_the_same_units(tmp_path, name, bom):
    path = tmp_path / name
    path.write_bytes(bom + CSV_FILES[name].encode("utf-8"))
    options = {**OPTIONS}
    del options["native_syntax"]
    batched = list(CsvExtractor(str(path)).extract(**options))
    single = list(project_items(CsvExtractor(str(path))._extract(), native_syntax=TagSyntax.HTML, **options))
    assert batched == single
    assert any(data.tags is not None for _, data in batched)
