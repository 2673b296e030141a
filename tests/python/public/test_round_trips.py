"""Round trips between the formats the package converts between: what both
formats of a pair can carry comes back equal; what one cannot carry is named
beside its row. The same input exported twice gives the same bytes."""

import json
from pathlib import Path

import polib
import pytest

import varno
from lxml import etree
from varno.xliff.writer import export_xliff
from varno.facade import Varno
from varno.data.structure import BaseStructure, Comment, Data, TargetData, TranslationStatus

S = TranslationStatus
XLIFF_Q = "{urn:oasis:names:tc:xliff:document:1.2}"

# --- a gettext catalog through each interchange format and back -----------------------

CATALOG = """msgid ""
msgstr ""
"Language: de\\n"
"Content-Type: text/plain; charset=UTF-8\\n"
"Plural-Forms: nplurals=2; plural=(n != 1);\\n"

# A translator's comment that is much longer than seventy-eight columns, so a wrapping writer would break it
#. An extracted comment, also much longer than seventy-eight columns, that gettext keeps on one line
#: src/a,b.c:10 lib/x.py:3
msgid "Hello"
msgstr "Hallo"

#: src/files.c:7
#, fuzzy, c-format
msgid "%d file"
msgid_plural "%d files"
msgstr[0] "%d Datei"
msgstr[1] "%d Dateien"

msgctxt "menu"
msgid "Open"
msgstr "Öffnen"
"""


def entries(path):
    """Everything a gettext entry holds, the unit-id marker line aside."""
    return [
        (e.msgctxt, e.msgid, e.msgid_plural, e.msgstr, dict(e.msgstr_plural), e.flags, e.occurrences, e.tcomment,
         [line for line in e.comment.split("\n") if line and not line.startswith("varno-unit-id-v1:")])
        for e in polib.pofile(str(path))
    ]


def texts(path):
    return [(e.msgid, e.msgstr) for e in polib.pofile(str(path)) if not e.msgid_plural]


# (through, export keywords, what comes back)
CATALOG_ROADS = [
    ("varno", {}, entries),
    ("xliff", {}, entries),
    ("tmx", {}, entries),
    # A table holds texts only: no plural forms, flags, references, context
    # or comment kinds (the plural forms come back as entries of their own).
    ("csv", {}, texts),
    ("xlsx", {}, texts),
]
SUFFIX = {"document": ".json", "varno": ".varno", "xliff": ".xlf", "tmx": ".tmx", "csv": ".csv", "xlsx": ".xlsx", "json_i18n": ".json"}


@pytest.mark.parametrize("through, options, facts", CATALOG_ROADS, ids=[row[0] for row in CATALOG_ROADS])
def test_a_catalog_comes_back_from_each_format(tmp_path, through, options, facts):
    original = tmp_path / "in.po"
    original.write_text(CATALOG, encoding="utf-8")
    middle = tmp_path / ("middle" + SUFFIX[through])
    getattr(varno.parse.file(str(original)).export, through)(str(middle), **options)
    read = varno.parse.file(str(middle))
    if read.target_locale is None:
        # A generic table header names no language.
        read.target_locale = "de"
    read.export.po(str(tmp_path / "back.po"))
    expected = facts(original)
    if facts is texts:
        expected = [pair for pair in expected if pair[0] != "%d file"]
        assert [pair for pair in texts(tmp_path / "back.po") if not pair[0].startswith("%d")] == expected
    else:
        assert facts(tmp_path / "back.po") == expected


@pytest.mark.parametrize("grouped", [False, True], ids=["one file", "grouped"])
def test_the_xliff_exporter_keeps_the_gettext_facts_of_a_catalog(tmp_path, grouped):
    # Every road the exporter takes writes references, contexts and flags;
    # plural forms are left out here.
    singular = CATALOG.split("#: src/files.c:7")[0] + "msgctxt \"menu\"" + CATALOG.split("msgctxt \"menu\"")[1]
    original = tmp_path / "in.po"
    original.write_text(singular.replace("#: src/a,b.c:10", "#, c-format\n#| msgid \"Hullo\"\n#: src/a,b.c:10"), encoding="utf-8")
    middle = tmp_path / "middle.xlf"
    export_xliff(varno.parse.file(str(original)), str(middle), group_by_resource=grouped)
    varno.parse.file(str(middle)).export.po(str(tmp_path / "back.po"))
    assert entries(tmp_path / "back.po") == entries(original)
    assert [e.previous_msgid for e in polib.pofile(str(tmp_path / "back.po"))] == ["Hullo", None]


# --- a document with two target locales through each pair of formats ---------------------

LONG = "A long comment " + "that goes on and on " * 6 + "and ends."


def two_locale_document():
    units = {
        "greet": Data(
            source="Hello",
            targets={"de": TargetData(text="Hallo", status=S.TRANSLATED), "fr": TargetData(text="Bonjour", status=S.DRAFT)},
            comments=[Comment(context="Short note"), Comment(context=LONG)],
        ),
        "bye": Data(
            source="Bye",
            targets={"de": TargetData(text="Tschüss", status=S.APPROVED), "fr": TargetData(text="Salut", status=S.TRANSLATED)},
        ),
    }
    return BaseStructure("en", None, units, ("de", "fr"))


# What each format carries of the document: "texts" (source and a target per
# locale), "status" (a status per target), "comments" (each comment).
CARRIES = {
    "varno": {"texts", "status", "comments"},
    "xliff": {"texts", "status", "comments"},
    # One status per `tu`, for all of its languages.
    "tmx": {"texts", "comments"},
    # One status cell per row, and the comments joined into one cell.
    "csv": {"texts"},
    "xlsx": {"texts"},
}
TABLE_OPTIONS = {"csv": {"header_style": "locale"}, "xlsx": {"header_style": "locale"}}


def facts(document, carried):
    found = {}
    for unit_id, unit in document.data.items():
        fact = {}
        if "texts" in carried:
            fact["texts"] = (unit.source, {locale: target.text for locale, target in unit.targets.items()})
        if "status" in carried:
            fact["status"] = {locale: target.status for locale, target in unit.targets.items()}
        if "comments" in carried:
            fact["comments"] = [comment.context for comment in unit.comments]
        found[unit_id] = fact
    return found


def export(document, fmt, path):
    getattr(document.export, fmt)(str(path), **TABLE_OPTIONS.get(fmt, {}))


PAIRS = [(a, b) for a in CARRIES for b in CARRIES if a != b]


@pytest.mark.parametrize("first, second", PAIRS, ids=[f"{a}-{b}" for a, b in PAIRS])
def test_two_locales_come_back_from_each_pair_of_formats(tmp_path, first, second):
    carried = CARRIES[first] & CARRIES[second]
    export(two_locale_document(), first, tmp_path / ("a" + SUFFIX[first]))
    read = varno.parse.file(str(tmp_path / ("a" + SUFFIX[first])))
    export(read, second, tmp_path / ("b" + SUFFIX[second]))
    back = varno.parse.file(str(tmp_path / ("b" + SUFFIX[second])))
    assert back.target_locales == ("de", "fr")
    assert facts(back, carried) == facts(two_locale_document(), carried)


# The one-call conversions: (function, input format, output format).
CONVERSIONS = [
    ("tmx_to_tmx", "tmx", "tmx"),
    ("tmx_to_xliff", "tmx", "xliff"),
    ("tmx_to_csv", "tmx", "csv"),
    ("csv_to_xliff", "csv", "xliff"),
    ("xlsx_to_xliff", "xlsx", "xliff"),
    ("xliff_from_json", "document", "xliff"),
    ("tmx_from_json", "document", "tmx"),
]
# The package's JSON document holds the whole document.
SOURCE_CARRIES = {**CARRIES, "document": {"texts", "status", "comments"}}


def write_source(document, fmt, path):
    if fmt == "document":
        Varno.from_document(document).output(path)
    else:
        export(document, fmt, path)


@pytest.mark.parametrize("name, first, second", CONVERSIONS, ids=[row[0] for row in CONVERSIONS])
def test_conversions_keep_both_locales(tmp_path, name, first, second):
    carried = SOURCE_CARRIES[first] & CARRIES[second]
    source = tmp_path / ("a" + SUFFIX[first])
    write_source(two_locale_document(), first, source)
    target = tmp_path / ("b" + SUFFIX[second])
    getattr(varno.convert, name)(str(source), str(target))
    back = varno.parse.file(str(target))
    assert facts(back, carried) == facts(two_locale_document(), carried)


def test_json_lines_of_a_multilingual_file_name_the_chosen_locale(tmp_path):
    # A JSON Lines record has one target field: a file with several target
    # languages gives the one asked for.
    export(two_locale_document(), "tmx", tmp_path / "a.tmx")
    out = varno.convert.tmx_to_json(str(tmp_path / "a.tmx"), str(tmp_path / "a.jsonl"), target_language="fr")
    records = [json.loads(line) for line in Path(out).read_text().splitlines()]
    assert [(r["id"], r["source"], r["target"]) for r in records] == [("greet", "Hello", "Bonjour"), ("bye", "Bye", "Salut")]


# --- an XLIFF file of several files keeps their names ------------------------------------

SEVERAL_FILES = """<?xml version="1.0" encoding="UTF-8"?>
<xliff version="1.2" xmlns="urn:oasis:names:tc:xliff:document:1.2">
 <file original="src/app.c" source-language="en" target-language="de" datatype="c"><body>
  <trans-unit id="a1"><source>One</source><target>Eins</target></trans-unit>
  <trans-unit id="a2"><source>Two</source><target>Zwei</target></trans-unit>
 </body></file>
 <file original="lib/util.c" source-language="en" target-language="de" datatype="plaintext"><body>
  <trans-unit id="b1"><source>Three</source><target>Drei</target></trans-unit>
 </body></file>
 <file original="src/app.c" source-language="en" target-language="de" datatype="c"><body>
  <trans-unit id="c1"><source>Four</source><target>Vier</target></trans-unit>
 </body></file>
</xliff>
"""

XLIFF_ROADS = {
    "public": lambda document, path: document.export.xliff(str(path)),
    "python": lambda document, path: export_xliff(document, path),
    "grouped": lambda document, path: export_xliff(document, path, group_by_resource=True),
}


def xliff_files(path):
    files = etree.parse(str(path)).getroot()
    return [(f.get("original"), f.get("datatype"), [u.get("id") for u in f.iter(XLIFF_Q + "trans-unit")])
            for f in files.iter(XLIFF_Q + "file")]


@pytest.mark.parametrize("road", list(XLIFF_ROADS))
def test_an_xliff_of_several_files_keeps_their_names(tmp_path, road):
    # Units stay in their order: a name met again after another file gives
    # a file of its own, as in the source.
    source = tmp_path / "in.xlf"
    source.write_text(SEVERAL_FILES, encoding="utf-8")
    written = []
    for run in ("one", "two"):
        out = tmp_path / (run + ".xlf")
        XLIFF_ROADS[road](varno.parse.file(str(source)), out)
        written.append(out.read_bytes())
    assert xliff_files(tmp_path / "one.xlf") == xliff_files(source)
    assert written[0] == written[1]
    python = tmp_path / "python.xlf"
    export_xliff(varno.parse.file(str(source)), python)
    assert xliff_files(python) == xliff_files(tmp_path / "one.xlf")


# --- a lone surrogate, which only the JSON formats can carry -------------------------------

# (format, None when it carries a lone surrogate, else the refusal naming the unit)
LONE_SURROGATE_ROWS = [
    ("json_i18n", None),
    # UTF-8 lines whose escapes spell whole characters only: refused, never
    # a UnicodeEncodeError or a file that cannot be read.
    ("varno", ".varno text of unit 'k' contains U+D800, a lone surrogate, which UTF-8 cannot encode"),
]


@pytest.mark.parametrize("fmt, refusal", LONE_SURROGATE_ROWS, ids=[row[0] for row in LONE_SURROGATE_ROWS])
def test_a_lone_surrogate_comes_back_or_is_refused(tmp_path, fmt, refusal):
    document = BaseStructure("en", "de", {"k": Data(source="a\ud800b")}, ("de",))
    path = tmp_path / ("out" + SUFFIX[fmt])
    if refusal is not None:
        with pytest.raises(ValueError) as raised:
            getattr(document.export, fmt)(str(path))
        assert str(raised.value) == refusal and not path.exists()
        return
    getattr(document.export, fmt)(str(path))
    back = varno.parse.file(str(path))
    assert back.data["k"].source == "a\ud800b"


def test_a_lone_surrogate_comes_back_through_the_json_formats(tmp_path):
    # XML and the tables hold UTF-8 text, which has no form for half a
    # surrogate pair; JSON spells it as an escape.
    source = tmp_path / "en.json"
    source.write_text('{"k": "a\\ud800b", "n": {"m": "x\\udfffy"}}', encoding="utf-8")
    nested = tmp_path / "nested.json"
    varno.parse.file(str(source)).export.json_i18n(str(nested))
    flat = tmp_path / "flat.json"
    varno.parse.file(str(nested)).export.json_i18n(str(flat), nested=False)
    back = varno.parse.file(str(flat))
    assert {k: u.source for k, u in back.data.items()} == {"k": "a\ud800b", "n.m": "x\udfffy"}
    assert json.loads(nested.read_text(encoding="utf-8")) == json.loads(source.read_text(encoding="utf-8"))


# --- the same input exported twice gives the same bytes -----------------------------------

SINGLE_LOCALE_FORMATS = ["po", "xliff", "tmx", "csv", "xlsx", "json_i18n", "varno", "html"]


@pytest.mark.parametrize("fmt", SINGLE_LOCALE_FORMATS)
def test_the_same_input_exported_twice_gives_the_same_bytes(tmp_path, fmt):
    original = tmp_path / "in.po"
    original.write_text(CATALOG, encoding="utf-8")
    suffix = {"po": ".po", "html": ".html"}.get(fmt) or SUFFIX[fmt]
    written = []
    for run in ("one", "two"):
        document = varno.parse.file(str(original))
        path = tmp_path / run / ("out" + suffix)
        path.parent.mkdir()
        getattr(document.export, fmt)(str(path))
        written.append(path.read_bytes())
    assert written[0] == written[1]
    assert str(tmp_path).encode() not in written[0]


@pytest.mark.parametrize("fmt", ["xliff", "tmx", "csv", "xlsx", "varno"])
def test_two_locales_exported_twice_give_the_same_bytes(tmp_path, fmt):
    first, second = tmp_path / ("one" + SUFFIX[fmt]), tmp_path / ("two" + SUFFIX[fmt])
    export(two_locale_document(), fmt, first)
    export(two_locale_document(), fmt, second)
    assert first.read_bytes() == second.read_bytes()
