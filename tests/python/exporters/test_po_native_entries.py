"""PO files whose entries the native writer builds and lays out, against the
same export with every unit left to the entry records (the per-unit road):
the same bytes and the same log messages for documents of every reader (PO
with plurals, contexts, obsolete entries, flags, comments, references and
previous strings; XLIFF, TMX, JSON i18n, CSV, the package's own format), as
read, edited and after every field was read, with placeholders resolved and
made literal; for built units with inline codes and placeholders beside
plain ones; and the same refusal for the units the native writer leaves to
the records, which are counted."""

from __future__ import annotations

import copy
import importlib
import json
import logging
import re
import subprocess
import sys
import types
from pathlib import Path
from typing import Any

import pytest

import varno
from varno.data.structure import (
    BaseStructure,
    CodePart,
    Comment,
    Data,
    Plural,
    PluralCategory,
    Tags,
    TargetData,
    TextPart,
    TranslationStatus,
)
from varno.data.tag_types import TieData, TieType
from varno.po.writer import export_po

from importers.interchange_road_fixtures import TMX_FILES, XLIFF_FILES

from .po_support import document, msgfmt_check

NATIVE = "varno._interchange_native"
T = TranslationStatus

CATALOG = """\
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
# on two lines
#. An extracted comment
#: src/app.py:10 src/app.py:20 C:\\\\src\\\\win.c
#, fuzzy, python-format
#| msgctxt "old menu"
#| msgid "Old %(name)s \\"quoted\\"\\t"
msgid "Hello %(name)s"
msgstr "Hallo %(name)s"

msgctxt "menu"
msgid "Open"
msgstr "Öffnen"

msgctxt "verb"
msgid "Open"
msgstr "Öffne"

#: src/files.py:5
#, c-format
msgid "%d file of %s"
msgid_plural "%d files of %s"
msgstr[0] "%d Datei von %s"
msgstr[1] "%d Dateien von %s"

msgid ""
"Line one\\n"
"Line two {count}"
msgstr ""
"Zeile eins\\n"
"Zeile zwei {count}"

msgid "A long explanatory message that goes on well beyond the width of a single line of the file"
msgstr "Eine lange erklärende Nachricht, die weit über die Breite einer einzelnen Zeile der Datei hinausgeht"

msgid "\\nLeading line feed"
msgstr "No leading line feed"

msgid "Untranslated"
msgstr ""

#~ msgid "Gone"
#~ msgstr "Weg"

#, fuzzy
#~ msgid "Gone too"
#~ msgstr "Auch weg"
"""


class _Spy(types.ModuleType):
    """The native module, its entry writer taking every unit (`per_unit`
    False) or none, and counting the units it leaves."""

    def __init__(self, real: Any, per_unit: bool) -> None:
        super().__init__(NATIVE)
        self._real = real
        self._per_unit = per_unit
        self.left: list[str] = []

    def __getattr__(self, name: str) -> Any:
        return getattr(self._real, name)

    def write_po_entries(self, items: Any, start: int, *rest: Any) -> tuple[bytes, int, list[str], Any]:
        if self._per_unit:
            written = (b"", start, [], None)
        else:
            written = self._real.write_po_entries(items, start, *rest)
        # A plural form the writer read comes back with its facts; any other
        # unit it stops at is left to the records.
        if written[1] < len(items) and written[3] is None:
            self.left.append(items[written[1]][0])
        return written


def _export(doc: Any, path: Path, caplog: Any, *, per_unit: bool, resolve: bool) -> tuple[object, list[str], list[str]]:
    """The file (or the refusal) and the log of one road, and the units it left to the records."""
    spy = _Spy(importlib.import_module(NATIVE), per_unit)
    caplog.clear()
    with pytest.MonkeyPatch.context() as patch, caplog.at_level(logging.INFO, logger="varno"):
        patch.setitem(sys.modules, NATIVE, spy)
        try:
            export_po(copy.deepcopy(doc), path, resolve_placeholders=resolve)
            outcome: object = path.read_bytes()
        except (ValueError, TypeError) as error:
            outcome = (type(error).__name__, str(error), path.exists())
    return outcome, [record.getMessage() for record in caplog.records], spy.left


def _both_roads(doc: Any, tmp_path: Path, caplog: Any, resolve: bool = True) -> tuple[object, list[str]]:
    """The native road's outcome, checked against the per-unit road's; the units it left."""
    native, native_log, left = _export(doc, tmp_path / "native.po", caplog, per_unit=False, resolve=resolve)
    per_unit, per_unit_log, _ = _export(doc, tmp_path / "per-unit.po", caplog, per_unit=True, resolve=resolve)
    assert native == per_unit
    assert native_log == per_unit_log
    if isinstance(native, bytes):
        msgfmt_check(tmp_path / "native.po")
    return native, left


@pytest.fixture
def catalog(tmp_path):
    path = tmp_path / "catalog.po"
    path.write_text(CATALOG, encoding="utf-8")
    subprocess.run(["msgcat", "-o", str(path), str(path)], check=True)
    return path


def _reader_files(tmp_path: Path, catalog: Path) -> list[tuple[str, Path]]:
    files = [("po", catalog)]
    for name, text in XLIFF_FILES.items():
        files.append((f"xliff-{name}", tmp_path / f"{name}.xlf"))
        files[-1][1].write_text(text, encoding="utf-8")
    for name, text in TMX_FILES.items():
        files.append((f"tmx-{name}", tmp_path / f"{name}.tmx"))
        files[-1][1].write_text(text, encoding="utf-8")
    plain = {
        "json": ({"menu": {"open": "Open %s", "close": "Close {name}"}, "plain": "Just words"}, ".json"),
        "csv": ("id,source,de\nc1,Open %s,%s öffnen\nc2,Close {name},{name} schließen\nc3,Plain,Schlicht\n", ".csv"),
    }
    for name, (content, suffix) in plain.items():
        path = tmp_path / f"doc{suffix}"
        path.write_text(content if isinstance(content, str) else json.dumps(content), encoding="utf-8")
        files.append((name, path))
    read = varno.parse.file(str(catalog))
    for kind in ("xliff", "tmx", "varno"):
        path = tmp_path / f"from-po.{kind}"
        getattr(read.export, kind)(str(path))
        files.append((f"po-via-{kind}", path))
    return files


def _edit(doc: Any, state: str) -> None:
    for number, unit in enumerate(doc.data.values()):
        if state == "every field read":
            for name in ("source", "target", "targets", "status", "comments", "extensions", "meta", "tags", "plural"):
                getattr(unit, name)
            for target in unit.targets.values():
                repr(target)
            for comment in unit.comments:
                comment.extensions
        elif state == "edited" and number % 3 != 2 and unit.plural is None:
            unit.target = "Neu: " + unit.source if number % 3 else ""
            for locale in list(unit.targets)[:1]:
                unit.targets[locale] = TargetData(text="neu " + unit.source, status=T.DRAFT)


@pytest.mark.parametrize("resolve", [True, False], ids=["resolved", "literal"])
@pytest.mark.parametrize("state", ["as read", "edited", "every field read"])
def test_documents_of_every_reader(tmp_path, catalog, caplog, state, resolve):
    compared = []
    for name, path in _reader_files(tmp_path, catalog):
        try:
            doc = varno.parse.file(str(path))
        except Exception:  # a fixture its reader is meant to refuse
            continue
        _edit(doc, state)
        _both_roads(doc, tmp_path, caplog, resolve)
        compared.append(name)
    assert {"po", "xliff-codes", "tmx-codes", "json", "csv", "po-via-varno"} <= set(compared)


def test_a_catalog_as_read_leaves_no_unit_to_the_records(tmp_path, catalog, caplog):
    written, left = _both_roads(varno.parse.file(str(catalog)), tmp_path, caplog)
    assert left == []
    assert b'#| msgctxt "old menu"\n' in written


def _tie(tie_id: str, kind: TieType, text: str) -> TieData:
    return TieData(id=tie_id, type=kind, attributes={}, original_text=text)


def _coded(source_parts: list[Any], target_parts: list[Any] | None = None, **fields: Any) -> Data:
    ties = {
        "1": _tie("1", TieType.B_OPEN, "<b>"),
        "2": _tie("2", TieType.B_CLOSE, "</b>"),
        "3": _tie("3", TieType.PLACEHOLDER_STANDALONE, "%s"),
        "4": _tie("4", TieType.BR, "<br/>"),
    }
    # Codes without a token take no room in the text.
    spell = lambda parts: "".join(p.value for p in parts if isinstance(p, TextPart))  # noqa: E731
    tags = Tags(source_tag_map=ties, source_parts=source_parts, target_tag_map=ties if target_parts else {},
                target_parts=target_parts or [])
    return Data(source=spell(source_parts), target=spell(target_parts) if target_parts else None, tags=tags, **fields)


def _units() -> dict[str, Data]:
    nested = [TextPart(value="Save "), CodePart(ref="1"), TextPart(value="all "), CodePart(ref="3"),
              CodePart(ref="2"), CodePart(ref="4")]
    return {
        "plain": Data(source="Plain", target="Schlicht", status=T.TRANSLATED),
        "paired, isolated and nested codes": _coded(nested, list(nested)),
        "placeholder only": _coded([TextPart(value="Copy "), CodePart(ref="3")]),
        "draft": Data(source="Draft", target="Entwurf", status=T.DRAFT),
        "menu\x04Open": Data(source="Open", target="Öffnen"),
        "repeat": Data(source="Plain", target="Wiederholt"),
        "repeat #2": Data(source="Plain", target="Noch einmal"),
        "marker": Data(source="Marked text", target="Markiert"),
        "": Data(source="", target="leer"),
        "line feeds": Data(source="Trailing\n", target="No trailing"),
        "comments": Data(source="Commented", target="Kommentiert", comments=[
            Comment(context="translator\r\nsays", extensions={"po_comment_kind": "translator"}),
            Comment(context="extracted\rone"), Comment(context="", context_key="keyed context"),
            Comment(context="tail", extensions={"po_comment_kind": "other"})]),
        "extensions": Data(source="Flags", target="Markierungen", extensions={
            "flags": " c-format ,, fuzzy,no-wrap ", "references": "a.c:1, b,c.c:2, lone.c , C:\\x.c:3, ,",
            "po_obsolete": " TRUE ", "varno_unit_id": "kept id"}),
        "hash references": Data(source="Refs", extensions={"references": "a.c:1 b.c: c.c:x\u3000d.c:4"}),
        "previous": Data(source="Now", target="Jetzt", extensions={
            "po_previous": 'msgctxt "ctx"\nmsgid "First "\n"second \\"quoted\\" \\\\ \\q"\r\nmsgid_plural "p"'}),
        "not obsolete": Data(source="Kept", extensions={"obsolete": "no", "po_msgctxt": "given", "po_msgid": "Given"}),
        "locales": Data(source="Menu", targets={"DE": TargetData(text="Menü", status=T.DRAFT),
                                                "fr": TargetData(text="Menu fr", status=T.REVIEWED)}),
        "unknown status": Data(source="Unknown", targets={"de": TargetData(text="Unbekannt", status=T.UNKNOWN)},
                               status=T.DRAFT),
        "wide": Data(source="日本語 " * 20 + "and more text to wrap", target="Größe " * 20),
    }


@pytest.mark.parametrize("resolve", [True, False], ids=["resolved", "literal"])
def test_built_units_with_codes_beside_plain_ones(tmp_path, caplog, resolve):
    _, left = _both_roads(document(_units()), tmp_path, caplog, resolve)
    # Pairs an earlier entry holds are renamed on the per-unit road.
    assert left == ["repeat", "repeat #2", ""]


_PO_PLACEHOLDER = ('msgid ""\nmsgstr "Language: de\\n"\n\nmsgid "Copy %s"\nmsgstr "Kopiere %s"\n\n'
                   'msgid "Plain"\nmsgstr "Schlicht"\n')
_XLIFF_PAIR = """<?xml version="1.0" encoding="UTF-8"?>
<xliff version="1.2" xmlns="urn:oasis:names:tc:xliff:document:1.2">
  <file original="a.txt" source-language="en" target-language="de" datatype="plaintext"><body>
    <trans-unit id="g"><source>Click <g id="1">here</g> now</source></trans-unit>
    <trans-unit id="plain"><source>Plain</source><target>Schlicht</target></trans-unit>
  </body></file>
</xliff>
"""

# file, its suffix, the unit edited, its new translation, what the warning
# says, the translation written
EDITED_AGAINST_CODES = {
    "placeholder left out": (_PO_PLACEHOLDER, ".po", "Copy %s", "Kopiere ohne Platzhalter",
                             "leaves out a code or placeholder", "Kopiere ohne Platzhalter"),
    "pair's end before its start": (_XLIFF_PAIR, ".xlf", "g", "{VARNO_P2}hier{VARNO_P1} Klick",
                                    "puts its end before its start", "hier Klick"),
    "pair's end left out": (_XLIFF_PAIR, ".xlf", "g", "Klick {VARNO_P1}hier jetzt",
                            "leaves out one code of a pair", "Klick hier jetzt"),
}


@pytest.mark.parametrize("case", list(EDITED_AGAINST_CODES))
def test_a_translation_edited_against_its_codes_is_left_and_warned_about(tmp_path, caplog, case):
    content, suffix, unit_id, target, warning, written_target = EDITED_AGAINST_CODES[case]
    path = tmp_path / ("in" + suffix)
    path.write_text(content, encoding="utf-8")
    doc = varno.parse.file(str(path))
    doc.data[unit_id].target = target
    written, left = _both_roads(doc, tmp_path, caplog)
    assert left == [unit_id]
    assert any(warning in message for message in caplog.messages), caplog.messages
    assert f'msgstr "{written_target}"'.encode() in written and b'msgstr "Schlicht"' in written


_PO_TOKENS = (
    'msgid ""\nmsgstr "Language: de\\n"\n\n'
    '#, c-format\nmsgid "Copy %s to %d"\nmsgstr "Kopiere %s nach %d"\n\n'
    '#, python-brace-format\nmsgid "Hello {name}"\nmsgstr "Hallo {name}"\n\n'
    '#, python-format\nmsgid "%(count)d of %(total)d"\nmsgstr "%(count)d von %(total)d"\n\n'
    'msgid "Plain"\nmsgstr "Schlicht"\n'
)

# Translations edited with every token kept: what the projection writes
# without a word, so the native writer writes them too (an edited unit costs
# what an unedited one does).
TOKENS_KEPT = {
    "upper-cased": lambda target: target.upper(),
    "a word left out": lambda target: re.sub(r"(^| )[^{ ]+(?= |$)", "", target, count=1),
    "tokens moved to the end, in order": lambda target: re.sub(r"\{VARNO_P\d+\}", "", target).strip() + " "
    + " ".join(re.findall(r"\{VARNO_P\d+\}", target)),
    "text around tokens replaced": lambda target: "".join(
        piece if piece.startswith("{VARNO_P") else "x" for piece in re.split(r"(\{VARNO_P\d+\})", target)
    ),
}


@pytest.mark.parametrize("resolve", [True, False], ids=["resolved", "literal"])
@pytest.mark.parametrize("case", list(TOKENS_KEPT))
def test_a_translation_edited_with_its_tokens_kept_is_written_natively(tmp_path, caplog, case, resolve):
    path = tmp_path / "in.po"
    path.write_text(_PO_TOKENS, encoding="utf-8")
    doc = varno.parse.file(str(path))
    for unit in doc.data.values():
        if unit.target:
            unit.target = TOKENS_KEPT[case](unit.target)
    written, left = _both_roads(doc, tmp_path, caplog, resolve)
    assert left == []
    assert not caplog.messages
    assert isinstance(written, bytes) and b"msgstr" in written


def _form(source: str, variant: str, target: str | None = None, **extensions: str) -> Data:
    category = extensions.pop("category", None)
    unit = Data(source=source, target=target, plural=Plural(variant=variant, category=PluralCategory(category)
                                                             if category else None))
    unit.extensions = dict(extensions)
    return unit


PLURAL_UNITS = {
    "files[0]": _form("One file", "%d files", "Eine Datei", flags="no-wrap"),
    "plain": Data(source="Between", target="Dazwischen"),
    "files[1]": _form("One file", "%d files", "%d Dateien"),
    "ctx\x04apples[0]": _form("An apple", "%d apples", "Ein Apfel", category="one"),
    "ctx\x04apples[1]": _form("An apple", "%d apples", "%d Äpfel", category="other"),
    "by entry a": _form("A cat", "%d cats", "Eine Katze", po_entry_index="7", po_msgid="A cat", gettext_index="0"),
    "by entry b": _form("A cat", "", "%d Katzen", po_entry_index="7", po_msgid="A cat", gettext_index="1"),
    "far[5]": _form("Far", "Fars", "Weit 5"),
    "nowhere": _form("Nowhere", "Nowheres", "Nirgends"),
    "draft[0]": _form("Draft", "Drafts", "Entwurf"),
    "lines[0]": _form("Line\n", "Lines\n", "Zeile"),
    "Plain": Data(source="Plain", target="Schlicht"),
    "repeat[0]": _form("Plain", "Plains", "Wieder"),
    "late[1]": _form("Late", "Lates", "Spät 1"),
    "after": Data(source="After", target="Danach"),
    "late[0]": _form("Late", "Lates", "Spät 0"),
}


@pytest.mark.parametrize("plural_forms", [None, "nplurals=2; plural=(n != 1);", "nplurals=3; plural=(n==1 ? 0 : 2);"])
@pytest.mark.parametrize("target_locale", ["de", "pl", None])
def test_plural_groups_from_native_forms(tmp_path, caplog, plural_forms, target_locale):
    units = copy.deepcopy(PLURAL_UNITS)
    units["draft[0]"].status = T.DRAFT
    extensions = {} if plural_forms is None else {"po_metadata_json": json.dumps({"Plural-Forms": plural_forms})}
    written, left = _both_roads(document(units, target_locale=target_locale, extensions=extensions), tmp_path, caplog)
    # Every form is read natively; a group whose pair an earlier entry holds
    # is renamed with the records.
    assert left == []
    if isinstance(written, bytes):
        assert b'msgctxt "repeat"' in written


# Units the native writer leaves to the records: each is written, or
# refused, as the records write or refuse it.
LEFT_UNITS = {
    "plural index not plain digits": Data(source="One", target="Eins", plural=Plural(variant="Many"),
                                          extensions={"gettext_index": " 1"}),
    "plural index past the limit": Data(source="One", plural=Plural(variant="Many"),
                                        extensions={"gettext_index": "4294967296"}),
    "gettext header": Data(source="", target="Language: de\nX-Extra: 1\n",
                           extensions={"xliff_restype": "x-gettext-domain-header"}),
    "NUL": Data(source="bad \x00 text"),
    "lone surrogate": Data(source="bad \ud800 text"),
    "U+0004 in msgid": Data(source="bad \x04 text"),
    "U+0004 in context": Data(source="text", extensions={"po_msgctxt": "bad \x04"}),
    "None extension": Data(source="text", extensions={"po_msgctxt": None, "note": None}),
    "octal previous": Data(source="text", extensions={"po_previous": 'msgid "caf\\303\\251"'}),
    "bad previous": Data(source="text", extensions={"po_previous": "msgid unquoted"}),
    "non-ASCII mark": Data(source="text", extensions={"po_obsolete": "yeſ"}),
    "two targets": Data(source="text", targets={"de": TargetData(text="a"), "fr": TargetData(text="b")}),
    "long entry": Data(source="x" * 4_200_000),
}


@pytest.mark.parametrize("left", list(LEFT_UNITS))
def test_a_unit_the_native_writer_leaves_is_written_or_refused_as_before(tmp_path, caplog, left):
    units = {f"u{i}": Data(source=f"unit {i}", target=f"Ziel {i}") for i in range(700)}
    units["u600"] = copy.deepcopy(LEFT_UNITS[left])
    target_locale = None if left == "two targets" else "de"
    outcome, left_units = _both_roads(document(units, target_locale=target_locale), tmp_path, caplog)
    assert left_units == ["u600"]
    if not isinstance(outcome, bytes):
        assert "u600" in outcome[1] or left in (
            "U+0004 in context", "bad previous", "long entry", "plural index past the limit")


# Only the interpreted build lets Python code subclass a record.
@pytest.mark.interpreted_only
def test_a_unit_of_another_record_type_is_refused_as_before(tmp_path, caplog):
    class Odd(Data):
        pass

    units = {"a": Data(source="A"), "b": Odd(source="B")}
    outcome, left = _both_roads(document(units), tmp_path, caplog)
    assert left == ["b"] and outcome[0] == "TypeError"


def _spilled_export(doc: Any, path: Path, caplog: Any, held: int) -> tuple[object, list[str], list[Any]]:
    """The export with at most `held` bytes of laid-out entries kept in
    memory, and the spill files it opened."""
    import tempfile

    from varno.po.writer import run_spill

    opened: list[Any] = []
    real = tempfile.TemporaryFile

    def recorded(*args: Any, **kwargs: Any) -> Any:
        opened.append(real(*args, **kwargs))
        return opened[-1]

    with pytest.MonkeyPatch.context() as patch:
        patch.setattr(run_spill, "_HELD_RUN_BYTES", held)
        patch.setattr(tempfile, "TemporaryFile", recorded)
        outcome, log, _ = _export(doc, path, caplog, per_unit=False, resolve=True)
    return outcome, log, opened


def _spill_cases(catalog: Path) -> dict[str, Any]:
    many = {f"u{i}": Data(source=f"unit {i} " * (i % 7), target=f"Ziel {i}") for i in range(3000)}
    refused = dict(many)
    refused["u2900"] = Data(source="text", targets={"de": TargetData(text="a"), "fr": TargetData(text="b")})
    return {
        "catalog with plurals": varno.parse.file(str(catalog)),
        "codes beside plain units": document({**_units(), **many}),
        "a refusal after spilled runs": document(refused, target_locale=None),
    }


@pytest.mark.parametrize("held", [0, 1, 20_000], ids=["every run spilled", "first run spilled", "some runs held"])
def test_entries_spilled_to_disk_write_the_same_file(tmp_path, catalog, caplog, held):
    # The laid-out entries of a large document wait on disk rather than in
    # memory: the file, the log and any refusal are those of the road that
    # holds every run, and the spill file is closed however the export ends.
    for name, doc in _spill_cases(catalog).items():
        held_all, held_log, never = _spilled_export(doc, tmp_path / "held.po", caplog, 1 << 40)
        spilled, spilled_log, opened = _spilled_export(doc, tmp_path / "spilled.po", caplog, held)
        assert never == [], name
        # The small catalog's runs fit under the larger bound.
        assert bool(opened) == (held < 20_000 or name != "catalog with plurals"), name
        assert all(spill.closed for spill in opened), name
        assert (spilled, spilled_log) == (held_all, held_log), name
        if isinstance(spilled, bytes):
            msgfmt_check(tmp_path / "spilled.po")
        else:
            assert "u2900" in spilled[1]
