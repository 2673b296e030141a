"""The front end's entry points: dispatch, argument checks, root probe, and
the same document whatever road a file takes."""

import asyncio
import subprocess
import sys
from pathlib import Path

import pytest

import varno.importers as importers
from varno.data.structure import BaseStructure, StreamingStructure
from varno.types.content import TagSyntax

from import_fixtures import PO_TEXT, XLIFF_MULTILINGUAL, XLIFF_SINGLE, tmx_text


def _units(document: BaseStructure) -> dict:
    return {
        unit_id: (unit.source, unit.target, unit.status, dict(unit.targets and {k: v.text for k, v in unit.targets.items()}))
        for unit_id, unit in document.data.items()
    }


def test_loading_the_front_end_loads_no_exporter() -> None:
    # A fresh interpreter: other tests load exporters into this one.
    probe = (
        "import sys, varno.importers; "
        "print([m for m in sys.modules if m.startswith('varno.exporters.') and m != 'varno.exporters.varno'])"
    )
    result = subprocess.run([sys.executable, "-c", probe], capture_output=True, text=True, check=True)
    assert result.stdout.strip() == "[]"


# Loaded only by the files or roads that need them: spools, archives, output
# files, logging a warning.
_NOT_LOADED_BY_A_SMALL_PO_READ = (
    "openpyxl", "asyncio", "tqdm", "sqlite3", "tempfile", "zipfile", "pickle", "logging", "secrets", "shutil",
)


def test_reading_a_small_po_file_loads_only_what_it_needs(write_file) -> None:
    path = write_file("de.po", PO_TEXT)
    probe = (
        "import sys, varno; document = varno.parse.file(sys.argv[1]); "
        f"print(len(document.data), [m for m in {_NOT_LOADED_BY_A_SMALL_PO_READ!r} if m in sys.modules])"
    )
    result = subprocess.run([sys.executable, "-c", probe, path], capture_output=True, text=True, check=True)
    assert result.stdout.strip() == "5 []"
    assert result.stderr == ""  # read before any bar was due


# A write's hidden names are drawn from the system's random source alone:
# no hashing or random-number modules for a small catalog written back.
_NOT_LOADED_BY_A_SMALL_PO_WRITE = (*_NOT_LOADED_BY_A_SMALL_PO_READ, "hashlib", "hmac", "random")


def test_reading_and_writing_back_a_small_po_file_loads_only_what_it_needs(write_file) -> None:
    path = write_file("de.po", PO_TEXT)
    probe = (
        "import sys, varno; document = varno.parse.file(sys.argv[1]); document.export.po(sys.argv[1] + '.out.po'); "
        f"print(len(varno.parse.file(sys.argv[1] + '.out.po').data), "
        f"[m for m in {_NOT_LOADED_BY_A_SMALL_PO_WRITE!r} if m in sys.modules])"
    )
    result = subprocess.run([sys.executable, "-c", probe, path], capture_output=True, text=True, check=True)
    assert result.stdout.strip() == "5 []"


@pytest.mark.parametrize(
    ("call", "kwargs"),
    [
        (importers.import_file, {"tag_syntax": "html"}),
        (importers.stream_file, {"include_tags": 1}),
        (importers.import_file_async, {"runtime_placeholders": None}),
        (importers.import_po, {"progress": "yes"}),
        (importers.import_tmx, {"mode": "full"}),
        (importers.import_xliff, {"unsupported_tags": "error"}),
    ],
)
def test_wrong_types_fail_before_the_file_is_touched(call, kwargs) -> None:
    with pytest.raises(TypeError):
        call("/does/not/exist.po", **kwargs)


def test_non_text_path_is_a_type_error() -> None:
    with pytest.raises(TypeError):
        importers.import_file(Path("/x.po"))  # type: ignore[arg-type]


@pytest.mark.parametrize(
    ("data", "expected"),
    [
        (b'<?xml version="1.0"?><!-- c --><!DOCTYPE tmx><tmx version="1.4">', "tmx"),
        (b"<TMX>", "tmx"),
        (b'<x:xliff xmlns:x="urn:oasis:names:tc:xliff:document:1.2">', "xliff"),
        (b"<tm", "tm"),
        (b"", ""),
        (b"abc<", ""),
        (b"< tmx>", ""),
    ],
)
def test_root_probe(data: bytes, expected: str) -> None:
    assert importers._peek_xml_root(data) == expected


def test_wrong_root_message(write_file) -> None:
    path = write_file("a.xlf", XLIFF_SINGLE)
    with pytest.raises(ValueError) as caught:
        importers.import_tmx(path)
    assert str(caught.value) == f"Expected TMX XML root in {path!r}, found 'xliff'"
    empty = write_file("e.tmx", "")
    with pytest.raises(ValueError, match="found 'unknown'"):
        importers.import_tmx(empty)


@pytest.mark.parametrize("encoding", ["utf-16", "utf-16-le", "utf-16-be"])
def test_utf16_tmx_passes_the_root_check_and_imports(tmp_path: Path, encoding: str) -> None:
    path = tmp_path / "wide.tmx"
    declared = "UTF-16"
    path.write_bytes(tmx_text(3, encoding=declared).encode(encoding))
    for progress in (True, False):
        document = importers.import_tmx(str(path), progress=progress)
        assert [unit.source for unit in document.data.values()] == ["Source 0", "Source 1", "Source 2"]


def test_utf16_xliff_passes_the_root_check(tmp_path: Path) -> None:
    path = tmp_path / "wide.xlf"
    path.write_bytes(XLIFF_SINGLE.replace("UTF-8", "UTF-16").encode("utf-16"))
    importers._validate_xml_root(str(path), "xliff")


def test_po_roads_agree(write_file) -> None:
    path = write_file("de.po", PO_TEXT)
    with_bar = importers.import_po(path, progress=True)
    without_bar = importers.import_po(path, progress=False)
    streamed = importers.stream_po(path)
    streamed_units = dict(streamed.items)
    assert list(with_bar.data) == list(without_bar.data) == list(streamed_units)
    assert _units(with_bar) == _units(without_bar)
    assert [u.extensions for u in with_bar.data.values()] == [u.extensions for u in without_bar.data.values()]
    assert with_bar.source_locale == without_bar.source_locale
    assert with_bar.target_locale == without_bar.target_locale == "de"


_PO_PLACEHOLDERS = """msgid ""
msgstr ""
"Language: de\\n"
"Plural-Forms: nplurals=2; plural=(n != 1);\\n"

#, c-format
msgid "Copy %s to %d places"
msgstr "%s an %d Stellen kopieren"

#, python-format
msgid "Hello %(name)s, <b>{0}</b> new"
msgstr "Hallo %(name)s, <b>{0}</b> neu"

msgid "Open <a href=\\"x\\">{count}</a> files"
msgstr "<a href=\\"x\\">{count}</a> Dateien öffnen"

#, c-format
msgid "%d file"
msgid_plural "%d files"
msgstr[0] "%d Datei"
msgstr[1] "%d Dateien"
"""


@pytest.mark.parametrize(
    "options",
    [
        {},
        {"include_tags": True},
        {"inline_placeholders": False},
        {"runtime_placeholders": False, "include_tags": True},
        {"placeholder_syntaxes": ["printf"]},
    ],
)
def test_po_placeholders_projected_by_the_reader_equal_those_projected_in_python(write_file, options) -> None:
    # The whole-file road without a bar projects in Python; the others let
    # the reader project as it reads.
    path = write_file("de.po", _PO_PLACEHOLDERS)
    expected = importers.import_po(path, progress=False, **options)
    if not options:
        assert all(unit.tags is not None for unit in expected.data.values())
    assert importers.import_po(path, progress=True, **options).data == expected.data
    assert dict(importers.stream_po(path, **options).items) == expected.data


@pytest.mark.parametrize("fixture", [XLIFF_SINGLE, XLIFF_MULTILINGUAL])
def test_xliff_roads_agree(write_file, fixture: str) -> None:
    path = write_file("f.xlf", fixture)
    with_bar = importers.import_xliff(path, progress=True)
    without_bar = importers.import_xliff(path, progress=False)
    assert list(with_bar.data) == list(without_bar.data)
    assert _units(with_bar) == _units(without_bar)
    assert with_bar.target_locales == without_bar.target_locales


def test_multilingual_xliff_folds_into_multi_target_units(write_file) -> None:
    document = importers.import_xliff(write_file("m.xlf", XLIFF_MULTILINGUAL), progress=False)
    assert len(document.data) == 2
    greet = next(iter(document.data.values()))
    assert {locale: target.text for locale, target in greet.targets.items()} == {"de": "Hallo", "fr": "Bonjour"}


def test_dispatch_reaches_each_format(write_file) -> None:
    cases = {
        "a.po": PO_TEXT,
        "b.xlf": XLIFF_SINGLE,
        "c.tmx": tmx_text(2),
        "d.csv": "id,source,target\nk1,Hello,Hallo\n",
        "e.json": '{"greeting": {"hello": "Hello"}}',
        "f.html": "<html lang='en'><body><p>Hello there</p></body></html>",
    }
    for name, content in cases.items():
        path = write_file(name, content)
        document = importers.import_file(path)
        assert isinstance(document, BaseStructure) and document.data, name
        streamed = importers.stream_file(path)
        assert isinstance(streamed, StreamingStructure)
        assert [unit.source for _, unit in streamed.items] == [unit.source for unit in document.data.values()], name

        async def collect() -> list:
            return [pair async for pair in importers.import_file_async(path)]

        assert [unit.source for _, unit in asyncio.run(collect())] == [u.source for u in document.data.values()]


def test_unrecognised_file_raises_the_detection_error(write_file) -> None:
    path = write_file("x.bin", "\x00\x01garbage")
    with pytest.raises(ValueError, match="Could not detect input format"):
        importers.import_file_async(path)


def test_office_entry_points_name_what_is_missing(write_file) -> None:
    pytest.importorskip("docx")
    try:
        import varno.office  # noqa: F401
    except ImportError:
        with pytest.raises(ImportError, match="varno.office"):
            importers.import_docx(write_file("x.docx", ""))
    else:
        pytest.skip("the Office package is installed")


def test_varno_document_reads_in_the_syntax_of_its_input_format() -> None:
    cases = [
        ({}, TagSyntax.HTML),
        ({"input_format": "po"}, TagSyntax.HTML),
        ({"input_format": "TMX"}, TagSyntax.HTML),
        ({"input_format": "tmx"}, TagSyntax.TMX_14),
        ({"input_format": "xliff", "xliff_version": "2.1"}, TagSyntax.XLIFF_21),
        ({"input_format": "xliff", "xliff_version": "2"}, TagSyntax.XLIFF_20),
        ({"input_format": "xliff"}, TagSyntax.XLIFF_12),
        ({"input_format": "idml"}, TagSyntax.IDML),
    ]
    for extensions, expected in cases:
        assert importers._native_syntax_for_extensions(extensions) is expected
