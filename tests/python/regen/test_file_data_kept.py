"""What an XLIFF or TMX file holds reaches the files written from it: its
props, its escaped texts, its inline codes, the comments in its targets, its
languages and its notes. Each case is written by the exporters and the
regeneration it concerns, judged by the format's rules (the TMX 1.4 DTD, the
structure of XLIFF 1.2 and 2.0, translate-toolkit's TMX reader where it is at
hand) and read back through `varno.parse.file`."""

import io
import os
import re
import subprocess
from pathlib import Path

import pytest
from lxml import etree

import varno
from varno.data.structure import TargetData

# The TMX 1.4 DTD, as the standard gives it.
TMX_14_DTD = """
<!ENTITY % segtypes "block|paragraph|sentence|phrase">
<!ELEMENT tmx (header, body)>
<!ATTLIST tmx version CDATA #FIXED "1.4">
<!ELEMENT header (note|ude|prop)*>
<!ATTLIST header creationtool CDATA #REQUIRED creationtoolversion CDATA #REQUIRED
    segtype (%segtypes;) #REQUIRED o-tmf CDATA #REQUIRED adminlang CDATA #REQUIRED srclang CDATA #REQUIRED
    datatype CDATA #REQUIRED o-encoding CDATA #IMPLIED creationdate CDATA #IMPLIED creationid CDATA #IMPLIED
    changedate CDATA #IMPLIED changeid CDATA #IMPLIED>
<!ELEMENT body (tu*)>
<!ELEMENT note (#PCDATA)>
<!ATTLIST note xml:lang CDATA #IMPLIED o-encoding CDATA #IMPLIED>
<!ELEMENT ude (map+)>
<!ATTLIST ude name CDATA #REQUIRED base CDATA #IMPLIED>
<!ELEMENT map EMPTY>
<!ATTLIST map unicode CDATA #REQUIRED code CDATA #IMPLIED ent CDATA #IMPLIED subst CDATA #IMPLIED>
<!ELEMENT prop (#PCDATA)>
<!ATTLIST prop type CDATA #REQUIRED xml:lang CDATA #IMPLIED o-encoding CDATA #IMPLIED>
<!ELEMENT tu ((note|prop)*, tuv+)>
<!ATTLIST tu tuid CDATA #IMPLIED o-encoding CDATA #IMPLIED datatype CDATA #IMPLIED usagecount CDATA #IMPLIED
    lastusagedate CDATA #IMPLIED creationtool CDATA #IMPLIED creationtoolversion CDATA #IMPLIED
    creationdate CDATA #IMPLIED creationid CDATA #IMPLIED changedate CDATA #IMPLIED segtype (%segtypes;) #IMPLIED
    changeid CDATA #IMPLIED o-tmf CDATA #IMPLIED srclang CDATA #IMPLIED>
<!ELEMENT tuv ((note|prop)*, seg)>
<!ATTLIST tuv xml:lang CDATA #REQUIRED o-encoding CDATA #IMPLIED datatype CDATA #IMPLIED usagecount CDATA #IMPLIED
    lastusagedate CDATA #IMPLIED creationtool CDATA #IMPLIED creationtoolversion CDATA #IMPLIED
    creationdate CDATA #IMPLIED creationid CDATA #IMPLIED changedate CDATA #IMPLIED o-tmf CDATA #IMPLIED
    changeid CDATA #IMPLIED>
<!ELEMENT seg (#PCDATA|bpt|ept|it|ph|hi)*>
<!ELEMENT bpt (#PCDATA|sub)*>
<!ATTLIST bpt i CDATA #REQUIRED x CDATA #IMPLIED type CDATA #IMPLIED>
<!ELEMENT ept (#PCDATA|sub)*>
<!ATTLIST ept i CDATA #REQUIRED>
<!ELEMENT sub (#PCDATA|bpt|ept|it|ph|hi)*>
<!ATTLIST sub datatype CDATA #IMPLIED type CDATA #IMPLIED>
<!ELEMENT it (#PCDATA|sub)*>
<!ATTLIST it pos (begin|end) #REQUIRED x CDATA #IMPLIED type CDATA #IMPLIED>
<!ELEMENT ph (#PCDATA|sub)*>
<!ATTLIST ph x CDATA #IMPLIED assoc CDATA #IMPLIED type CDATA #IMPLIED>
<!ELEMENT hi (#PCDATA|bpt|ept|it|ph|hi)*>
<!ATTLIST hi x CDATA #IMPLIED type CDATA #IMPLIED>
"""
_TMX = etree.DTD(io.StringIO(TMX_14_DTD))

XLIFF_NS = "urn:oasis:names:tc:xliff:document:1.2"
XLIFF_2_NS = "urn:oasis:names:tc:xliff:document:2.0"
# The content models of the XLIFF 1.2 strict schema for what the writers
# put in a file, in no namespace (the namespace is taken off before judging).
XLIFF_12_DTD = """
<!ENTITY % inline "#PCDATA | g | bpt | ept | ph | it | mrk | x | bx | ex">
<!ELEMENT xliff (file+)>
<!ATTLIST xliff version CDATA #REQUIRED>
<!ELEMENT file (header?, body)>
<!ATTLIST file original CDATA #REQUIRED datatype CDATA #REQUIRED source-language CDATA #REQUIRED
    target-language CDATA #IMPLIED>
<!ELEMENT header (note)*>
<!ELEMENT body (trans-unit | group)*>
<!ELEMENT group (trans-unit | group)*>
<!ELEMENT trans-unit (source, seg-source?, target?, (context-group | note)*)>
<!ATTLIST trans-unit id CDATA #REQUIRED space CDATA #IMPLIED>
<!ELEMENT source (%inline;)*>
<!ELEMENT seg-source (%inline;)*>
<!ELEMENT target (%inline;)*>
<!ATTLIST target state CDATA #IMPLIED>
<!ELEMENT context-group (context+)>
<!ATTLIST context-group name CDATA #IMPLIED purpose CDATA #IMPLIED>
<!ELEMENT context (#PCDATA)>
<!ATTLIST context context-type CDATA #REQUIRED>
<!ELEMENT note (#PCDATA)>
<!ATTLIST note from CDATA #IMPLIED>
<!ELEMENT g (%inline;)*>
<!ATTLIST g id CDATA #REQUIRED ctype CDATA #IMPLIED>
<!ELEMENT x EMPTY>
<!ATTLIST x id CDATA #REQUIRED ctype CDATA #IMPLIED>
<!ELEMENT bx EMPTY>
<!ATTLIST bx id CDATA #REQUIRED rid CDATA #IMPLIED>
<!ELEMENT ex EMPTY>
<!ATTLIST ex id CDATA #REQUIRED rid CDATA #IMPLIED>
<!ELEMENT bpt (#PCDATA)>
<!ATTLIST bpt id CDATA #REQUIRED rid CDATA #IMPLIED>
<!ELEMENT ept (#PCDATA)>
<!ATTLIST ept id CDATA #REQUIRED rid CDATA #IMPLIED>
<!ELEMENT ph (#PCDATA)>
<!ATTLIST ph id CDATA #REQUIRED>
<!ELEMENT it (#PCDATA)>
<!ATTLIST it id CDATA #REQUIRED pos (open | close) #REQUIRED>
<!ELEMENT mrk (%inline;)*>
<!ATTLIST mrk mtype CDATA #REQUIRED>
"""
_XLIFF_12 = etree.DTD(io.StringIO(XLIFF_12_DTD))
# XLIFF 2.0 core, for the parts a regeneration touches.
XLIFF_2_DTD = """
<!ELEMENT xliff (file+)>
<!ATTLIST xliff version CDATA #REQUIRED srcLang CDATA #REQUIRED trgLang CDATA #IMPLIED>
<!ELEMENT file (unit+)>
<!ATTLIST file id CDATA #REQUIRED>
<!ELEMENT unit (segment+)>
<!ATTLIST unit id CDATA #REQUIRED>
<!ELEMENT segment (source, target?)>
<!ELEMENT source (#PCDATA)>
<!ELEMENT target (#PCDATA)>
"""
_XLIFF_2 = etree.DTD(io.StringIO(XLIFF_2_DTD))
_TTK_PYTHON = Path(__file__).resolve().parents[3] / "build" / "ttk" / "bin" / "python"


def _without_namespace(root):
    for element in root.iter():
        if isinstance(element.tag, str) and element.tag.startswith("{"):
            element.tag = element.tag.split("}", 1)[1]
    etree.cleanup_namespaces(root)
    return root


def judge(path: Path):
    root = etree.parse(str(path)).getroot()
    if root.tag == "tmx":
        assert _TMX.validate(root), _TMX.error_log.filter_from_errors()
        return
    version_2 = root.tag == "{" + XLIFF_2_NS + "}xliff"
    # `xml:space` is the schema's own attribute; the DTD names it plainly.
    for element in root.iter():
        if "{http://www.w3.org/XML/1998/namespace}space" in element.attrib:
            element.set("space", element.attrib.pop("{http://www.w3.org/XML/1998/namespace}space"))
    declarations = _XLIFF_2 if version_2 else _XLIFF_12
    bare = _without_namespace(root)
    assert declarations.validate(bare), declarations.error_log.filter_from_errors()
    for context in bare.iter("context"):
        # The schema's pattern for extension values.
        value = context.get("context-type")
        assert value.startswith("x-") and not any(c.isspace() for c in value), value


def ttk_units(path: Path):
    """(source, target, context, notes) of every unit, as translate-toolkit reads the TMX file."""
    if not _TTK_PYTHON.exists():
        return None
    script = (
        "import sys, json\nfrom translate.storage import tmx\n"
        "store = tmx.tmxfile.parsefile(sys.argv[1])\n"
        "print(json.dumps([[u.source, u.target, u.getcontext(), u.getnotes()] for u in store.units]))\n"
    )
    result = subprocess.run([str(_TTK_PYTHON), "-c", script, str(path)], capture_output=True, text=True, check=True)
    import json

    return [tuple(unit) for unit in json.loads(result.stdout)]


def _tmx(units, srclang="en"):
    return (
        '<?xml version="1.0" encoding="UTF-8"?>\n<tmx version="1.4"><header creationtool="t" creationtoolversion="1"'
        f' segtype="sentence" o-tmf="x" adminlang="en" srclang="{srclang}" datatype="plaintext"/>\n<body>\n'
        + units
        + "</body></tmx>\n"
    )


def _xliff(units, target_language="de"):
    return (
        f'<?xml version="1.0" encoding="UTF-8"?>\n<xliff version="1.2" xmlns="{XLIFF_NS}">\n'
        f'<file original="f.txt" datatype="plaintext" source-language="en" target-language="{target_language}">'
        "<body>\n" + units + "</body></file></xliff>\n"
    )


PROPS_TMX = _tmx(
    '<tu><prop type="x-context">menu</prop><tuv xml:lang="en"><seg>Open</seg></tuv>'
    '<tuv xml:lang="de"><seg>Öffnen</seg></tuv></tu>\n'
    '<tu><prop type="x-context">verb</prop><tuv xml:lang="en"><seg>Open</seg></tuv>'
    '<tuv xml:lang="de"><seg>Öffne</seg></tuv></tu>\n'
    '<tu tuid="r"><prop type="x-Domain">Legal</prop><prop type="x-Client Name">A</prop>'
    '<prop type="x-Client Name">B</prop><tuv xml:lang="en"><seg>x</seg></tuv><tuv xml:lang="de"><seg>y</seg></tuv>'
    "</tu>\n"
)
CODES_XLIFF = _xliff(
    '<trans-unit id="lt"><source>a &lt; b</source><target>a <g id="1">&lt;</g> b</target></trans-unit>\n'
    '<trans-unit id="codes"><source>Click <g id="1">here</g> now<x id="2"/></source>'
    '<target>Klick <g id="1">hier</g> jetzt<x id="2"/></target></trans-unit>\n'
    '<trans-unit id="marked"><source>b</source><target>b<!--c--><![CDATA[<d>]]><?pi x?></target></trans-unit>\n'
    '<trans-unit id="marked codes"><source>Click <g id="1">here</g></source>'
    '<target>Klick <!--c--><g id="1">hier<?p q?></g><![CDATA[<d>]]></target></trans-unit>\n'
)
MARKED_TMX = _tmx(
    '<tu tuid="m"><tuv xml:lang="en"><seg>b</seg></tuv><tuv xml:lang="de"><seg>b<!--c--><![CDATA[<d>]]><?pi x?>'
    "</seg></tuv></tu>\n"
)
# Codes with markup of their own beside a placeholder of the text.
MARKUP_XLIFF = _xliff(
    '<trans-unit id="m"><source>a<ph id="1">&lt;br/&gt;</ph>b <bpt id="2">&lt;b&gt;</bpt>c<ept id="2">&lt;/b&gt;</ept>'
    ' %s</source><target>A<ph id="1">&lt;br/&gt;</ph>B <bpt id="2">&lt;b&gt;</bpt>C<ept id="2">&lt;/b&gt;</ept>'
    " %s</target></trans-unit>\n"
)
MARKUP_TMX = _tmx(
    '<tu tuid="m"><tuv xml:lang="en"><seg>a<ph x="1">&lt;br/&gt;</ph>b <bpt i="2">&lt;b&gt;</bpt>c'
    '<ept i="2">&lt;/b&gt;</ept> %s</seg></tuv><tuv xml:lang="de"><seg>A<ph x="1">&lt;br/&gt;</ph>B'
    ' <bpt i="2">&lt;b&gt;</bpt>C<ept i="2">&lt;/b&gt;</ept> %s</seg></tuv></tu>\n'
)
SAME_LANGUAGE_XLIFF = _xliff(
    '<trans-unit id="1"><source>This value should be false.</source><target>This value should be false.</target>'
    '</trans-unit>\n<trans-unit id="2"><source>Other</source><target>Other text</target></trans-unit>\n',
    target_language="en",
)
NO_LANGUAGE_XLIFF = (
    f'<?xml version="1.0" encoding="UTF-8"?>\n<xliff version="1.2" xmlns="{XLIFF_NS}"><file original="ng2.template"'
    ' datatype="plaintext" source-language="en"><body><trans-unit id="a"><source>Hello</source>'
    "<target>Bonjour</target></trans-unit></body></file></xliff>\n"
)
COMMENTED_PO = (
    'msgid ""\nmsgstr ""\n"Language: de\\n"\n"Content-Type: text/plain; charset=UTF-8\\n"\n\n'
    '# by translator\n#. for developers\nmsgid "Hello"\nmsgstr "Hallo"\n'
)
XLIFF_2 = (
    f'<?xml version="1.0" encoding="UTF-8"?>\n<xliff xmlns="{XLIFF_2_NS}" version="2.0" srcLang="en">\n'
    '<file id="f1"><unit id="u1"><segment><source>Hello</source></segment></unit>\n'
    '<unit id="u2"><segment><source>World</source></segment></unit></file></xliff>\n'
)


def _texts(path, **options):
    document = varno.parse.file(str(path), **options)
    return {
        unit_id: (unit.source, unit.target, {locale: entry.text for locale, entry in unit.targets.items()})
        for unit_id, unit in document.data.items()
    }


def _props_kept(out: Path, fmt: str):
    back = varno.parse.file(str(out))
    keys = sorted(
        (unit.source, next((c.context_key for c in unit.comments if c.context_key), None))
        for unit in back.data.values()
    )
    # The units that differed by their context alone still do.
    assert keys == [("Open", "menu"), ("Open", "verb"), ("x", None)]
    r = next(unit for unit in back.data.values() if unit.source == "x")
    assert (r.extensions["domain"], r.extensions["property.x_client_name"]) == ("Legal", "B")
    if fmt == "tmx":
        root = etree.parse(str(out)).getroot()
        assert [(p.get("type"), p.text) for p in root.iter("prop")] == [
            ("x-context", "menu"), ("x-context", "verb"),
            ("x-Domain", "Legal"), ("x-Client Name", "A"), ("x-Client Name", "B"),
        ]
        read = ttk_units(out)
        if read is not None:
            assert [(source, context) for source, _target, context, _notes in read] == [
                ("Open", "menu"), ("Open", "verb"), ("x", "")
            ]


def _sources_once(out: Path, fmt: str):
    assert _texts(out) == {
        # One target language: each translation in the unit's own target.
        "1": ("This value should be false.", "This value should be false.", {}),
        "2": ("Other", "Other text", {}),
    }


def _escaped_once(out: Path, fmt: str):
    assert "&amp;lt;" not in out.read_text(encoding="utf-8")
    back = _texts(out)
    assert back["lt"][0] == "a < b"


def _codes_kept(out: Path, fmt: str):
    text = out.read_text(encoding="utf-8")
    unit = varno.parse.file(str(out)).data["codes"]
    assert unit.source == "Click {VARNO_P1}here{VARNO_P2} now{VARNO_P3}", text
    assert len(unit.tags.source_tag_map) == 3


def _marked_codes_kept(out: Path, fmt: str):
    # The codes are codes still, each with its markup; the placeholder is its own spelling.
    unit = next(iter(varno.parse.file(str(out)).data.values()))
    entry = unit.targets.get("de")
    if entry is None:
        target, target_codes = unit.target, unit.tags.target_tag_map
    else:
        target, target_codes = entry.text, entry.tags.tag_map
    assert unit.source == "a{VARNO_P1}b {VARNO_P2}c{VARNO_P3} {VARNO_P4}"
    assert target == "A{VARNO_P1}B {VARNO_P2}C{VARNO_P3} {VARNO_P4}"
    expected = [("ph", "<br/>"), ("bpt", "<b>"), ("ept", "</b>"), (None, "%s")]
    for codes in (unit.tags.source_tag_map, target_codes):
        assert [(code.original_name, code.original_text) for code in codes.values()] == expected
    assert "%s</" in out.read_text(encoding="utf-8")


def _notes_kept(out: Path, fmt: str):
    root = etree.parse(str(out)).getroot()
    assert [note.text for note in root.iter("note")] == ["by translator", "for developers"]
    back = varno.parse.file(str(out))
    assert [(c.context, c.extensions["po_comment_kind"]) for u in back.data.values() for c in u.comments] == [
        ("by translator", "translator"), ("for developers", "extracted")
    ]
    read = ttk_units(out)
    if read is not None:
        assert read == [("Hello", "Hallo", "", "by translator\nfor developers")]


_LITERAL = {"resolve_placeholders": False}
# name: (input suffix, input text, read options, writer, its options, check of the written file)
EXPORTS = {
    "props as read, tmx": ("tmx", PROPS_TMX, {}, "tmx", {}, _props_kept),
    "props as read, xliff": ("tmx", PROPS_TMX, {}, "xliff", {}, _props_kept),
    "props as read, unstreamed": ("tmx", PROPS_TMX, {"progress": False}, "tmx", {}, _props_kept),
    "tags included, xliff": ("xlf", CODES_XLIFF, {"include_tags": True}, "xliff", {}, _escaped_once),
    "tags included, tmx": ("xlf", CODES_XLIFF, {"include_tags": True}, "tmx", {}, _escaped_once),
    "literal placeholders, xliff": ("xlf", CODES_XLIFF, {}, "xliff", {"resolve_placeholders": False}, _codes_kept),
    "literal placeholders, tmx": ("xlf", CODES_XLIFF, {}, "tmx", {"resolve_placeholders": False}, _codes_kept),
    "literal placeholders, marked codes, xliff": ("xlf", MARKUP_XLIFF, {}, "xliff", _LITERAL, _marked_codes_kept),
    "literal placeholders, marked codes, xliff to tmx": ("xlf", MARKUP_XLIFF, {}, "tmx", _LITERAL, _marked_codes_kept),
    "literal placeholders, marked codes, tmx": ("tmx", MARKUP_TMX, {}, "tmx", _LITERAL, _marked_codes_kept),
    "literal placeholders, marked codes, tmx to xliff": ("tmx", MARKUP_TMX, {}, "xliff", _LITERAL, _marked_codes_kept),
    "en to en": ("xlf", SAME_LANGUAGE_XLIFF, {}, "tmx", {}, _sources_once),
    "po comments": ("po", COMMENTED_PO, {}, "tmx", {}, _notes_kept),
}


@pytest.mark.parametrize("name", list(EXPORTS))
def test_exports_keep_what_the_file_held(tmp_path, name):
    suffix, text, read_options, writer, options, check = EXPORTS[name]
    source = tmp_path / ("in." + suffix)
    source.write_text(text, encoding="utf-8")
    read = varno.parse.tmx if "progress" in read_options else varno.parse.file
    document = read(str(source), **read_options)
    out = tmp_path / ("out." + writer)
    getattr(document.export, writer)(str(out), **options)
    judge(out)
    check(out, writer)


# name: (input suffix, input text, regeneration options)
UNCHANGED = {
    "codes and marked targets": ("xlf", CODES_XLIFF, {}),
    "literal placeholders": ("xlf", CODES_XLIFF, {"resolve_placeholders": False}),
    "marked segment": ("tmx", MARKED_TMX, {}),
    "codes with markup": ("xlf", MARKUP_XLIFF, {}),
    "codes with markup, literal placeholders": ("xlf", MARKUP_XLIFF, {"resolve_placeholders": False}),
    "tmx codes with markup": ("tmx", MARKUP_TMX, {}),
    "tmx codes with markup, literal placeholders": ("tmx", MARKUP_TMX, {"resolve_placeholders": False}),
    "props": ("tmx", PROPS_TMX, {}),
}


@pytest.mark.parametrize("name", list(UNCHANGED))
def test_a_regeneration_without_edits_leaves_the_file_as_written(tmp_path, name):
    suffix, text, options = UNCHANGED[name]
    source = tmp_path / ("in." + suffix)
    source.write_text(text, encoding="utf-8")
    document = varno.parse.file(str(source))
    out = tmp_path / ("out." + suffix)
    getattr(document.regen, "tmx" if suffix == "tmx" else "xliff")(str(source), str(out), **options)
    assert out.read_text(encoding="utf-8") == text


def test_an_xliff_2_target_needs_a_language_the_file_can_name(tmp_path):
    source = tmp_path / "in.xlf"
    source.write_text(XLIFF_2, encoding="utf-8")
    document = varno.parse.file(str(source))
    unit_id = next(iter(document.data))
    document.data[unit_id].target = "Hallo"
    out = tmp_path / "out.xlf"
    with pytest.raises(ValueError, match="has no target language.*pass target_locale="):
        document.regen.xliff(str(source), str(out))
    assert not out.exists()
    document.regen.xliff(str(source), str(out), target_locale="de")
    judge(out)
    assert etree.parse(str(out)).getroot().get("trgLang") == "de"
    # Without the argument, the language of the units' translations serves.
    document.data[unit_id].target = None
    document.data[unit_id].targets = {"fr": TargetData(text="Bonjour")}
    document.regen.xliff(str(source), str(out))
    judge(out)
    assert etree.parse(str(out)).getroot().get("trgLang") == "fr"
    _source, target, entries = _texts(out)[unit_id]
    assert target == "Bonjour" or entries == {"fr": "Bonjour"}


TRANSLATED_XLIFF_2 = (
    f'<?xml version="1.0" encoding="UTF-8"?>\n<xliff xmlns="{XLIFF_2_NS}" version="2.0" srcLang="en">\n'
    '<file id="f1"><unit id="u1"><segment><source>Hello <pc id="1">you</pc></source>'
    '<target>Hallo <pc id="1">du</pc></target></segment></unit>\n'
    '<unit id="u2"><segment><source>World</source><target>Welt</target></segment></unit>\n'
    '<unit id="u3"><segment><source>Bye</source></segment></unit></file></xliff>\n'
)


@pytest.mark.parametrize("road", ["parse", "stream"])
def test_an_xliff_2_of_no_target_language_is_refused_only_for_a_target_to_write(tmp_path, road):
    source = tmp_path / "in.xlf"
    source.write_text(TRANSLATED_XLIFF_2, encoding="utf-8")
    out = tmp_path / "out.xlf"
    # Every target the document holds is the file's own: nothing to write.
    getattr(varno, road).file(str(source)).regen.xliff(str(source), str(out))
    assert out.read_bytes() == source.read_bytes()
    out.unlink()
    document = varno.parse.file(str(source))
    document.data["u2"].target = "Erde"
    with pytest.raises(ValueError, match="^XLIFF 2 regeneration of unit 'u2' has no target language: .*pass target_locale="):
        document.regen.xliff(str(source), str(out))
    assert not out.exists()


@pytest.mark.parametrize("suffix, text", [("xlf", NO_LANGUAGE_XLIFF), ("po", COMMENTED_PO.replace('"Language: de\\n"\n', ""))])
def test_targets_without_a_language_say_how_to_name_it(tmp_path, suffix, text):
    source = tmp_path / ("in." + suffix)
    source.write_text(text, encoding="utf-8")
    document = varno.parse.file(str(source))
    out = tmp_path / "out.tmx"
    with pytest.raises(ValueError, match='has no language.*document.target_locale = "fr"'):
        document.export.tmx(str(out))
    assert not out.exists()
    document.target_locale = "fr"
    document.export.tmx(str(out))
    judge(out)
    assert [(target, entry) for _source, target, entry in _texts(out).values()][0] in (("Bonjour", {}), ("Hallo", {}))


# As po2tmx (translate-toolkit 3.20) writes a catalog with contexts and plural forms.
PO2TMX = """<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE tmx SYSTEM "tmx14.dtd">
<tmx version="1.4">
  <header creationtool="Translate Toolkit" creationtoolversion="3.20.6" segtype="sentence" o-tmf="UTF-8" adminlang="en" srclang="en" datatype="PlainText"/>
  <body>
    <tu srclang="en">
      <prop type="x-context">menu</prop>
      <tuv xml:lang="en">
        <seg>Open</seg>
      </tuv>
      <tuv xml:lang="de">
        <seg>Öffnen</seg>
      </tuv>
    </tu>
    <tu srclang="en">
      <prop type="x-context">verb</prop>
      <tuv xml:lang="en">
        <seg>Open</seg>
      </tuv>
      <tuv xml:lang="de">
        <seg>Öffne</seg>
      </tuv>
    </tu>
    <tu srclang="en">
      <tuv xml:lang="en">
        <seg>one file</seg>
      </tuv>
      <tuv xml:lang="de">
        <seg>eine Datei</seg>
      </tuv>
    </tu>
    <tu srclang="en">
      <tuv xml:lang="en">
        <seg>%d files</seg>
      </tuv>
      <tuv xml:lang="de">
        <seg>%d Dateien</seg>
      </tuv>
    </tu>
  </body>
</tmx>
"""


@pytest.mark.parametrize("writer", ["export", "regen"])
def test_an_edit_of_a_po2tmx_file_changes_only_the_edited_target(tmp_path, writer):
    source = tmp_path / "in.tmx"
    source.write_text(PO2TMX, encoding="utf-8")
    document = varno.parse.file(str(source))
    edited = [unit_id for unit_id, unit in document.data.items() if unit.source == "Open"][1]
    document.data[edited].target = "Öffne es"
    out = tmp_path / "out.tmx"
    if writer == "regen":
        document.regen.tmx(str(source), str(out))
        changed = [(a, b) for a, b in zip(PO2TMX.splitlines(), out.read_text(encoding="utf-8").splitlines()) if a != b]
        assert changed == [("        <seg>Öffne</seg>", "        <seg>Öffne es</seg>")]
    else:
        document.export.tmx(str(out))
    judge(out)
    before, after = _texts(source), _texts(out)
    assert len(after) == len(before) == 4
    assert sorted(map(repr, after.values())) == sorted(
        repr((s, "Öffne es" if t == "Öffne" else t, e)) for s, t, e in before.values()
    )
    contexts = [c.context_key for u in varno.parse.file(str(out)).data.values() for c in u.comments]
    assert contexts == ["menu", "verb"]
    read = ttk_units(out)
    if read is not None:
        assert [(s, t, c) for s, t, c, _n in read][:2] == [("Open", "Öffnen", "menu"), ("Open", "Öffne es", "verb")]


@pytest.mark.parametrize("resolve_placeholders", [True, False])
def test_an_edit_keeps_the_codes_with_markup_it_names(tmp_path, resolve_placeholders):
    source = tmp_path / "in.xlf"
    source.write_text(MARKUP_XLIFF, encoding="utf-8")
    document = varno.parse.file(str(source))
    document.data["m"].target = "Neu{VARNO_P1} {VARNO_P4}"
    out = tmp_path / "out.xlf"
    document.regen.xliff(str(source), str(out), resolve_placeholders=resolve_placeholders)
    judge(out)
    # Only the edited target changes; its tokens are the code and the placeholder they name.
    old_target = re.findall(r"<target>.*?</target>", MARKUP_XLIFF)[0]
    new_target = '<target>Neu<ph id="1">&lt;br/&gt;</ph> %s</target>'
    assert out.read_text(encoding="utf-8") == MARKUP_XLIFF.replace(old_target, new_target)
