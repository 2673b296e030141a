"""An in-memory document's PO export keeps its entries as records instead of
spooling them: the file must be the spooled road's byte for byte, with the
same warnings, for documents from every reader, as read, after edits and
after every field of every unit was read."""

import copy
import logging
import subprocess
import textwrap
from pathlib import Path

import pytest

import varno
from varno.data.structure import BaseStructure, Data
from varno.export_projection import prepare_export_document
from varno.po.writer import _write_single_file

from .po_support import document, msgfmt_check

CATALOG = textwrap.dedent(
    """\
    # Translator header comment.
    msgid ""
    msgstr ""
    "Project-Id-Version: demo 1.0\\n"
    "Language: de\\n"
    "MIME-Version: 1.0\\n"
    "Content-Type: text/plain; charset=UTF-8\\n"
    "Content-Transfer-Encoding: 8bit\\n"
    "Plural-Forms: nplurals=2; plural=(n != 1);\\n"

    # A translator comment
    #. An extracted comment
    #: src/app.py:10 src/app.py:20
    #, fuzzy, python-format
    #| msgid "Old %(name)s"
    msgid "Hello %(name)s"
    msgstr "Hallo %(name)s"

    msgctxt "menu"
    msgid "Open"
    msgstr "Öffnen"

    msgctxt "verb"
    msgid "Open"
    msgstr "Öffne"

    #: src/files.py:5
    msgid "One file"
    msgid_plural "%d files"
    msgstr[0] "Eine Datei"
    msgstr[1] "%d Dateien"

    msgctxt "folders"
    msgid "One folder"
    msgid_plural "%d folders"
    msgstr[0] ""
    msgstr[1] ""

    msgid ""
    "Line one\\n"
    "Line two"
    msgstr ""
    "Zeile eins\\n"
    "Zeile zwei"

    msgid "A long explanatory message that goes on well beyond the width of a single line of the file"
    msgstr "Eine lange erklärende Nachricht, die weit über die Breite einer einzelnen Zeile der Datei hinausgeht"

    msgid "Untranslated"
    msgstr ""

    #~ msgid "Gone"
    #~ msgstr "Weg"
    """
)


def _spooled_bytes(doc, path):
    """The file the spool writes for the same units."""
    _write_single_file(prepare_export_document(doc, resolve_placeholders=True), path, None, False)
    return path.read_bytes()


def _both_roads(doc, tmp_path, caplog):
    caplog.clear()
    with caplog.at_level(logging.INFO, logger="varno"):
        doc.export.po(str(tmp_path / "memory.po"))
    memory_log = [record.getMessage() for record in caplog.records]
    caplog.clear()
    with caplog.at_level(logging.INFO, logger="varno"):
        spooled = _spooled_bytes(doc, tmp_path / "spooled.po")
    spooled_log = [record.getMessage() for record in caplog.records]
    written = (tmp_path / "memory.po").read_bytes()
    assert written == spooled
    assert memory_log == spooled_log
    msgfmt_check(tmp_path / "memory.po")
    return written


@pytest.fixture
def catalog(tmp_path):
    path = tmp_path / "catalog.po"
    path.write_text(CATALOG, encoding="utf-8")
    subprocess.run(["msgcat", "-o", str(path), str(path)], check=True)
    return path


def _read_from(kind, catalog, tmp_path):
    """The catalog as read back from the given format."""
    read = varno.parse.file(str(catalog))
    if kind == "po":
        return read
    written = tmp_path / f"catalog.{kind}"
    getattr(read.export, kind)(str(written))
    return varno.parse.file(str(written))


def _edited(doc):
    edited = copy.deepcopy(doc)
    for number, unit in enumerate(edited.data.values()):
        if number % 2 == 0 and unit.plural is None and unit.source:
            unit.target = "Neu: " + unit.source
    return edited


def _every_field_read(doc):
    for unit in doc.data.values():
        for name in ("source", "target", "targets", "status", "comments", "extensions", "meta", "tags", "plural"):
            getattr(unit, name)
        for target in unit.targets.values():
            repr(target)
        for comment in unit.comments:
            comment.extensions
    return doc


@pytest.mark.parametrize("kind", ["po", "xliff", "tmx", "json"])
@pytest.mark.parametrize("state", ["as read", "edited", "every field read"])
def test_memory_road_writes_the_spooled_bytes(kind, state, catalog, tmp_path, caplog):
    doc = _read_from(kind, catalog, tmp_path)
    if state == "edited":
        doc = _edited(doc)
    elif state == "every field read":
        doc = _every_field_read(doc)
    _both_roads(doc, tmp_path, caplog)


def _unit(source, target=None, **extensions):
    unit = Data(source=source, target=target)
    unit.extensions = dict(extensions)
    return unit


@pytest.mark.parametrize(
    "units",
    [
        # Repeated pairs: renamed entries, and a rename that is taken too.
        {"a": _unit("Same", "Gleich"), "b": _unit("Same", "Auch"), "b #2": _unit("Same", "Dritte")},
        # A unit id that the entry does not give back: a marker comment.
        {"id-1": _unit("Text", "Text übersetzt"), "id-2": _unit("", "")},
        # Texts that disagree on line feeds: written as fuzzy, with a warning.
        {"x": _unit("\nLeading", "No leading"), "y": _unit("Trailing\n", "Trailing\n")},
        # Flags, references and obsolete entries from extensions.
        {
            "f": _unit("Flagged", "Markiert", flags="c-format, no-wrap", references="a.c:1, b.c:2"),
            "o": _unit("Old", "Alt", po_obsolete="true"),
        },
    ],
    ids=["renames", "markers", "line feeds", "extensions"],
)
def test_memory_road_on_built_documents(units, tmp_path, caplog):
    _both_roads(document(units), tmp_path, caplog)


def test_memory_road_many_entries_across_batches(tmp_path, caplog):
    # More entries than one claim batch holds, with a repeat in a later batch.
    units = {f"unit {number}": _unit(f"Text {number % 300}", f"Übersetzung {number}") for number in range(700)}
    _both_roads(document(units), tmp_path, caplog)


def test_memory_road_refusal_is_the_spooled_one(tmp_path):
    doc = document({"a": _unit("Bad \x04 msgid", "x")})
    with pytest.raises(ValueError) as memory:
        doc.export.po(str(tmp_path / "memory.po"))
    with pytest.raises(ValueError) as spooled:
        _spooled_bytes(doc, tmp_path / "spooled.po")
    assert str(memory.value) == str(spooled.value)
    assert not (tmp_path / "memory.po").exists()
