"""Translations changed after reading are written as the translator left
them, by every writer: a new text replaces the parts read with the old one,
placeholders may be dropped, codes may be left out, a target may be empty,
and a document read with its tags included writes what the defaults write.
Each output is judged by its format's own tools and read back."""

import csv
import io
import json
import re
import subprocess
from pathlib import Path

import openpyxl
import pytest
from lxml import etree

import varno
import varno.export_projection as export_projection

from ..content.test_interchange_validity import check_tmx

# The inline elements of XLIFF 1.2 (its strict schema) with the attributes
# the `g`/`x` family carries; content rules as the schema states them.
XLIFF_12_INLINE_DTD = """
<!ENTITY % inline "#PCDATA | g | bpt | ept | ph | it | mrk | x | bx | ex">
<!ELEMENT content (%inline;)*>
<!ELEMENT g (%inline;)*>
<!ATTLIST g id CDATA #REQUIRED ctype CDATA #IMPLIED clone (yes | no) #IMPLIED xid CDATA #IMPLIED
    equiv-text CDATA #IMPLIED>
<!ELEMENT x EMPTY>
<!ATTLIST x id CDATA #REQUIRED ctype CDATA #IMPLIED clone (yes | no) #IMPLIED xid CDATA #IMPLIED
    equiv-text CDATA #IMPLIED>
<!ELEMENT bx EMPTY>
<!ATTLIST bx id CDATA #REQUIRED rid NMTOKEN #IMPLIED ctype CDATA #IMPLIED clone (yes | no) #IMPLIED
    xid CDATA #IMPLIED equiv-text CDATA #IMPLIED>
<!ELEMENT ex EMPTY>
<!ATTLIST ex id CDATA #REQUIRED rid NMTOKEN #IMPLIED xid CDATA #IMPLIED equiv-text CDATA #IMPLIED>
<!ELEMENT bpt (#PCDATA | sub)*>
<!ATTLIST bpt id CDATA #REQUIRED rid NMTOKEN #IMPLIED ctype CDATA #IMPLIED crc CDATA #IMPLIED
    xid CDATA #IMPLIED equiv-text CDATA #IMPLIED>
<!ELEMENT ept (#PCDATA | sub)*>
<!ATTLIST ept id CDATA #REQUIRED rid NMTOKEN #IMPLIED crc CDATA #IMPLIED xid CDATA #IMPLIED
    equiv-text CDATA #IMPLIED>
<!ELEMENT ph (#PCDATA | sub)*>
<!ATTLIST ph id CDATA #REQUIRED ctype CDATA #IMPLIED crc CDATA #IMPLIED assoc CDATA #IMPLIED
    xid CDATA #IMPLIED equiv-text CDATA #IMPLIED>
<!ELEMENT it (#PCDATA | sub)*>
<!ATTLIST it id CDATA #REQUIRED pos (open | close) #REQUIRED rid NMTOKEN #IMPLIED ctype CDATA #IMPLIED
    crc CDATA #IMPLIED xid CDATA #IMPLIED equiv-text CDATA #IMPLIED>
<!ELEMENT sub (%inline;)*>
<!ELEMENT mrk (%inline;)*>
<!ATTLIST mrk mtype CDATA #REQUIRED mid NMTOKEN #IMPLIED comment CDATA #IMPLIED>
"""
_XLIFF_12_INLINE = etree.DTD(io.StringIO(XLIFF_12_INLINE_DTD))
_SAFE_PARSER = etree.XMLParser(resolve_entities=False, no_network=True, load_dtd=False)


def check_xliff_12_inline(content):
    element = etree.fromstring(f"<content>{content}</content>", _SAFE_PARSER)
    assert _XLIFF_12_INLINE.validate(element), (content, _XLIFF_12_INLINE.error_log.filter_from_errors())

XLIFF_NS = "urn:oasis:names:tc:xliff:document:1.2"

# In the manner of the files a translation platform hands out: every unit has
# a target element, the untranslated ones empty.
PLATFORM_XLIFF = f"""<?xml version="1.0" encoding="UTF-8"?>
<xliff xmlns="{XLIFF_NS}" version="1.2">
  <file original="app.json" source-language="en" target-language="de" datatype="x-undefined">
    <body>
      <trans-unit id="ph"><source>Hello %s, you have %d files</source><target state="translated">Hallo %s, du hast %d Dateien</target></trans-unit>
      <trans-unit id="code"><source>Click <g id="1">here</g> now<x id="2"/></source><target state="translated">Klick <g id="1">hier</g> jetzt<x id="2"/></target></trans-unit>
      <trans-unit id="both"><source>Hi <g id="1">%s</g>!</source><target state="translated">Hallo <g id="1">%s</g>!</target></trans-unit>
      <trans-unit id="empty"><source>Bye %s</source><target state="new"/></trans-unit>
    </body>
  </file>
</xliff>
"""

READ_TARGETS = {
    "ph": "Hallo %s, du hast %d Dateien",
    "code": "Klick hier jetzt",
    "both": "Hallo %s!",
    "empty": "",
}

_TRAILING_CODE = re.compile(r"(\{VARNO_P\d+\}|<[^<>]*>(</[^<>]*>)?)$")


def drop_last_code(text):
    """The read target without its last code, in whatever spelling it was read."""
    return _TRAILING_CODE.sub("", text)


# edit name: (unit, new target from the read one, expected plain target,
# warned: the edit leaves out a code or placeholder it was read with)
EDITS = {
    "unchanged": (None, None, None, False),
    "reassigned with placeholders": ("ph", lambda read: "Servus %s, %d Dateien", "Servus %s, %d Dateien", False),
    "reassigned with codes": ("code", lambda read: "Hier klicken", "Hier klicken", True),
    "reassigned with both": ("both", lambda read: "Grüß dich %s", "Grüß dich %s", True),
    "drops a placeholder": ("ph", lambda read: "Hallo, du hast %d Dateien", "Hallo, du hast %d Dateien", True),
    "keeps some codes": ("code", drop_last_code, "Klick hier jetzt", True),
    "empty": ("ph", lambda read: "", "", False),
    "fills an empty target": ("empty", lambda read: "Tschüss %s", "Tschüss %s", False),
}


def judge_po(path):
    result = subprocess.run(["msgfmt", "--check", "-o", "/dev/null", str(path)], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr


def _inner(element):
    # The element's content without the XLIFF namespace, for the inline rules.
    text = etree.tostring(element, encoding="unicode", with_tail=False)
    text = re.sub(r'\sxmlns(:\w+)?="[^"]*"', "", text)
    return text[text.index(">") + 1 : text.rindex("<")]


def judge_xliff(path):
    root = etree.parse(str(path)).getroot()
    assert root.tag == f"{{{XLIFF_NS}}}xliff"
    for file in root.iter(f"{{{XLIFF_NS}}}file"):
        ids = [unit.get("id") for unit in file.iter(f"{{{XLIFF_NS}}}trans-unit")]
        assert len(ids) == len(set(ids)), ids
    for name in ("source", "target"):
        for element in root.iter(f"{{{XLIFF_NS}}}{name}"):
            check_xliff_12_inline(_inner(element))


def judge_tmx(path):
    root = etree.parse(str(path)).getroot()
    assert root.tag == "tmx"
    for seg in root.iter("seg"):
        check_tmx(_inner(seg) if len(seg) or seg.text else "")


def judge_xlsx(path):
    workbook = openpyxl.load_workbook(str(path))
    assert workbook.worksheets


def judge_csv(path):
    with open(path, newline="", encoding="utf-8-sig") as stream:
        assert list(csv.reader(stream))


def judge_json(path):
    json.loads(Path(path).read_text(encoding="utf-8"))


def judge_varno(path):
    pass  # the project's own reader is its judge, below


WRITERS = {
    "po": judge_po,
    "xliff": judge_xliff,
    "tmx": judge_tmx,
    "csv": judge_csv,
    "xlsx": judge_xlsx,
    "json_i18n": judge_json,
    "varno": judge_varno,
}
SUFFIXES = {"json_i18n": "json", "varno": "varno"}


def read_back(path):
    """The target of every unit read back by its id, as plain text."""
    if path.suffix == ".csv":
        with open(path, newline="", encoding="utf-8-sig") as stream:
            return {row["id"]: row["target"] for row in csv.DictReader(stream)}
    if path.suffix == ".xlsx":
        rows = list(openpyxl.load_workbook(str(path)).worksheets[0].iter_rows(values_only=True))
        header = list(rows[0])
        return {row[header.index("id")]: row[header.index("target")] or "" for row in rows[1:]}
    if path.suffix == ".json":
        return json.loads(path.read_text(encoding="utf-8"))
    document = varno.parse.file(str(path), runtime_placeholders=False, inline_placeholders=False)
    targets = {}
    for unit_id, unit in document.data.items():
        target = unit.target
        if target is None and len(unit.targets) == 1:
            target = next(iter(unit.targets.values())).text
        targets[unit_id] = target or ""
    return targets


def written_text(path):
    if path.suffix == ".xlsx":
        workbook = openpyxl.load_workbook(str(path))
        return "\n".join(str(cell.value) for sheet in workbook for row in sheet.iter_rows() for cell in row)
    return path.read_text(encoding="utf-8")


@pytest.fixture
def warnings(monkeypatch):
    seen = []
    monkeypatch.setattr(export_projection.logger, "warning", lambda message, *args: seen.append(message % args if args else message))
    return seen


def edited_document(tmp_path, include_tags, edit):
    original = tmp_path / "platform.xlf"
    original.write_text(PLATFORM_XLIFF, encoding="utf-8")
    document = varno.parse.file(str(original), include_tags=include_tags)
    unit_name, change, expected, warned = EDITS[edit]
    expected_targets = dict(READ_TARGETS)
    if unit_name is not None:
        unit = document.data[unit_name]
        unit.target = change(unit.target or "")
        expected_targets[unit_name] = expected
    return original, document, expected_targets, unit_name if warned else None


# JSON i18n files show the source where a unit has no translation.
SOURCE_TEXTS = {"ph": "Hello %s, you have %d files", "empty": "Bye %s"}


@pytest.mark.parametrize("include_tags", [False, True], ids=["defaults", "include_tags"])
@pytest.mark.parametrize("edit", list(EDITS))
@pytest.mark.parametrize("writer", list(WRITERS))
def test_every_writer_writes_the_edited_translation(tmp_path, warnings, writer, edit, include_tags):
    _, document, expected, warned_unit = edited_document(tmp_path, include_tags, edit)
    output = tmp_path / f"out.{SUFFIXES.get(writer, writer)}"
    getattr(document.export, writer)(str(output))
    WRITERS[writer](output)
    assert "VARNO_P" not in written_text(output)
    if writer == "json_i18n":
        expected = {key: text or SOURCE_TEXTS[key] for key, text in expected.items()}
    assert read_back(output) == expected
    named = [message for message in warnings if warned_unit is not None and repr(warned_unit) in message]
    assert len(named) == (1 if warned_unit is not None else 0), warnings
    assert len(warnings) == len(named), warnings


@pytest.mark.parametrize("edit", list(EDITS))
@pytest.mark.parametrize("writer", list(WRITERS))
def test_included_tags_write_what_the_defaults_write(tmp_path, writer, edit):
    outputs = []
    for include_tags in (False, True):
        folder = tmp_path / str(include_tags)
        folder.mkdir()
        _, document, _, _ = edited_document(folder, include_tags, edit)
        output = folder / f"out.{SUFFIXES.get(writer, writer)}"
        getattr(document.export, writer)(str(output))
        outputs.append(written_text(output))
    assert outputs[0] == outputs[1]


def test_kept_codes_stay_codes_in_the_xliff(tmp_path):
    _, document, _, _ = edited_document(tmp_path, False, "keeps some codes")
    output = tmp_path / "out.xlf"
    document.export.xliff(str(output))
    root = etree.parse(str(output)).getroot()
    target = next(unit for unit in root.iter(f"{{{XLIFF_NS}}}trans-unit") if unit.get("id") == "code").find(
        f"{{{XLIFF_NS}}}target"
    )
    assert _inner(target) == 'Klick <g id="1">hier</g> jetzt'


@pytest.mark.parametrize("include_tags", [False, True], ids=["defaults", "include_tags"])
@pytest.mark.parametrize("edit", list(EDITS))
def test_xliff_regeneration_writes_the_edited_translation(tmp_path, edit, include_tags):
    original, document, expected, _ = edited_document(tmp_path, include_tags, edit)
    output = tmp_path / "regen.xlf"
    document.regen.xliff(str(original), str(output))
    judge_xliff(output)
    assert "VARNO_P" not in output.read_text(encoding="utf-8")
    assert read_back(output) == expected


# --- a catalog merged by msgmerge ----------------------------------------------------

POT = """msgid ""
msgstr ""
"Content-Type: text/plain; charset=UTF-8\\n"

#, python-format
msgid "Hello %(name)s"
msgstr ""

#, python-format
msgid "%(num)d year"
msgid_plural "%(num)d years"
msgstr[0] ""
msgstr[1] ""

#, c-format
msgid "Hi %s ."
msgstr ""
"""

OLD_PO = """msgid ""
msgstr ""
"Language: he\\n"
"Content-Type: text/plain; charset=UTF-8\\n"
"Plural-Forms: nplurals=2; plural=(n != 1);\\n"

#, python-format
msgid "Hello %(name)s"
msgstr "Hallo %(name)s"

#, python-format
msgid "%(num)d year"
msgid_plural "%(num)d years"
msgstr[0] "שנה"
msgstr[1] "%(num)d שנים"

#, c-format
msgid "Hi %s ."
msgstr "Hallo %s ."
"""


@pytest.fixture
def merged_po(tmp_path):
    (tmp_path / "app.pot").write_text(POT, encoding="utf-8")
    (tmp_path / "old.po").write_text(OLD_PO, encoding="utf-8")
    merged = tmp_path / "he.po"
    subprocess.run(
        ["msgmerge", "--quiet", "-o", str(merged), str(tmp_path / "old.po"), str(tmp_path / "app.pot")], check=True
    )
    judge_po(merged)
    return merged


def _by_msgid(document):
    return {(unit.source, unit.extensions.get("gettext_index")): unit for unit in document.data.values()}


def _write_po(document, merged_po, output, road):
    if road == "export":
        document.export.po(str(output))
    else:
        document.regen.po(str(merged_po), str(output))


@pytest.mark.parametrize("road", ["export", "regen"])
def test_merged_catalog_takes_edits_and_forms_without_their_number(tmp_path, merged_po, warnings, road):
    document = varno.parse.file(str(merged_po))
    units = _by_msgid(document)
    units[("Hello {VARNO_P1}", None)].target = "Servus %(name)s!"
    output = tmp_path / "out.po"
    _write_po(document, merged_po, output, road)
    judge_po(output)
    text = output.read_text(encoding="utf-8")
    assert "VARNO_P" not in text
    assert 'msgstr "Servus %(name)s!"' in text and 'msgstr "Hallo %s ."' in text
    assert 'msgstr[0] "שנה"' in text and 'msgstr[1] "%(num)d שנים"' in text
    # The edit keeps its placeholder, typed as such: nothing to warn about.
    assert warnings == []


@pytest.mark.parametrize("road", ["export", "regen"])
def test_a_dropped_placeholder_is_the_translators_choice(tmp_path, merged_po, road):
    # msgfmt --check reports the missing placeholder, as it should; the file
    # is still written, and compiles.
    document = varno.parse.file(str(merged_po))
    units = _by_msgid(document)
    units[("Hi {VARNO_P1} .", None)].target = "Hallo ."
    units[("Hello {VARNO_P1}", None)].target = "Hallo du"
    output = tmp_path / "out.po"
    _write_po(document, merged_po, output, road)
    subprocess.run(["msgfmt", "-o", "/dev/null", str(output)], check=True)
    text = output.read_text(encoding="utf-8")
    assert 'msgstr "Hallo ."' in text and 'msgstr "Hallo du"' in text and "VARNO_P" not in text


def test_json_lines_write_placeholders_and_codes_as_their_text(tmp_path):
    original = tmp_path / "platform.xlf"
    original.write_text(PLATFORM_XLIFF, encoding="utf-8")
    output = varno.Varno.to_jsonl(str(original), str(tmp_path / "out.jsonl"))
    records = [json.loads(line) for line in Path(output).read_text(encoding="utf-8").splitlines()]
    assert {record["id"]: record["target"] for record in records} == READ_TARGETS
    assert records[0]["source"] == "Hello %s, you have %d files" and records[1]["source"] == "Click here now"


@pytest.mark.parametrize("include_tags", [False, True], ids=["defaults", "include_tags"])
@pytest.mark.parametrize("edit", list(EDITS))
def test_tmx_regeneration_writes_the_edited_translation(tmp_path, edit, include_tags):
    # The original is the platform file's TMX, read back with its codes.
    _, written, _, _ = edited_document(tmp_path, False, "unchanged")
    original = tmp_path / "original.tmx"
    written.export.tmx(str(original))
    document = varno.parse.file(str(original), include_tags=include_tags)
    unit_name, change, expected, _ = EDITS[edit]
    expected_targets = dict(READ_TARGETS)
    if unit_name is not None:
        # A TMX of one target language holds each translation in the unit's own target.
        unit = document.data[unit_name]
        unit.target = change(unit.target or "")
        expected_targets[unit_name] = expected
    output = tmp_path / "regen.tmx"
    document.regen.tmx(str(original), str(output))
    judge_tmx(output)
    assert "VARNO_P" not in output.read_text(encoding="utf-8")
    assert read_back(output) == expected_targets


@pytest.mark.parametrize("edit", ["unchanged", "reassigned with both", "keeps some codes"])
@pytest.mark.parametrize("writer", list(WRITERS))
def test_literal_placeholders_are_their_text_never_a_token(tmp_path, writer, edit):
    _, document, _, _ = edited_document(tmp_path, False, edit)
    output = tmp_path / f"out.{SUFFIXES.get(writer, writer)}"
    getattr(document.export, writer)(str(output), resolve_placeholders=False)
    WRITERS[writer](output)
    text = written_text(output)
    assert "VARNO_P" not in text and "Bye %s" in text
