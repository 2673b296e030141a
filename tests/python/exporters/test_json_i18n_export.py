"""JSON i18n exporter: exact layout, the spool's member tree, locale choice
and files, round trips through the package's reader, failure and cancellation."""

import asyncio
import json
import threading

import pytest

from varno.data.structure import BaseStructure, Data, StreamingStructure, TargetData
from varno.exporters.commit_journal import run_journaled_export
from varno.exporters.json_i18n import (
    _JsonExportSpool,
    _export_json_i18n,
    _write_flat_rows,
    _write_nested_rows,
    export_json_i18n,
    export_json_i18n_async,
)
from varno.io.atomic import AsyncExportCancelled
from varno.parsers.json_i18n import JsonI18nExtractor


def plain(texts, target_locale=None, target_locales=()):
    """A document whose units carry only their single-target text."""
    data = {key: Data(source="src-" + key, target=text) for key, text in texts}
    return BaseStructure("en", target_locale, data, target_locales)


def read_units(path, target_filepaths=None, target_locale=None):
    paths = None if target_filepaths is None else {k: str(v) for k, v in target_filepaths.items()}
    extractor = JsonI18nExtractor(str(path), "en", target_locale, target_filepaths=paths)
    return dict(extractor.extract(runtime_placeholders=False, inline_placeholders=False))


# ---------------------------------------------------------------------------
# Layout


def test_flat_and_nested_layout_bytes(tmp_path):
    path = tmp_path / "out.json"
    _write_flat_rows(path, [("greeting.title", "Hello"), ("count", "3")], None)
    assert path.read_bytes() == b'{\n  "greeting.title": "Hello",\n  "count": "3"\n}\n'
    rows = [(1, "app", 0, None), (2, "title", 1, "Hello"), (2, "empty", 0, None), (1, "count", 1, "3")]
    _write_nested_rows(path, rows, None)
    assert path.read_bytes() == b'{\n  "app": {\n    "title": "Hello",\n    "empty": {}\n  },\n  "count": "3"\n}\n'
    for writer in (_write_flat_rows, _write_nested_rows):
        writer(path, [], None)
        assert path.read_bytes() == b"{}\n"


@pytest.mark.parametrize(
    ("value", "expected"),
    [
        ("", '""'),
        ('q"\\', '"q\\"\\\\"'),
        ("\x1f\x08/\x7f é日本", '"\\u001f\\b/\x7f é日本"'),
        ("x" * 65537, '"' + "x" * 65537 + '"'),
        ("a\ud800b", '"a\\ud800b"'),
    ],
)
def test_string_escaping(tmp_path, value, expected):
    path = tmp_path / "out.json"
    _write_flat_rows(path, [("k", value)], None)
    assert path.read_bytes() == b'{\n  "k": ' + expected.encode("utf-8", "surrogatepass") + b"\n}\n"
    assert json.loads(path.read_text(encoding="utf-8")) == {"k": value}


def test_nested_writer_refuses_bad_rows_and_keeps_the_target(tmp_path):
    path = tmp_path / "out.json"
    path.write_text("old")
    with pytest.raises(ValueError, match="Invalid JSON i18n path ordering in export spool"):
        _write_nested_rows(path, [(1, "a", 0, None), (3, "b", 1, "x")], None)
    with pytest.raises(ValueError, match="Invalid value node in JSON i18n export spool"):
        _write_nested_rows(path, [(1, "a", 1, None)], None)
    assert path.read_text() == "old"
    assert [p.name for p in tmp_path.iterdir()] == ["out.json"]


# ---------------------------------------------------------------------------
# Spool


def nested_rows(units, locales=(), locale=None):
    with _JsonExportSpool(nested=True, target_locales=locales) as spool:
        for key, unit in units:
            spool.add(key, unit)
        spool.finish()
        return list(spool.nested_rows(locale))


def test_spool_tree_order_and_paths(temp_root):
    units = [("a.b", Data(source="X")), ("c", Data(source="Y")), ("a.d", Data(source="Z"))]
    assert nested_rows(units) == [(1, "a", 0, None), (2, "b", 1, "X"), (2, "d", 1, "Z"), (1, "c", 1, "Y")]
    assert nested_rows([("a..b", Data(source="X"))]) == [(1, "a", 0, None), (2, "", 0, None), (3, "b", 1, "X")]
    dotted = Data(source="X", extensions={"json_path": '["x.y"]'})
    assert nested_rows([("x.y", dotted)]) == [(1, "x.y", 1, "X")]
    for fallback in ("[1]", "{}", "null"):
        unit = Data(source="X", extensions={"json_path": fallback})
        assert nested_rows([("p.q", unit)]) == [(1, "p", 0, None), (2, "q", 1, "X")]
    assert list(temp_root.iterdir()) == []


@pytest.mark.parametrize(
    ("units", "message"),
    [
        ([("a.b", "X"), ("a", "Y")], "unit 'a.b' and unit 'a'"),
        ([("a", "X"), ("a.b", "Y")], "unit 'a' and unit 'a.b'"),
        ([("b", "X"), ("b", "Y")], "unit 'b' and unit 'b'"),
        ([("a.b.c", "X"), ("a.b", "Y")], "unit 'a.b.c' and unit 'a.b'"),
    ],
)
def test_clashing_paths_name_both_units(temp_root, units, message):
    with pytest.raises(ValueError, match=message):
        nested_rows([(key, Data(source=text)) for key, text in units])
    assert list(temp_root.iterdir()) == []


def test_path_limits(temp_root):
    with pytest.raises(ValueError, match="at least one component"):
        nested_rows([("k", Data(source="X", extensions={"json_path": "[]"}))])
    deep = ".".join(["p"] * 256)
    assert len(nested_rows([(deep, Data(source="X"))])) == 256
    with pytest.raises(ValueError, match="JSON path exceeds the 256-level safety limit"):
        nested_rows([(deep + ".p", Data(source="X"))])
    with pytest.raises(ValueError):
        nested_rows([("k", Data(source="X", extensions={"json_path": "not json"}))])
    with _JsonExportSpool(nested=False, target_locales=()) as spool:
        spool.add("." * 300, Data(source="X", extensions={"json_path": "[]"}))
        spool.add("same", Data(source="1"))
        spool.add("same", Data(source="2"))
        spool.finish()
        assert [key for key, _ in spool.flat_rows(None)][1:] == ["same", "same"]


@pytest.mark.parametrize(
    ("unit", "expected"),
    [
        # An empty entry falls back to the source; the single-target text,
        # which belongs to no locale of this document, goes to no locale.
        (Data(source="S", target="T", targets={"fr": TargetData(text="")}), {"fr": "S", "de": "S", None: "S"}),
        (
            Data(source="S", targets={"fr": TargetData(text="F"), "de": TargetData(text="D")}),
            {"fr": "F", "de": "D", None: "S"},
        ),
        (Data(source="S", target="T"), {"fr": "S", "de": "S", None: "T"}),
    ],
)
def test_spool_texts_by_locale(temp_root, unit, expected):
    with _JsonExportSpool(nested=False, target_locales=("fr", "de")) as spool:
        spool.add("k", unit)
        spool.finish()
        assert {locale: list(spool.flat_rows(locale))[0][1] for locale in expected} == expected


# ---------------------------------------------------------------------------
# Entry points: locales and files


def multi(target_locale=None, locales=("de", "fr")):
    unit = Data(source="Hello", targets={locale: TargetData(text=locale + "-text") for locale in locales})
    return BaseStructure("en", target_locale, {"greet": unit}, tuple(locales))


def test_single_nested_and_flat_files(tmp_path, temp_root):
    document = plain([("app.title", "Titel"), ("app.count", ""), ("other", None)], "de", ("de",))
    export_json_i18n(document, tmp_path / "out.anything")
    assert json.loads((tmp_path / "out.anything").read_text()) == {
        "app": {"title": "Titel", "count": "src-app.count"},
        "other": "src-other",
    }
    export_json_i18n(document, tmp_path / "flat.json", nested=False)
    assert json.loads((tmp_path / "flat.json").read_text()) == {
        "app.title": "Titel",
        "app.count": "src-app.count",
        "other": "src-other",
    }
    assert list(temp_root.iterdir()) == []


@pytest.mark.parametrize("target_locale", [None, ""])
def test_multi_target_documents_go_to_a_directory(tmp_path, target_locale):
    out = tmp_path / "out"
    export_json_i18n(multi(target_locale), out)
    assert sorted(p.name for p in out.iterdir()) == ["de.json", "fr.json"]
    assert json.loads((out / "fr.json").read_text()) == {"greet": "fr-text"}
    assert json.loads((out / "de.json").read_text()) == {"greet": "de-text"}
    with pytest.raises(ValueError, match="needs a target locale or directory output"):
        export_json_i18n(multi(target_locale), tmp_path / "out.json")
    assert not (tmp_path / "out.json").exists()


def test_declared_locale_picks_one_file_and_repeats_count_once(tmp_path):
    export_json_i18n(multi("fr"), tmp_path / "fr.json")
    assert json.loads((tmp_path / "fr.json").read_text()) == {"greet": "fr-text"}
    out = tmp_path / "dir"
    export_json_i18n(multi(None, ("de", "de", "fr")), out)
    assert sorted(p.name for p in out.iterdir()) == ["de.json", "fr.json"]


@pytest.mark.parametrize(
    ("locales", "message"),
    [
        (("de",) * 255 + ("fr", "it"), "JSON i18n export supports at most 256 target locales"),
        (("pt-BR", "pt-br"), "Target locales produce colliding JSON filenames"),
        (("de", "x/y"), "Unsafe target locale for JSON filename: 'x/y'"),
    ],
)
def test_locale_errors_come_before_any_file(tmp_path, locales, message):
    read = []

    def items():
        read.append(True)
        yield "k", Data(source="x")

    document = StreamingStructure("en", None, items(), locales)
    with pytest.raises(ValueError, match=message):
        export_json_i18n(document, tmp_path / "out")
    assert read == []
    assert list(tmp_path.iterdir()) == []


def test_empty_document_and_failing_stream(tmp_path, temp_root):
    export_json_i18n(plain([]), tmp_path / "empty.json")
    assert (tmp_path / "empty.json").read_bytes() == b"{}\n"
    closed = []

    def items():
        try:
            yield "a", Data(source="x", targets={"de": TargetData(text="X")})
            raise OSError("disk went away")
        finally:
            closed.append(True)

    with pytest.raises(OSError):
        export_json_i18n(StreamingStructure("en", None, items(), ("de", "fr")), tmp_path / "out")
    assert closed == [True]
    assert not (tmp_path / "out").exists()
    assert list(temp_root.iterdir()) == []


def test_argument_types_are_checked_at_the_call(tmp_path):
    for call in (export_json_i18n, export_json_i18n_async):
        with pytest.raises(TypeError):
            call({"k": Data(source="x")}, tmp_path / "a.json")
        with pytest.raises(TypeError):
            call(plain([]), tmp_path / "a.json", nested=1)
        with pytest.raises(TypeError):
            call(plain([]), tmp_path / "a.json", resolve_placeholders=None)


# ---------------------------------------------------------------------------
# Round trips through the reader


SOURCE = {
    "app": {"title": "Hello", "items_one": "{count} item", "items_other": "{count} items", "list": ["a", "b"]},
    "menu": {"file": {"open": "Open", "close": "Close"}},
    "plain.dotted": "kept",
    "quote\"d": "日本語 \"x\"",
}


def test_nested_round_trip_gives_equal_units(tmp_path):
    source = tmp_path / "en.json"
    source.write_text(json.dumps(SOURCE, ensure_ascii=False), encoding="utf-8")
    units = read_units(source)
    export_json_i18n(BaseStructure("en", None, units), tmp_path / "again.json")
    assert read_units(tmp_path / "again.json") == units


def test_directory_round_trip_per_locale(tmp_path):
    source = tmp_path / "en.json"
    source.write_text(json.dumps(SOURCE, ensure_ascii=False), encoding="utf-8")
    originals = {}
    for locale in ("de", "fr"):
        translated = json.loads(json.dumps(SOURCE))
        translated["app"]["title"] = locale + " title"
        translated["menu"]["file"]["open"] = locale + " open"
        originals[locale] = tmp_path / ("orig-" + locale + ".json")
        originals[locale].write_text(json.dumps(translated, ensure_ascii=False), encoding="utf-8")
    units = read_units(source, originals)
    export_json_i18n(BaseStructure("en", None, units, ("de", "fr")), tmp_path / "out")
    written = {locale: tmp_path / "out" / (locale + ".json") for locale in ("de", "fr")}
    assert read_units(source, written) == units


# ---------------------------------------------------------------------------
# Cancellation


def body_exports(document, path, committed=None, release=None):
    def body(cancellation):
        _export_json_i18n(document, path, True, cancellation)
        if committed is not None:
            committed.set()
            release.wait(10)

    return body


@pytest.mark.asyncio
async def test_cancel_while_spooling_leaves_no_output(tmp_path, temp_root):
    started, release = threading.Event(), threading.Event()

    def items():
        yield "a", Data(source="x")
        started.set()
        release.wait(10)
        yield "b", Data(source="y")

    task = asyncio.create_task(export_json_i18n_async(StreamingStructure("en", None, items(), ("de", "fr")), tmp_path / "out"))
    assert await asyncio.to_thread(started.wait, 10)
    task.cancel()
    await asyncio.sleep(0.02)
    release.set()
    with pytest.raises(asyncio.CancelledError):
        await task
    assert list(tmp_path.iterdir()) == [temp_root]
    assert list(temp_root.iterdir()) == []


@pytest.mark.asyncio
async def test_cancel_after_the_files_were_written_puts_them_back(tmp_path):
    out = tmp_path / "out"
    out.mkdir()
    (out / "de.json").write_text("old de")
    committed, release = threading.Event(), threading.Event()
    task = asyncio.create_task(run_journaled_export(body_exports(multi(), out, committed, release)))
    assert await asyncio.to_thread(committed.wait, 10)
    assert json.loads((out / "fr.json").read_text()) == {"greet": "fr-text"}
    task.cancel()
    await asyncio.sleep(0.02)
    release.set()
    with pytest.raises(asyncio.CancelledError):
        await task
    assert [p.name for p in out.iterdir()] == ["de.json"]
    assert (out / "de.json").read_text() == "old de"


def test_preset_cancellation_raises_before_any_file(tmp_path):
    event = threading.Event()
    event.set()
    for nested in (True, False):
        with pytest.raises(AsyncExportCancelled):
            _export_json_i18n(plain([("a", "x")], "de", ("de",)), tmp_path / "a.json", nested, event)
    assert list(tmp_path.iterdir()) == []


@pytest.mark.asyncio
async def test_async_export_writes_the_file(tmp_path):
    await export_json_i18n_async(multi("de"), tmp_path / "de.json", nested=False)
    assert json.loads((tmp_path / "de.json").read_text()) == {"greet": "de-text"}


def test_clash_found_across_written_batches(temp_root):
    units = [(f"k{index}", Data(source="x")) for index in range(1500)]
    with pytest.raises(ValueError, match="unit 'k3' and unit 'k3#2'"):
        nested_rows(units + [("k3#2", Data(source="y", extensions={"json_path": '["k3"]'}))])
    many = [(f"g{index // 7}.k{index}", Data(source=str(index))) for index in range(1500)]
    rows = nested_rows(many)
    assert len(rows) == 1500 + (1500 + 6) // 7


# ---------------------------------------------------------------------------
# In-memory tree and spool give the same files

# More units than a streamed document is held in memory for: the streamed
# exports below go through the spool, the in-memory ones never do.
_PAD = [(f"pad{index // 50}.n{index}", Data(source=f"p{index}")) for index in range(4200)]


def _rich_units():
    return [
        ("app.title", Data(source="Title", target="Titel", targets={"fr": TargetData(text="Titre")})),
        ("app.menu.open", Data(source="Open", targets={"de": TargetData(text="Öffnen"), "fr": TargetData(text="")})),
        ("count", Data(source="3 \"items\"\n\ttab", target="drei")),
        ("x.y", Data(source="dotted", extensions={"json_path": '["x.y"]'})),
        ("app..gap", Data(source="gap")),
        ("app.menu.emoji", Data(source="smile", target="\U0001f600")),
        ("big", Data(source="w" * 70000, target="ü" * 70000)),
        ("app.footer", Data(source="Footer")),
    ]


@pytest.mark.parametrize(
    ("target_locale", "target_locales", "nested", "name"),
    [
        ("de", ("de",), True, "out.json"),
        (None, (), True, "out.json"),
        (None, ("de", "fr"), True, "out"),
        (None, ("de", "fr"), False, "out"),
        ("fr", ("de", "fr"), False, "out.json"),
    ],
)
def test_memory_tree_and_spool_write_the_same_bytes(tmp_path, temp_root, target_locale, target_locales, nested, name):
    units = _PAD[:2100] + _rich_units() + _PAD[2100:]
    in_memory = tmp_path / "memory" / name
    streamed = tmp_path / "spool" / name
    in_memory.parent.mkdir()
    streamed.parent.mkdir()
    export_json_i18n(BaseStructure("en", target_locale, dict(units), target_locales), in_memory, nested)
    export_json_i18n(StreamingStructure("en", target_locale, iter(units), target_locales), streamed, nested)
    files = sorted(p.relative_to(in_memory.parent) for p in in_memory.parent.rglob("*") if p.is_file())
    assert files == sorted(p.relative_to(streamed.parent) for p in streamed.parent.rglob("*") if p.is_file())
    for file in files:
        assert (in_memory.parent / file).read_bytes() == (streamed.parent / file).read_bytes()
    assert list(temp_root.iterdir()) == []


@pytest.mark.parametrize(
    ("units", "message"),
    [
        ([("a.b", "X"), ("a", "Y")], "unit 'a.b' and unit 'a'"),
        ([("a", "X"), ("a.b", "Y")], "unit 'a' and unit 'a.b'"),
        ([("b", "X"), ("b2=b", "Y")], "unit 'b' and unit 'b2'"),
        ([("a.z.q", "X"), ("a.c.d.e", "X"), ("a.b", "X"), ("a", "Y")], "unit 'a.b' and unit 'a'"),
        ([("a.z.q", "X"), ("a.c.d", "X"), ("a", "Y")], "unit 'a.c.d' and unit 'a'"),
    ],
)
def test_memory_tree_and_spool_name_the_same_clash(tmp_path, temp_root, units, message):
    data = []
    for spelled, text in units:
        key, _, path = spelled.partition("=")
        extensions = {"json_path": json.dumps(path.split("."))} if path else {}
        data.append((key, Data(source=text, extensions=extensions)))
    for padded in (data, _PAD + data):
        with pytest.raises(ValueError, match=message):
            export_json_i18n(BaseStructure("en", None, dict(padded)), tmp_path / "a.json")
        with pytest.raises(ValueError, match=message):
            export_json_i18n(StreamingStructure("en", None, iter(padded)), tmp_path / "a.json")
    assert list(tmp_path.iterdir()) == [temp_root]
    assert list(temp_root.iterdir()) == []


def test_in_memory_document_writes_a_lone_surrogate_as_its_escape(tmp_path):
    document = BaseStructure("en", "de", {"a.b": Data(source="x", target="\ud800!")}, ("de",))
    export_json_i18n(document, tmp_path / "de.json")
    assert (tmp_path / "de.json").read_bytes() == b'{\n  "a": {\n    "b": "\\ud800!"\n  }\n}\n'
@pytest.mark.parametrize("nested", [True, False])
def test_lone_surrogates_the_reader_accepts_are_written(tmp_path, nested):
    # JSON escapes may spell half a surrogate pair, in values and keys alike.
    source = tmp_path / "en.json"
    source.write_text('{"k": "a\\ud800b", "n\\udfff": {"x": "\\udc00"}, "t": "x"}', encoding="utf-8")
    units = read_units(source)
    export_json_i18n(BaseStructure("en", None, units), tmp_path / "again.json", nested=nested)
    # Flat output keeps the texts by key, not the nesting.
    assert {k: u.source for k, u in read_units(tmp_path / "again.json").items()} == {k: u.source for k, u in units.items()}
    units["t"].targets = {"de": TargetData(text="\ud83d")}
    export_json_i18n(BaseStructure("en", None, units, ("de", "fr")), tmp_path / "out", nested=nested)
    assert json.loads((tmp_path / "out" / "de.json").read_text(encoding="utf-8", errors="surrogatepass"))["t"] == "\ud83d"
