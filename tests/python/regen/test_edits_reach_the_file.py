"""Every edit reaches the file: a translation changed after reading is written
as typed by each writer and regeneration that takes it, each output judged by
its format's own tool and read back through `varno.parse.file`; and the data
of a PO file (comments, references, literals, plural forms) comes through.

The catalogs are made by the gettext tools (xgettext, msgmerge, msgcat)."""

import asyncio
import csv
import logging
import subprocess
from pathlib import Path

import openpyxl
import pytest
from lxml import etree

import varno
from varno.data.structure import BaseStructure, CodePart, Data, TargetData, TargetTags, TextPart
from varno.data.targets import get_target
from varno.exporters.regen import limits, native_splice, regen_tmx, regen_tmx_async
from varno.po.reader.stream import iter_po_entries

from shared_data import SCHEMAS as SHARED_SCHEMAS

from ..exporters.test_edited_translations import judge_csv, judge_po, judge_tmx, judge_xliff, judge_xlsx

RAW = {"runtime_placeholders": False, "inline_placeholders": False}

# --- fixtures made by the real tools ----------------------------------------------------

# A page template's message under its id, its placeholder as Plone spells it.
PAGE_C = '''\
const char *deleted = _("deleted_items");
'''

APP_PY = '''\
from gettext import gettext as _, ngettext, pgettext


def messages(n, name):
    _("Hello %s") % name
    pgettext("month", "May")
    pgettext("verb", "May")
    ngettext("%(num)d year", "%(num)d years", n) % {"num": n}
    _("Plain")
'''

OLD_PO = '''\
msgid ""
msgstr ""
"Language: de\\n"
"MIME-Version: 1.0\\n"
"Content-Type: text/plain; charset=UTF-8\\n"
"Content-Transfer-Encoding: 8bit\\n"
"Plural-Forms: nplurals=2; plural=(n != 1);\\n"

msgid "deleted_items"
msgstr "Gelöscht: ${n} Einträge"

msgid "Hello %s"
msgstr "Hallo %s"

msgctxt "month"
msgid "May"
msgstr "Mai"

msgctxt "verb"
msgid "May"
msgstr "Darf"

msgid "%(num)d year"
msgid_plural "%(num)d years"
msgstr[0] "%(num)d Jahr"
msgstr[1] "%(num)d Jahre"

msgid "Plain"
msgstr "Schlicht"
'''


def run(*command: str) -> str:
    result = subprocess.run(command, capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    return result.stdout


@pytest.fixture
def catalog(tmp_path) -> Path:
    """A German catalog with contexts and plural forms, as msgmerge lays it out."""
    (tmp_path / "page.c").write_text(PAGE_C, encoding="utf-8")
    (tmp_path / "app.py").write_text(APP_PY, encoding="utf-8")
    pot = tmp_path / "app.pot"
    run("xgettext", "--keyword=_", "--keyword=pgettext:1c,2", "--from-code=UTF-8",
        "-o", str(pot), str(tmp_path / "page.c"), str(tmp_path / "app.py"))
    (tmp_path / "old.po").write_text(OLD_PO, encoding="utf-8")
    merged = tmp_path / "de.po"
    run("msgmerge", "--quiet", "-o", str(merged), str(tmp_path / "old.po"), str(pot))
    judge_po(merged)
    return merged


MATECAT_XLIFF = """<?xml version="1.0" encoding="UTF-8"?>
<xliff version="1.2" xmlns="urn:oasis:names:tc:xliff:document:1.2">
  <file original="a.docx" source-language="en-us" target-language="fr-fr" datatype="x-undefined">
    <body>
      <trans-unit id="1"><source>Click <g id="1">here</g> now</source><target state="translated">Cliquez <g id="1">ici</g> maintenant</target></trans-unit>
      <trans-unit id="2"><source>Bye</source><target state="translated">Salut</target></trans-unit>
      <trans-unit id="3"><source>Open <g id="2">the</g> file<x id="3"/></source></trans-unit>
    </body>
  </file>
  <file original="b.docx" source-language="en-us" target-language="es-es" datatype="x-undefined">
    <body>
      <trans-unit id="4"><source>Yes</source><target state="translated">Sí</target></trans-unit>
      <trans-unit id="5"><source>No</source><target state="translated">No</target></trans-unit>
    </body>
  </file>
</xliff>
"""

ONE_FILE_XLIFF = """<?xml version="1.0" encoding="UTF-8"?>
<xliff version="1.2" xmlns="urn:oasis:names:tc:xliff:document:1.2">
  <file original="a.txt" source-language="en" target-language="de" datatype="plaintext">
    <body>
      <trans-unit id="1"><source>Click <g id="1">here</g> now<x id="2"/></source></trans-unit>
      <trans-unit id="2"><source>Bye</source><target>Tschüss</target></trans-unit>
    </body>
  </file>
</xliff>
"""

LOWER_CASE_TMX = """<?xml version="1.0" encoding="UTF-8"?>
<tmx version="1.4">
  <header creationtool="x" creationtoolversion="1" segtype="sentence" o-tmf="x" adminlang="en-us" srclang="en-us" datatype="plaintext"/>
  <body>
    <tu tuid="a"><tuv xml:lang="en-us"><seg>Yes</seg></tuv><tuv xml:lang="es-es"><seg>Sí</seg></tuv><tuv xml:lang="fr-fr"><seg>Oui</seg></tuv></tu>
    <tu tuid="b"><tuv xml:lang="en-us"><seg>No</seg></tuv><tuv xml:lang="es-es"><seg>No</seg></tuv><tuv xml:lang="fr-fr"><seg>Non</seg></tuv></tu>
  </body>
</tmx>
"""

# A catalog without a Language header, as many templates-turned-catalogs are.
NO_LANGUAGE_PO = '''\
msgid ""
msgstr ""
"Content-Type: text/plain; charset=UTF-8\\n"

msgid "Hello"
msgstr "Hallo"

msgid "World"
msgstr ""
'''


def written(path: Path, text: str, judge=None) -> Path:
    """`text` written at `path`, held first to its format's own judge."""
    path.write_text(text, encoding="utf-8")
    if judge is not None:
        judge(path)
    return path


@pytest.fixture
def matecat(tmp_path) -> Path:
    return written(tmp_path / "matecat.xlf", MATECAT_XLIFF, judge_xliff)


@pytest.fixture
def one_file(tmp_path) -> Path:
    return written(tmp_path / "one.xlf", ONE_FILE_XLIFF, judge_xliff)


@pytest.fixture
def lower_case_tmx(tmp_path) -> Path:
    return written(tmp_path / "lower.tmx", LOWER_CASE_TMX, judge_tmx)


@pytest.fixture
def no_language(tmp_path) -> Path:
    return written(tmp_path / "plain.po", NO_LANGUAGE_PO)


# --- writers, their judges and reading back -------------------------------------------------

SUFFIXES = {"po": "po", "xliff": "xlf", "tmx": "tmx", "csv": "csv", "xlsx": "xlsx"}
JUDGES = {"po": judge_po, "xliff": judge_xliff, "tmx": judge_tmx, "csv": judge_csv, "xlsx": judge_xlsx}


def write_with(writer: str, document, original: Path, folder: Path, *, formats_kept: bool = True, **options) -> Path:
    """Write `document` by `writer` ("export.po", "regen.xliff", ...), judged by
    the format's tool. A translation that leaves out a placeholder is the
    translator's choice: msgfmt then reports it, and the file still compiles."""
    road, name = writer.split(".")
    output = folder / f"out.{SUFFIXES[name]}"
    if road == "export":
        getattr(document.export, name)(str(output), **options)
    else:
        getattr(document.regen, name)(str(original), str(output), **options)
    if name == "po":
        if formats_kept:
            judge_po(output)
        else:
            run("msgfmt", "--check-header", "--check-domain", "-o", "/dev/null", str(output))
        # msgcat reads it as gettext does.
        run("msgcat", "-o", "/dev/null", str(output))
    else:
        JUDGES[name](output)
    return output


def chosen_target(unit, locale: str | None) -> tuple[str | None, list]:
    """The unit's translation for `locale` (its only one without a locale) and its parts."""
    if locale is None and unit.target is None and len(unit.targets) == 1:
        locale = next(iter(unit.targets))
    if locale is not None:
        entry = get_target(unit, locale)
        if entry is None:
            return None, []
        return entry.text, entry.tags.parts if entry.tags is not None else []
    return unit.target, unit.tags.target_parts if unit.tags is not None else []


def pairs(path: Path, locale: str | None = None) -> list[tuple[str, str, int]]:
    """Source, translation and the number of its inline codes, of every unit in
    file order, as plain text."""
    document = varno.parse.file(str(path), **RAW)
    found = []
    for unit in document.data.values():
        text, parts = chosen_target(unit, locale)
        found.append((unit.source, text or "", sum(isinstance(part, CodePart) for part in parts)))
    return found


@pytest.fixture
def warnings(caplog):
    caplog.set_level(logging.WARNING, logger="varno")
    return caplog


def warned_units(caplog) -> list[str]:
    return [record.getMessage() for record in caplog.records if record.levelno == logging.WARNING]


# --- the reproducers ---------------------------------------------------------------------------


def _units(document) -> list[Data]:
    return list(document.data.values())


def remove_placeholders(document):
    # A translation whose only placeholder was cut out, and a plural form
    # written without its number: the tokens taken out of the texts.
    units = _units(document)
    units[0].target = units[0].target.replace("{VARNO_P1}", "")
    units[5].target = units[5].target.replace("{VARNO_P1}", "")
    return {0: ("Gelöscht:  Einträge", 0), 5: (" Jahre", 0)}


def unknown_token(document):
    _units(document)[1].target = "Hallo {VARNO_P9}"
    return {1: ("Hallo {VARNO_P9}", 0)}


def placeholder_typed(document):
    # The placeholder typed as its own text, in an entry with a context.
    units = _units(document)
    units[1].target = "Servus %s!"
    units[3].target = "Möge"
    return {1: ("Servus %s!", 0), 3: ("Möge", 0)}


def lower_case_locales(document):
    units = _units(document)
    units[1].targets["fr-FR"].text = "Au revoir"
    units[3].targets["es-ES"].text = "Sí, claro"
    return {1: ("Au revoir", 0), 3: ("Sí, claro", 0)}


def copied_parts(unit) -> list:
    """The source's parts, upper-cased, as a target made from them holds them."""
    return [
        TextPart(part.value.upper()) if isinstance(part, TextPart) else CodePart(part.ref)
        for part in unit.tags.source_parts
    ]


def source_parts_copied(document):
    unit = _units(document)[0]
    unit.tags.target_parts = copied_parts(unit)
    unit.target = "CLICK {VARNO_P1}HERE{VARNO_P2} NOW{VARNO_P3}"
    return {0: ("CLICK HERE NOW", 3)}


def source_parts_copied_to_a_target(document):
    # The same in a document with a target per locale.
    unit = _units(document)[2]
    text = unit.source.replace("Open", "OPEN").replace("the", "THE").replace("file", "FILE")
    unit.targets["fr-FR"] = TargetData(text, tags=TargetTags(parts=copied_parts(unit)))
    return {2: ("OPEN THE FILE", 3)}


def tmx_lower_case(document):
    unit = _units(document)[0]
    unit.targets["es-ES"].text = "Sí, claro"
    return {0: ("Sí, claro", 0)}


def untranslated_filled(document):
    _units(document)[1].target = "Welt"
    return {1: ("Welt", 0)}


# name: (fixture, edit, warned, writers, writer options, locale read back)
REPRODUCERS = {
    "placeholders removed": (
        "catalog", remove_placeholders, True,
        ("export.po", "export.xliff", "export.tmx", "export.csv", "export.xlsx", "regen.po"), {}, None,
    ),
    "token naming no code": (
        "catalog", unknown_token, True,
        ("export.po", "export.xliff", "export.tmx", "export.csv", "export.xlsx", "regen.po"), {}, None,
    ),
    "placeholder typed as text": (
        "catalog", placeholder_typed, False,
        ("export.po", "export.xliff", "export.tmx", "export.csv", "export.xlsx", "regen.po"), {}, None,
    ),
    "lower-case locales": ("matecat", lower_case_locales, False, ("regen.xliff",), {}, None),
    "target parts copied from the source": (
        "one_file", source_parts_copied, False, ("regen.xliff", "export.xliff", "export.tmx"), {}, None,
    ),
    "target parts copied to a target of a locale": (
        "matecat", source_parts_copied_to_a_target, False, ("regen.xliff", "export.xliff"), {}, None,
    ),
    "lower-case locale asked for": (
        "lower_case_tmx", tmx_lower_case, False, ("regen.tmx",), {"target_locale": "es-es"}, "es-ES",
    ),
    "no target locale": ("no_language", untranslated_filled, False, ("export.csv", "export.xlsx"), {}, None),
}

CASES = [(name, writer) for name, case in REPRODUCERS.items() for writer in case[3]]


@pytest.mark.parametrize(("name", "writer"), CASES, ids=[f"{name}-{writer}" for name, writer in CASES])
def test_an_edit_reaches_every_file_it_is_written_to(request, tmp_path, warnings, name, writer):
    fixture, edit, warned, _, options, locale = REPRODUCERS[name]
    original = request.getfixturevalue(fixture)
    document = varno.parse.file(str(original))
    edited = edit(document)
    expected = pairs(original, locale)
    for index, (text, codes) in edited.items():
        expected[index] = (expected[index][0], text, codes)

    output = write_with(writer, document, original, tmp_path, formats_kept=not warned, **options)

    assert pairs(output, locale) == expected
    assert bool(warned_units(warnings)) == warned, warned_units(warnings)


def test_an_unterminated_token_is_refused_naming_the_unit(catalog, tmp_path):
    document = varno.parse.file(str(catalog))
    _units(document)[1].target = "Hallo {VARNO_P1"
    message = r"^placeholders of unit 'Hello %s' cannot be resolved: invalid projected placeholder token \{VARNO_P1$"
    for writer in ("export.po", "export.xliff", "export.tmx", "export.csv", "regen.po"):
        with pytest.raises(ValueError, match=message):
            write_with(writer, document, catalog, tmp_path)
        assert not (tmp_path / f"out.{SUFFIXES[writer.split('.')[1]]}").exists()


def test_a_streaming_document_without_a_target_locale_keeps_its_translations(tmp_path):
    # Read ahead past more units than are kept in memory before the first
    # translation: the rows come out whole and in order.
    entries = [f'msgid "u{index}"\nmsgstr ""\n' for index in range(1500)] + ['msgid "last"\nmsgstr "Letzter"\n']
    path = tmp_path / "long.po"
    path.write_text('msgid ""\nmsgstr ""\n"Content-Type: text/plain; charset=UTF-8\\n"\n\n' + "\n".join(entries))
    outputs = []
    for name, read in (("parsed", varno.parse.file), ("streamed", varno.stream.file)):
        output = tmp_path / f"{name}.csv"
        read(str(path)).export.csv(str(output))
        outputs.append(output.read_bytes())
    assert outputs[0] == outputs[1]
    with open(tmp_path / "streamed.csv", newline="", encoding="utf-8") as stream:
        rows = list(csv.DictReader(stream))
    assert len(rows) == 1501 and rows[-1]["target"] == "Letzter" and rows[0]["target"] == ""
    # An empty target locale names no column of its own either.
    document = varno.parse.file(str(path))
    document.target_locale = ""
    document.export.xlsx(str(tmp_path / "empty.xlsx"))
    sheet = openpyxl.load_workbook(str(tmp_path / "empty.xlsx")).active
    header = [cell.value for cell in next(sheet.iter_rows())]
    assert list(sheet.iter_rows(values_only=True))[-1][header.index("target")] == "Letzter"


# --- the edit road on whole files: only the edited targets change ----------------------------


def test_regenerating_a_merged_catalog_changes_only_the_edited_translations(catalog, tmp_path, warnings):
    document = varno.parse.file(str(catalog))
    placeholder_typed(document)
    units = _units(document)
    units[4].target = "%(num)d Jahr!"
    output = tmp_path / "out.po"
    document.regen.po(str(catalog), str(output))
    expected = (
        catalog.read_text(encoding="utf-8")
        .replace('msgstr "Hallo %s"', 'msgstr "Servus %s!"')
        .replace('msgstr "Darf"', 'msgstr "Möge"')
        .replace('msgstr[0] "%(num)d Jahr"', 'msgstr[0] "%(num)d Jahr!"')
    )
    assert output.read_text(encoding="utf-8") == expected
    judge_po(output)
    assert warned_units(warnings) == []


def test_regenerating_a_multi_file_xliff_with_lower_case_locales_changes_only_the_edited_targets(
    matecat, tmp_path, warnings
):
    document = varno.parse.file(str(matecat))
    lower_case_locales(document)
    source_parts_copied_to_a_target(document)
    output = tmp_path / "out.xlf"
    document.regen.xliff(str(matecat), str(output))
    expected = (
        MATECAT_XLIFF.replace("<target state=\"translated\">Salut</target>", "<target state=\"translated\">Au revoir</target>")
        .replace("<target state=\"translated\">Sí</target>", "<target state=\"translated\">Sí, claro</target>")
        .replace("file<x id=\"3\"/></source>", "file<x id=\"3\"/></source><target>OPEN <g id=\"2\">THE</g> FILE<x id=\"3\"/></target>")
    )
    assert output.read_text(encoding="utf-8") == expected
    judge_xliff(output)
    assert warned_units(warnings) == []


@pytest.mark.parametrize("writer", ["regen.xliff", "regen.tmx", "regen.po"])
def test_a_regeneration_that_finds_no_translation_says_so(matecat, lower_case_tmx, catalog, tmp_path, warnings, writer):
    originals = {"regen.xliff": matecat, "regen.tmx": lower_case_tmx, "regen.po": catalog}
    # A document whose translations are kept under ids the file does not use.
    document = BaseStructure("en", "de", {"elsewhere": Data("x", "y")})
    write_with(writer, document, originals[writer], tmp_path)
    [message] = warned_units(warnings)
    assert message.startswith(f"regeneration of {str(originals[writer])!r} wrote no translation")
    warnings.clear()
    write_with(writer, BaseStructure("en", "de", {"elsewhere": Data("x")}), originals[writer], tmp_path)
    assert warned_units(warnings) == []


# --- PO data through readers and writers ----------------------------------------------------

# Each entry laid out as real catalogs have it; msgcat reads them alike.
PO_LAYOUTS = '''\
msgid ""
msgstr ""
"Language: de\\n"
"Content-Type: text/plain; charset=UTF-8\\n"
"Plural-Forms: nplurals=2; plural=(n != 1);\\n"

# section comment

msgid "a"
msgstr "A"

msgid "b"

msgstr "B"

#: name of a month, format
#: ./src/plone/app/contenttypes/browser/templates/a-very-long-template-name.pt:12
#: ./src/plone/app/contenttypes/browser/templates/another-template-name.pt:3
#: *not* ./x.pt:3
msgid "c"
msgstr "zw" "ei"
'''


@pytest.fixture
def layouts(tmp_path) -> Path:
    return written(tmp_path / "layouts.po", PO_LAYOUTS, judge_po)


def references(path: Path) -> list[str]:
    """The references of the file's entries as msgcat reads them, in order."""
    lines = run("msgcat", str(path)).splitlines()
    return [token for line in lines if line.startswith("#:") for token in line[2:].split()]


@pytest.mark.parametrize("road", ["parse", "stream"])
def test_po_layouts_read_as_gettext_reads_them(layouts, road):
    document = getattr(varno, road).file(str(layouts))
    units = {unit_id: unit for unit_id, unit in document.items} if road == "stream" else document.data
    assert {unit_id: unit.target for unit_id, unit in units.items()} == {"a": "A", "b": "B", "c": "zwei"}
    assert [comment.context for comment in units["a"].comments] == ["section comment"]
    # The package's own entry reader reads them alike.
    records = list(iter_po_entries(layouts))[1:]
    assert [(record.msgid, record.msgstr, record.tcomment) for record in records] == [
        ("a", "A", "section comment"), ("b", "B", ""), ("c", "zwei", ""),
    ]


@pytest.mark.parametrize("through", ["xliff", "tmx"])
def test_po_references_come_back_through_xliff_and_tmx(layouts, tmp_path, through):
    exchanged = tmp_path / f"layouts.{SUFFIXES[through]}"
    getattr(varno.parse.file(str(layouts)).export, through)(str(exchanged))
    output = tmp_path / "back.po"
    varno.parse.file(str(exchanged)).export.po(str(output))
    judge_po(output)
    assert references(output) == references(layouts)
    assert "*not*" in output.read_text(encoding="utf-8")


def test_po_regeneration_reads_what_gettext_reads(layouts, tmp_path):
    document = varno.parse.file(str(layouts))
    document.data["a"].target = "AA"
    document.data["b"].target = "BB"
    output = tmp_path / "out.po"
    document.regen.po(str(layouts), str(output))
    # The blank lines stay where they stood; only the two translations change.
    expected = PO_LAYOUTS.replace('msgstr "A"', 'msgstr "AA"').replace('msgstr "B"', 'msgstr "BB"')
    assert output.read_text(encoding="utf-8") == expected
    judge_po(output)
    document.data["c"].target = "z\0wei"
    with pytest.raises(ValueError, match=r"^PO text of unit 'c' contains U\+0000, which the format cannot carry$"):
        document.regen.po(str(layouts), str(tmp_path / "nul.po"))


def test_a_template_for_a_language_with_more_plural_forms_keeps_the_forms_given(catalog, tmp_path, warnings):
    template = tmp_path / "app.pot"
    document = varno.parse.file(str(catalog))
    output = tmp_path / "ru.po"
    document.regen.po(str(template), str(output), target_locale="ru")
    judge_po(output)
    text = output.read_text(encoding="utf-8")
    entry = text[text.index('msgid "%(num)d year"') - 30 :]
    assert "#, fuzzy, python-format" in entry
    assert 'msgstr[0] "%(num)d Jahr"\nmsgstr[1] "%(num)d Jahre"\nmsgstr[2] ""\n' in entry
    assert warned_units(warnings) == [
        "unit '%(num)d year': 2 of the 3 plural forms of ru are given; msgstr[2] is written empty and the entry is"
        " marked fuzzy"
    ]


@pytest.mark.parametrize("width", [20, 33, 79])
def test_regeneration_wraps_as_the_file_is_wrapped(tmp_path, width):
    words = ["internationalization", "of", "the", "configuration", "a", "lazy", "dog", "jumps"]
    entries = []
    for index in range(40):
        text = " ".join(words[(index + step) % len(words)] for step in range(index % 17 + 3))
        entries.append(f'msgid "{index} {text}"\nmsgstr "{index} {text.upper()}"\n')
    plain = tmp_path / "plain.po"
    plain.write_text('msgid ""\nmsgstr ""\n"Content-Type: text/plain; charset=UTF-8\\n"\n\n' + "\n".join(entries))
    wrapped = tmp_path / "wrapped.po"
    run("msgcat", "-w", str(width), "-o", str(wrapped), str(plain))
    document = varno.parse.file(str(wrapped))
    for unit in document.data.values():
        unit.target = unit.target.lower()
    output = tmp_path / "out.po"
    document.regen.po(str(wrapped), str(output))
    rewrapped = tmp_path / "rewrapped.po"
    run("msgcat", "-w", str(width), "-o", str(rewrapped), str(output))
    assert output.read_text(encoding="utf-8") == rewrapped.read_text(encoding="utf-8")


def test_the_record_limit_counts_elements_not_their_tags(tmp_path, monkeypatch):
    monkeypatch.setattr(limits, "_MAX_XML_RECORD_ELEMENTS", 1000)
    codes = '<g id="{0}">a</g>'
    for count, refused in ((1000, False), (1001, True)):
        # The unit element, its source and `count` paired codes; split over
        # reads, so the record is taken apart tag by tag.
        source = "".join(codes.format(index) for index in range(count - 2))
        path = tmp_path / f"big{count}.xlf"
        path.write_text(
            f'<?xml version="1.0"?>\n<xliff version="1.2" xmlns="urn:oasis:names:tc:xliff:document:1.2">'
            f'<file original="a" source-language="en" target-language="de" datatype="plaintext"><body>'
            f'<trans-unit id="1"><source>{source}{"x" * 2_000_000}</source></trans-unit>'
            f'<trans-unit id="2"><source>x</source></trans-unit></body></file></xliff>',
            encoding="utf-8",
        )
        document = BaseStructure("en", "de", {"2": Data("x", "y")})
        output = tmp_path / "out.xlf"
        if refused:
            with pytest.raises(ValueError, match="^XML record has more than 1000 elements$"):
                document.regen.xliff(str(path), str(output))
        else:
            document.regen.xliff(str(path), str(output))
            assert pairs(output)[1] == ("x", "y", 0)


# --- a translation the TMX file has no variant for ----------------------------------------------

# As a tool writes a memory: indented, a unit with inline codes beside plain
# ones, units without a French variant, and an English-to-English one.
SPARSE_TMX = """<?xml version="1.0" encoding="UTF-8"?>
<tmx version="1.4">
  <header creationtool="t" creationtoolversion="1" datatype="plaintext" segtype="sentence" adminlang="en" srclang="en" o-tmf="t"/>
  <body>
    <tu tuid="plain">
      <tuv xml:lang="en">
        <seg>Hello</seg>
      </tuv>
      <tuv xml:lang="fr">
        <seg>Bonjour</seg>
      </tuv>
    </tu>
    <tu tuid="coded">
      <tuv xml:lang="en">
        <seg>Click <bpt i="1" x="1">&lt;b&gt;</bpt>here<ept i="1">&lt;/b&gt;</ept><ph x="2">&lt;br/&gt;</ph></seg>
      </tuv>
    </tu>
    <tu tuid="coded-fr">
      <tuv xml:lang="en">
        <seg>Save <ph x="1">&lt;br/&gt;</ph>now</seg>
      </tuv>
      <tuv xml:lang="fr">
        <seg>Enregistrer <ph x="1">&lt;br/&gt;</ph>maintenant</seg>
      </tuv>
    </tu>
    <tu tuid="alone">
      <tuv xml:lang="en">
        <seg>Alone</seg>
      </tuv>
    </tu>
    <tu tuid="en-en">
      <tuv xml:lang="en">
        <seg>Color</seg>
      </tuv>
      <tuv xml:lang="en">
        <seg>Colour</seg>
      </tuv>
    </tu>
  </body>
</tmx>
"""

_EVERY_TARGET = {
    "plain": "Salut",
    "coded": "Cliquez {VARNO_P1}ici{VARNO_P2}{VARNO_P3}",
    "coded-fr": "Enregistrer {VARNO_P1}tout de suite",
    "alone": "Seul",
}
_WRITTEN = [
    ("<seg>Bonjour</seg>", "<seg>Salut</seg>"),
    ("maintenant</seg>", "tout de suite</seg>"),
]

# name: (target read, edits {unit: text, or (locale, text) for a targets entry},
#        target asked for, replacements in the file, (unit, locale) left out)
SPARSE_CASES = {
    "a target asked for": ("fr", _EVERY_TARGET, "fr", _WRITTEN, [("coded", "fr"), ("alone", "fr")]),
    "the document's target": ("fr", _EVERY_TARGET, None, _WRITTEN, [("coded", "fr"), ("alone", "fr")]),
    "nothing edited": ("fr", {}, "fr", [], []),
    "an emptied translation": ("fr", {"alone": ""}, "fr", [], []),
    "a language of no variant": (
        None, {"plain": ("fr", "Salut"), "alone": ("de", "Allein")}, None, _WRITTEN[:1], [("alone", "de")],
    ),
}


def _edited_unit(unit_id: str, unit: Data, edits: dict) -> Data:
    edit = edits.get(unit_id)
    if isinstance(edit, tuple):
        unit.targets[edit[0]] = TargetData(edit[1])
    elif edit is not None:
        unit.target = edit
    return unit


def _sparse_document(path: Path, target, edits: dict, streamed: bool):
    languages = ("en", target) if target else ()
    if not streamed:
        document = varno.parse.tmx(str(path), *languages)
        for unit_id, unit in document.data.items():
            _edited_unit(unit_id, unit, edits)
        return document
    stream = varno.stream.tmx(str(path), *languages)
    return type(stream)(
        stream.source_locale, stream.target_locale,
        ((unit_id, _edited_unit(unit_id, unit, edits)) for unit_id, unit in stream.items),
        target_locales=stream.target_locales,
    )


def _regenerated(door: str, document, original: Path, output: Path, target_locale) -> bytes:
    if door == "regen_tmx":
        regen_tmx(document, original, output, target_locale=target_locale)
    elif door == "regen_tmx_async":
        asyncio.run(regen_tmx_async(document, original, output, target_locale=target_locale))
    elif door == "parse.write.regen.tmx":
        varno.parse.write.regen.tmx(document, str(original), str(output), target_locale=target_locale)
    else:
        asyncio.run(varno.parse.write.regen.tmx_async(document, str(original), str(output), target_locale=target_locale))
    return output.read_bytes()


@pytest.mark.parametrize("name", list(SPARSE_CASES))
def test_a_translation_no_tmx_variant_can_hold_is_named_and_the_rest_written(tmp_path, monkeypatch, warnings, name):
    read, edits, asked, replacements, left_out = SPARSE_CASES[name]
    original = tmp_path / "sparse.tmx"
    original.write_text(SPARSE_TMX, encoding="utf-8")
    expected = SPARSE_TMX
    for old, new in replacements:
        assert expected.count(old) == 1
        expected = expected.replace(old, new)
    doors = ("regen_tmx", "regen_tmx_async", "parse.write.regen.tmx", "parse.write.regen.tmx_async")
    outcomes = set()
    for road in (True, False):
        monkeypatch.setattr(native_splice, "ENABLED", road)
        for streamed in (False, True):
            for door in doors:
                warnings.clear()
                document = _sparse_document(original, read, edits, streamed)
                output = tmp_path / "out.tmx"
                written = _regenerated(door, document, original, output, asked)
                outcomes.add((written, tuple(warned_units(warnings))))
    [(written, messages)] = outcomes
    assert written.decode("utf-8") == expected
    assert etree.DTD(str(SHARED_SCHEMAS / "tmx-1.4" / "tmx14.dtd")).validate(etree.fromstring(written))
    if not left_out:
        assert messages == ()
        return
    [message] = messages
    assert message.startswith(f"regeneration of {str(original)!r} left out {len(left_out)} translation(s)")
    assert message.endswith(": " + ", ".join(f"{unit!r} ({locale})" for unit, locale in left_out))
