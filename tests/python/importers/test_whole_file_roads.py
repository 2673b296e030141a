"""A whole XLIFF or TMX import gives one document whatever road it takes:
the native whole-file build (with or without a bar) and the extractor
collected under a bar, over a table of small files and option sets."""

import dataclasses

import pytest

import varno.importers as importers
from varno.data.read_options import ReadOptions
from varno.importers import tmx as tmx_import
from varno.importers import xliff as xliff_import
from varno.tmx.reader.models import TmxParseMode
from varno.types.content import TagSyntax, UnsupportedTagPolicy

from import_fixtures import PO_TEXT
from interchange_road_fixtures import TMX_FILES, XLIFF_FILES

READER_OPTIONS = {
    "defaults": {},
    "tags": {"include_tags": True},
    "html tags": {"include_tags": True, "tag_syntax": TagSyntax.HTML},
    "no runtime": {"runtime_placeholders": False},
    "no inline": {"inline_placeholders": False},
    "no placeholders": {"runtime_placeholders": False, "inline_placeholders": False},
    "tags only": {"runtime_placeholders": False, "inline_placeholders": False, "include_tags": True},
    "printf": {"placeholder_syntaxes": ["printf"]},
}

TMX_OPTIONS = {
    "defaults": {},
    "text": {"mode": TmxParseMode.TEXT},
    "text and status": {"mode": TmxParseMode.TEXT_WITH_STATUS},
    "domain": {"domain": "ui"},
    "both languages": {"source_language": "en", "target_language": "de"},
    "one target": {"target_language": "fr"},
    # Languages the header does not name, and empty ones, which name none.
    "another source": {"source_language": "fr"},
    "another source and target": {"source_language": "fr", "target_language": "de"},
    "another region": {"source_language": "en-GB", "target_language": "de"},
    "the header's source as target": {"source_language": "fr", "target_language": "en"},
    "empty languages": {"source_language": "", "target_language": ""},
    "empty source": {"source_language": ""},
}

_METADATA = (
    "source_locale", "target_locale", "target_locales", "format_version", "export_origin", "export_timestamp",
    "source_language", "target_language", "target_languages", "extensions",
)


def _differences(expected, actual) -> list[str]:
    found = [
        f"document.{name}: {getattr(expected, name)!r} != {getattr(actual, name)!r}"
        for name in _METADATA
        if getattr(expected, name) != getattr(actual, name)
    ]
    if list(expected.data) != list(actual.data):
        found.append(f"unit ids: {list(expected.data)} != {list(actual.data)}")
    for unit_id, unit in expected.data.items():
        other = actual.data.get(unit_id)
        if other is None or other == unit:
            continue
        for field in dataclasses.fields(unit):
            if getattr(unit, field.name) != getattr(other, field.name):
                found.append(f"{unit_id}.{field.name}: {getattr(unit, field.name)!r} != {getattr(other, field.name)!r}")
    return found


def _outcome(call, *args, **kwargs):
    try:
        return call(*args, **kwargs)
    except Exception as error:  # the roads must fail alike too
        return error


def _assert_same(expected, actual) -> None:
    if isinstance(expected, Exception) or isinstance(actual, Exception):
        assert repr(expected) == repr(actual)
        return
    assert _differences(expected, actual) == []


_READER_CASES = [pytest.param(options, id=name) for name, options in READER_OPTIONS.items()]


@pytest.mark.parametrize("options", _READER_CASES)
@pytest.mark.parametrize("name", list(XLIFF_FILES))
def test_xliff_roads_give_one_document(write_file, name: str, options: dict) -> None:
    path = write_file(f"{name}.xlf", XLIFF_FILES[name])
    extracted = _outcome(xliff_import._extracted_xliff, path, True, _reader_arguments(options))
    _assert_same(extracted, _outcome(importers.import_xliff, path, progress=False, **options))
    _assert_same(extracted, _outcome(importers.import_xliff, path, progress=True, **options))


# The TMX reading options with the default reader options, and the reader
# options with the default TMX ones.
_TMX_CASES = [pytest.param(options, {}, id=name) for name, options in TMX_OPTIONS.items()] + [
    pytest.param({}, options, id=name) for name, options in READER_OPTIONS.items() if options
]


@pytest.mark.parametrize(("tmx_options", "options"), _TMX_CASES)
@pytest.mark.parametrize("name", list(TMX_FILES))
def test_tmx_roads_give_one_document(write_file, name: str, tmx_options: dict, options: dict) -> None:
    path = write_file(f"{name}.tmx", TMX_FILES[name])
    arguments = (
        tmx_options.get("source_language"), tmx_options.get("target_language"), tmx_options.get("domain"),
        tmx_options.get("mode", TmxParseMode.FULL),
    )
    extracted = _outcome(tmx_import._extracted_tmx, path, *arguments, True, _reader_arguments(options))
    _assert_same(extracted, _outcome(importers.import_tmx, path, *arguments, progress=False, **options))
    _assert_same(extracted, _outcome(importers.import_tmx, path, *arguments, progress=True, **options))


def _reader_arguments(options: dict) -> ReadOptions:
    return ReadOptions(**options)


@pytest.mark.parametrize(
    ("fixture", "unit_id", "locale"), [("empty_seg", "e", "de"), ("empty_seg", "g", "de")]
)
def test_an_empty_tmx_segment_reads_back_as_an_empty_translation(write_file, fixture, unit_id, locale) -> None:
    path = write_file("e.tmx", TMX_FILES[fixture])
    for progress in (True, False):
        assert importers.import_tmx(path, progress=progress).data[unit_id].targets[locale].text == ""


def test_xliff_plural_forms_carry_their_entry_on_the_whole_file_road(write_file) -> None:
    path = write_file("p.xlf", XLIFF_FILES["plural_group"])
    document = importers.import_xliff(path, progress=False)
    first, second = document.data["7[0]"], document.data["7[1]"]
    assert first.plural is not None and first.plural.variant == "%d apples"
    assert second.plural is not None and second.plural.extensions == {"gettext_index": "1"}
    assert {key: first.extensions[key] for key in ("po_msgid", "po_msgid_plural", "gettext_index", "po_entry_index")} == {
        "po_msgid": "One apple", "po_msgid_plural": "%d apples", "gettext_index": "0", "po_entry_index": "7"
    }
    assert document.data["8"].plural is None


def test_xliff_ids_that_end_as_plural_forms_are_none_outside_a_catalog(write_file) -> None:
    # Another tool's ids ("p[0]", an element path's "text:p[0]"), with
    # neither a plural group nor gettext contexts around them.
    path = write_file("p.xlf", XLIFF_FILES["plural_ids"])
    document = importers.import_xliff(path, progress=False)
    assert [unit.plural for unit in document.data.values()] == [None] * len(document.data)
    assert not any("po_msgid" in unit.extensions for unit in document.data.values())


def test_the_whole_file_build_reports_its_units_batch_by_batch(write_file) -> None:
    from varno.parsers.interchange import try_native_projected_materialize

    units = "".join(f'<trans-unit id="u{i}"><source>Text {i}</source></trans-unit>' for i in range(600))
    path = write_file("many.xlf", XLIFF_FILES["plain"].replace("<body>\n", "<body>\n" + units, 1))
    counts: list[int] = []
    materialized = try_native_projected_materialize(
        path, "xliff", runtime_placeholders=True, inline_placeholders=True, placeholder_syntaxes=None,
        progress=counts.append,
    )
    assert materialized is not None
    assert len(counts) > 1 and sum(counts) == len(materialized[0].data) == 603


def test_a_failing_progress_report_ends_the_build(write_file) -> None:
    from varno.parsers.interchange import try_native_projected_materialize

    def report(count: int) -> None:
        raise KeyboardInterrupt

    path = write_file("p.xlf", XLIFF_FILES["plain"])
    with pytest.raises(KeyboardInterrupt):
        try_native_projected_materialize(
            path, "xliff", runtime_placeholders=True, inline_placeholders=True, placeholder_syntaxes=None,
            progress=report,
        )
    with pytest.raises(TypeError, match="callable or None object expected; got int"):
        try_native_projected_materialize(
            path, "xliff", runtime_placeholders=True, inline_placeholders=True, placeholder_syntaxes=None,
            progress=3,  # type: ignore[arg-type]
        )


PO_FILES = {
    "catalog": PO_TEXT,
    "flags and placeholders": """msgid ""
msgstr ""
"Language: de\\n"
"Plural-Forms: nplurals=2; plural=(n != 1);\\n"

# translator says
#. extracted
#: a.c:1 b.c:2
#, c-format
msgid "Copy %s to %d places"
msgstr "%s an %d Stellen kopieren"

#, python-format
msgid "Hello %(name)s, <b>{0}</b> new"
msgstr "Hallo %(name)s, <b>{0}</b> neu"

#| msgid "Old <i>text</i>"
msgid "Open <a href=\\"x\\">{count}</a> files"
msgstr ""

#, c-format
msgid "%d file"
msgid_plural "%d files"
msgstr[0] "%d Datei"
msgstr[1] "%d Dateien"

#~ msgid "gone"
#~ msgstr "weg"
""",
}


@pytest.mark.parametrize("options", _READER_CASES)
@pytest.mark.parametrize("name", list(PO_FILES))
def test_po_whole_imports_give_the_streamed_document(write_file, name: str, options: dict) -> None:
    # The stream reads batch by batch through the PoReader, projecting as it
    # reads; the whole import builds the file in one native call.
    path = write_file("de.po", PO_FILES[name])
    streamed = importers.stream_po(path, **options)
    units = dict(streamed.items)
    for progress in (True, False):
        document = importers.import_po(path, progress=progress, **options)
        assert [f"{n}: {getattr(document, n)!r}" for n in _METADATA if n != "format_version"] == [
            f"{n}: {getattr(streamed, n)!r}" for n in _METADATA if n != "format_version"
        ]
        assert document.format_version == "0.1"
        assert list(document.data) == list(units)
        assert [u for u in units if document.data[u] != units[u]] == []


def test_the_whole_po_import_fails_as_the_stream(write_file) -> None:
    cases = [
        (write_file("de.po", PO_TEXT), {"placeholder_syntaxes": ["no-such-syntax"]}),
        (write_file("cut.po", 'msgid "a"\nmsgstr "b"\n\nmsgid "c\n'), {}),
    ]
    for path, options in cases:
        streamed = _outcome(lambda: dict(importers.stream_po(path, **options).items))
        assert isinstance(streamed, Exception)
        for progress in (True, False):
            assert repr(_outcome(importers.import_po, path, progress=progress, **options)) == repr(streamed)
