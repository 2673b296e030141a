"""A document read as usual, its units' costly parts left as the reader's
compact records until they are first read, equals the one built whole at
read time (the readers' eager road), on every PO, XLIFF and TMX file other
tools wrote: every unit and every field read through its public attributes
(whole and streamed), and the same bytes written by every writer, untouched
and after an edit of every translation.

The lazily read document is written before anything reads its units, so
each writer meets the records as the reader left them.
"""

from __future__ import annotations

import dataclasses
import gc
import logging
from collections.abc import Iterator
from contextlib import contextmanager
from pathlib import Path

import pytest

import varno
import varno._interchange_native as native
from shared_data import files_under, new_makers, params_or_skip, real_files

FOLDERS = (real_files("interchange"), new_makers("interchange"), new_makers("catalogs"))
SUFFIXES = {".po": "po", ".pot": "po", ".xlf": "xliff", ".xliff": "xliff", ".xliff2": "xliff",
            ".sdlxliff": "xliff", ".tmx": "tmx"}
ALL_FILES = params_or_skip(files_under(FOLDERS, "**/*", SUFFIXES), FOLDERS)

# Every writer of a document on its own (the Office and IDML writers need an
# original of their own format); a workbook is compared by its cells, its
# package holding the time it was written.
WRITERS = {
    "po": lambda document, out: document.export.po(out),
    "xliff": lambda document, out: document.export.xliff(out),
    "xliff by resource": lambda document, out: document.export.xliff(out, group_by_resource=True),
    "xliff unresolved": lambda document, out: document.export.xliff(out, resolve_placeholders=False),
    "tmx": lambda document, out: document.export.tmx(out),
    "varno": lambda document, out: document.export.varno(out),
    "json": lambda document, out: document.export.json(out),
    "json_i18n": lambda document, out: document.export.json_i18n(out),
    "csv": lambda document, out: document.export.csv(out),
    "xlsx": lambda document, out: document.export.xlsx(out),
    "html": lambda document, out: document.export.html(out),
}


@contextmanager
def _eager() -> Iterator[None]:
    before = native.eager_records(True)
    try:
        yield
    finally:
        native.eager_records(before)


def _outcome(run) -> object:
    try:
        return run()
    except (ValueError, OSError) as error:
        return f"{type(error).__name__}: {error}"


def _read(path: Path, *, eager: bool) -> object:
    if not eager:
        return _outcome(lambda: varno.parse.file(str(path)))
    with _eager():
        return _outcome(lambda: varno.parse.file(str(path)))


def _fields(record: object) -> object:
    """Every public field of a record, read through its attribute, nested
    records and containers alike."""
    if dataclasses.is_dataclass(record) and not isinstance(record, type):
        return (type(record).__name__,
                {field.name: _fields(getattr(record, field.name)) for field in dataclasses.fields(record)})
    if isinstance(record, dict):
        return {key: _fields(value) for key, value in record.items()}
    if isinstance(record, (list, tuple)):
        return [_fields(value) for value in record]
    return record


def _written(document: object, writer: str, out: Path, caplog) -> tuple[object, list[str]]:
    caplog.clear()
    result = _outcome(lambda: WRITERS[writer](document, str(out)))
    warnings = [record.getMessage() for record in caplog.records if record.levelno >= logging.WARNING]
    if isinstance(result, str) or not out.exists():
        return result, warnings
    if writer == "xlsx":
        import openpyxl

        book = openpyxl.load_workbook(out)
        return [[cell.value for cell in row] for sheet in book.worksheets for row in sheet.iter_rows()], warnings
    return out.read_bytes(), warnings


def _documents(path: Path) -> tuple[object, object]:
    lazy, eager = _read(path, eager=False), _read(path, eager=True)
    if isinstance(lazy, str) or isinstance(eager, str):
        assert lazy == eager
        pytest.skip(f"refused alike on both roads: {lazy}")
    return lazy, eager


def _upper(document) -> None:
    for unit in document.data.values():
        if unit.target is not None:
            unit.target = unit.target.upper()
        for entry in unit.targets.values():
            if entry.text is not None:
                entry.text = entry.text.upper()


@pytest.mark.parametrize("path", ALL_FILES)
def test_every_unit_reads_as_the_eagerly_built_one(path):
    lazy, eager = _documents(path)
    assert list(lazy.data) == list(eager.data)
    for unit_id, unit in lazy.data.items():
        built = eager.data[unit_id]
        assert _fields(unit) == _fields(built), unit_id
        assert unit == built and repr(unit) == repr(built), unit_id
    assert _fields(lazy) == _fields(eager)


def _streamed(path: Path) -> object:
    return _outcome(lambda: list(varno.stream.file(str(path)).items))


@pytest.mark.parametrize("path", ALL_FILES)
def test_every_streamed_unit_reads_as_the_eagerly_built_one(path):
    lazy = _streamed(path)
    with _eager():
        eager = _streamed(path)
    if isinstance(lazy, str) or isinstance(eager, str):
        assert lazy == eager
        return
    assert [unit_id for unit_id, _ in lazy] == [unit_id for unit_id, _ in eager]
    for (unit_id, unit), (_, built) in zip(lazy, eager):
        assert _fields(unit) == _fields(built), unit_id


@pytest.mark.parametrize("edited", [False, True], ids=["untouched", "upper-cased"])
@pytest.mark.parametrize("path", ALL_FILES)
def test_every_writer_writes_the_eagerly_built_documents_bytes(tmp_path, caplog, path, edited):
    lazy, eager = _documents(path)
    if edited:
        _upper(lazy)
        _upper(eager)
    for writer in WRITERS:
        name = writer.split()[0] + "." + writer.split()[0]
        assert _written(lazy, writer, tmp_path / f"lazy-{name}", caplog) == _written(
            eager, writer, tmp_path / f"eager-{name}", caplog
        ), writer
    fmt = SUFFIXES[path.suffix.lower()]
    regen = lambda document, out: getattr(document.regen, fmt)(str(path), str(out))  # noqa: E731
    lazy_out, eager_out = tmp_path / ("lazy" + path.suffix), tmp_path / ("eager" + path.suffix)
    lazy_result, eager_result = _outcome(lambda: regen(lazy, lazy_out)), _outcome(lambda: regen(eager, eager_out))
    assert isinstance(lazy_result, str) == isinstance(eager_result, str), (lazy_result, eager_result)
    if not isinstance(lazy_result, str):
        assert lazy_out.read_bytes() == eager_out.read_bytes()


SMALL_FILES = {
    "de.po": (
        'msgid ""\nmsgstr "Language: de\\n"\n\n'
        '# note\n#. extracted\n#: a.c:1\n#, c-format\nmsgid "Hello %s"\nmsgstr "Hallo %s"\n\n'
        'msgid "file"\nmsgid_plural "files"\nmsgstr[0] "Datei"\nmsgstr[1] "Dateien"\n\n'
        'msgid "plain"\nmsgstr "schlicht"\n'
    ),
    "de.xlf": (
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        '<xliff version="1.2" xmlns="urn:oasis:names:tc:xliff:document:1.2">'
        '<file original="f" source-language="en" target-language="de" datatype="plaintext"><body>'
        '<trans-unit id="a"><source>Save <g id="1">now</g></source><target>Jetzt <g id="1">speichern</g></target>'
        '<note>a note</note></trans-unit>'
        '<trans-unit id="b"><source>Plain</source><target>Schlicht</target></trans-unit>'
        '</body></file></xliff>\n'
    ),
}


@pytest.mark.parametrize("name", list(SMALL_FILES))
def test_a_read_leaves_its_records_to_reference_counting(tmp_path, name):
    # The records of a unit hold no cycle: a read leaves the cyclic
    # collector nothing to walk but the document's own mapping.
    path = tmp_path / name
    path.write_text(SMALL_FILES[name], encoding="utf-8")
    document = varno.parse.file(str(path))
    units = list(document.data.values())
    assert len(units) >= 2
    for unit in units:
        assert not gc.is_tracked(unit)
        assert not any(gc.is_tracked(comment) for comment in unit.comments)
        assert unit.plural is None or not gc.is_tracked(unit.plural)
    assert any(unit.comments for unit in units)
    with _eager():
        eager = varno.parse.file(str(path))
    assert all(gc.is_tracked(unit) for unit in eager.data.values())
    assert document.data == eager.data
