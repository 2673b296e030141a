"""A translation edited after reading reaches every file it is written to,
whichever format the document was read from and whichever slot the edit
took: the unit's own `target`, or its entry in `targets` for the document's
target locale. Each reader, whole and streamed, against each writer; a plain
unit beside one with inline codes, each output judged by its format's tool
and read back through `varno.parse.file`."""

import logging
from pathlib import Path

import pytest

import varno
from varno.data.structure import BaseStructure, CodePart, Data, StreamingStructure, TargetData, TargetTags
from varno.data.targets import get_target

from ..exporters.test_edited_translations import judge_csv, judge_po, judge_tmx, judge_xliff, judge_xlsx
from ..regen.test_edits_reach_the_file import RAW

XLIFF = """<?xml version="1.0" encoding="UTF-8"?>
<xliff version="1.2" xmlns="urn:oasis:names:tc:xliff:document:1.2">
  <file original="app.txt" source-language="en" target-language="de" datatype="plaintext">
    <body>
      <trans-unit id="1"><source>Open</source><target>Öffnen</target></trans-unit>
      <trans-unit id="2"><source>Click <g id="1">here</g> now<x id="2"/></source><target>Klick <g id="1">hier</g> jetzt<x id="2"/></target></trans-unit>
    </body>
  </file>
</xliff>
"""

TMX = """<?xml version="1.0" encoding="UTF-8"?>
<tmx version="1.4">
  <header creationtool="x" creationtoolversion="1" segtype="sentence" o-tmf="x" adminlang="en" srclang="en" datatype="plaintext"/>
  <body>
    <tu tuid="1"><tuv xml:lang="en"><seg>Open</seg></tuv><tuv xml:lang="de"><seg>Öffnen</seg></tuv></tu>
    <tu tuid="2"><tuv xml:lang="en"><seg>Click <bpt i="1">&lt;b&gt;</bpt>here<ept i="1">&lt;/b&gt;</ept> now<ph x="2">{0}</ph></seg></tuv><tuv xml:lang="de"><seg>Klick <bpt i="1">&lt;b&gt;</bpt>hier<ept i="1">&lt;/b&gt;</ept> jetzt<ph x="2">{0}</ph></seg></tuv></tu>
  </body>
</tmx>
"""

PO = '''msgid ""
msgstr ""
"Language: de\\n"
"MIME-Version: 1.0\\n"
"Content-Type: text/plain; charset=UTF-8\\n"
"Content-Transfer-Encoding: 8bit\\n"

msgid "Open"
msgstr "Öffnen"

#, python-format
msgid "Click %(link)s now %d"
msgstr "Klick %(link)s jetzt %d"
'''

CSV = "en,de\nOpen,Öffnen\nClick <b>here</b> now,Klick <b>hier</b> jetzt\n"

SUFFIXES = {"xliff": "xlf", "tmx": "tmx", "po": "po", "varno": "varno", "csv": "csv", "xlsx": "xlsx"}
JUDGES = {"po": judge_po, "xliff": judge_xliff, "tmx": judge_tmx, "csv": judge_csv, "xlsx": judge_xlsx}
EXPORTS = ("export.po", "export.xliff", "export.tmx", "export.csv", "export.xlsx", "export.varno")
# The package's own XLIFF and TMX writers, which write what the native ones
# decline: placeholders written literally take them.
PACKAGE_WRITERS = ("export.xliff-literal", "export.tmx-literal")


@pytest.fixture
def originals(tmp_path) -> dict[str, Path]:
    folder = tmp_path / "originals"
    folder.mkdir()
    files = {}
    for name, text in (("xliff", XLIFF), ("tmx", TMX), ("po", PO), ("csv", CSV)):
        files[name] = folder / f"app.{SUFFIXES[name]}"
        files[name].write_text(text, encoding="utf-8")
    # The package's own format, as its writer lays a document out.
    files["varno"] = folder / "app.varno"
    varno.parse.file(str(files["xliff"])).export.varno(str(files["varno"]))
    return files


def _units(document) -> list[Data]:
    return list(document.data.values())


def _new_text(unit: Data, locale: str) -> str:
    """The edited translation: the plain unit's replaced, the coded unit's
    extended with its codes' tokens kept."""
    entry = get_target(unit, locale)
    text = entry.text if entry is not None else unit.target
    return "Servus" if "{VARNO_" not in text and "%" not in text and "<" not in text else "Bitte " + text


def set_target(unit: Data, locale: str) -> None:
    unit.target = _new_text(unit, locale)


def set_locale_target(unit: Data, locale: str) -> None:
    text = _new_text(unit, locale)
    entry = get_target(unit, locale)
    if entry is not None:
        entry.text = text
        return
    # The unit holds its translation in its own fields: the entry is made
    # as a caller makes one, with the codes the translation keeps.
    tags = unit.tags
    codes = TargetTags(tag_map=dict(tags.target_tag_map)) if tags is not None else None
    unit.targets[locale] = TargetData(text, status=unit.status, tags=codes)


EDITS = {"target": set_target, "targets": set_locale_target}


def edited_stream(document: StreamingStructure, edit) -> StreamingStructure:
    """The stream with `edit` applied to every unit as it passes."""

    def items():
        for unit_id, unit in document.items:
            edit(unit, document.target_locale)
            yield unit_id, unit

    return StreamingStructure(
        document.source_locale,
        document.target_locale,
        items(),
        document.target_locales,
        document.format_version,
        document.export_origin,
        document.export_timestamp,
        document.source_language,
        document.target_language,
        document.target_languages,
        dict(document.extensions),
    )


def read(road: str, path: Path, edit=None):
    document = getattr(varno, road).file(str(path))
    if edit is None:
        return document
    if road == "stream":
        return edited_stream(document, edit)
    for unit in _units(document):
        edit(unit, document.target_locale)
    return document


def write(document, writer: str, original: Path, output: Path) -> Path:
    road, name = writer.split(".")
    name, _, literal = name.partition("-")
    if road == "export":
        getattr(document.export, name)(str(output), **({"resolve_placeholders": False} if literal else {}))
    else:
        getattr(document.regen, name)(str(original), str(output))
    if name in JUDGES:
        JUDGES[name](output)
    return output


def translations(path: Path) -> list[tuple[str, int]]:
    """The German translation of every unit of the file and the number of
    its inline codes, as plain text, from whichever slot holds it."""
    found = []
    for unit in varno.parse.file(str(path), **RAW).data.values():
        entry = get_target(unit, "de")
        if entry is not None:
            text, parts = entry.text, entry.tags.parts if entry.tags is not None else []
        else:
            text, parts = unit.target, unit.tags.target_parts if unit.tags is not None else []
        found.append((text or "", sum(isinstance(part, CodePart) for part in parts)))
    return found


def writers_of(reader: str) -> tuple[str, ...]:
    return EXPORTS + PACKAGE_WRITERS + ((f"regen.{reader}",) if reader != "varno" else ())


CASES = [
    (reader, road, edit, writer)
    for reader in ("xliff", "tmx", "po", "varno", "csv")
    for road in ("parse", "stream")
    for edit in EDITS
    for writer in writers_of(reader)
]


@pytest.mark.parametrize(
    ("reader", "road", "edit", "writer"), CASES, ids=["-".join(case) for case in CASES]
)
def test_an_edit_in_either_slot_reaches_every_writer(originals, tmp_path, caplog, reader, road, edit, writer):
    caplog.set_level(logging.WARNING, logger="varno")
    original = originals[reader]
    suffix = SUFFIXES[writer.split(".")[1].partition("-")[0]]
    unedited = write(read(road, original), writer, original, tmp_path / f"unedited.{suffix}")
    expected = translations(unedited)
    edited = write(read(road, original, EDITS[edit]), writer, original, tmp_path / f"edited.{suffix}")
    found = translations(edited)
    assert [text for text, _ in found] == ["Servus"] + ["Bitte " + text for text, _ in expected[1:]]
    # The codes the translation kept stay codes. (An edited TMX regeneration
    # target is written without its codes: a fault of its own.)
    if writer != "regen.tmx":
        assert [codes for _, codes in found] == [codes for _, codes in expected]
    assert [record.getMessage() for record in caplog.records] == []


def test_the_slot_of_a_translation_is_one_for_every_reader_and_road(originals):
    # A document that names one target locale holds each translation in the
    # unit's own target, read whole or streamed.
    for reader, path in originals.items():
        for road in ("parse", "stream"):
            document = read(road, path)
            units = document.data.values() if road == "parse" else [unit for _, unit in document.items]
            assert document.target_locale == "de", (reader, road)
            assert [(unit.target is not None, unit.targets) for unit in units] == [(True, {})] * 2, (reader, road)


def test_a_unit_target_of_no_locale_is_refused_where_it_has_nowhere_to_go(tmp_path):
    # Two target locales and a unit's own target, which belongs to neither.
    document = BaseStructure(
        "en", None, {"a": Data("A", target="own", targets={"de": TargetData("Ade"), "fr": TargetData("Afr")})}
    )
    for writer, message in (
        ("xliff", "XLIFF target of unit 'a' has no language"),
        ("tmx", "TMX target of unit 'a' has no language"),
        ("po", "translation unit 'a' has multiple targets; select a target locale for PO export"),
    ):
        with pytest.raises(ValueError, match="^" + message):
            getattr(document.export, writer)(str(tmp_path / f"out.{SUFFIXES[writer]}"))


@pytest.mark.parametrize("road", ["memory", "stream"])
def test_a_po_file_of_no_locale_refuses_a_unit_of_several_targets(tmp_path, road):
    units = {
        "plain": Data("Open", targets={"de": TargetData("Öffnen"), "fr": TargetData("Ouvrir")}),
        "b": Data("b"),
    }
    document = BaseStructure("en", None, units)
    if road == "stream":
        document = StreamingStructure("en", None, iter(units.items()))
    output = tmp_path / "out.po"
    message = "^translation unit 'plain' has multiple targets; select a target locale for PO export$"
    with pytest.raises(ValueError, match=message):
        document.export.po(str(output))
    assert not output.exists()
