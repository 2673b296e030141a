"""Facts of a file that XLIFF and TMX carry for one another come back as
they were written, on every door and road, and the XLIFF written holds to
the 1.2 schema's per-file keys: a TMX unit's properties (their spelling and
order, no status added), a note (once), a file named by the empty text, the
flags of a catalog (one order)."""

import re
from pathlib import Path

import pytest
from lxml import etree

import varno

# The keys the XLIFF 1.2 schema puts on a `file` that its writers can break:
# context-group names are unique in a file. The content models around them
# are kept open, the schema's own being judged elsewhere.
XLIFF_12_KEYS = etree.XMLSchema(etree.fromstring(b'''<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:xlf="urn:oasis:names:tc:xliff:document:1.2"
  targetNamespace="urn:oasis:names:tc:xliff:document:1.2" elementFormDefault="qualified">
  <xs:complexType name="open" mixed="true"><xs:sequence><xs:any processContents="lax" minOccurs="0" maxOccurs="unbounded"/></xs:sequence>
    <xs:anyAttribute processContents="skip"/></xs:complexType>
  <xs:element name="xliff">
    <xs:complexType><xs:sequence><xs:element ref="xlf:file" maxOccurs="unbounded"/></xs:sequence>
    <xs:anyAttribute processContents="skip"/></xs:complexType>
  </xs:element>
  <xs:element name="file">
    <xs:complexType><xs:sequence><xs:element name="header" type="xlf:open" minOccurs="0"/><xs:element ref="xlf:body"/></xs:sequence>
    <xs:anyAttribute processContents="skip"/></xs:complexType>
    <xs:unique name="U_context-group_name"><xs:selector xpath=".//xlf:context-group"/><xs:field xpath="@name"/></xs:unique>
  </xs:element>
  <xs:element name="body"><xs:complexType><xs:choice minOccurs="0" maxOccurs="unbounded"><xs:element ref="xlf:group"/><xs:element ref="xlf:trans-unit"/></xs:choice></xs:complexType></xs:element>
  <xs:element name="group"><xs:complexType><xs:choice minOccurs="0" maxOccurs="unbounded"><xs:element ref="xlf:group"/><xs:element ref="xlf:trans-unit"/><xs:element ref="xlf:context-group"/><xs:any namespace="##other" processContents="skip"/><xs:element name="note" type="xlf:open"/></xs:choice><xs:anyAttribute processContents="skip"/></xs:complexType></xs:element>
  <xs:element name="trans-unit"><xs:complexType><xs:choice minOccurs="0" maxOccurs="unbounded"><xs:element ref="xlf:context-group"/><xs:element name="source" type="xlf:open"/><xs:element name="target" type="xlf:open"/><xs:element name="note" type="xlf:open"/><xs:element name="alt-trans" type="xlf:open"/></xs:choice><xs:anyAttribute processContents="skip"/></xs:complexType></xs:element>
  <xs:element name="context-group"><xs:complexType mixed="true"><xs:sequence><xs:any processContents="lax" minOccurs="0" maxOccurs="unbounded"/></xs:sequence><xs:attribute name="name" type="xs:string"/><xs:anyAttribute processContents="skip"/></xs:complexType></xs:element>
</xs:schema>'''))

TMX = """<?xml version="1.0" encoding="UTF-8"?>
<tmx version="1.4">
  <header creationtool="po2tmx" creationtoolversion="1" segtype="sentence" o-tmf="x" adminlang="en" srclang="en" datatype="plaintext"/>
  <body>
    <tu tuid="1"><prop type="x-Project">Alpha</prop><prop type="Status">Approved</prop><prop type="x-client">Beta</prop><note>A note</note><tuv xml:lang="en"><seg>Open</seg></tuv><tuv xml:lang="de"><seg>Öffnen</seg></tuv></tu>
    <tu tuid="2"><prop type="x-client">Gamma</prop><prop type="x-Project">Alpha</prop><tuv xml:lang="en"><seg>Click <bpt i="1">&lt;b&gt;</bpt>here<ept i="1">&lt;/b&gt;</ept> now<ph x="2">{0}</ph></seg></tuv><tuv xml:lang="de"><seg>Klick <bpt i="1">&lt;b&gt;</bpt>hier<ept i="1">&lt;/b&gt;</ept> jetzt<ph x="2">{0}</ph></seg></tuv></tu>
  </body>
</tmx>
"""

PO = '''msgid ""
msgstr ""
"Language: de\\n"
"Content-Type: text/plain; charset=UTF-8\\n"
"Plural-Forms: nplurals=2; plural=(n != 1);\\n"

#, fuzzy, python-format
msgid "Hello %s"
msgstr "Hallo %s"

#, python-format, fuzzy
msgid "Bye <b>%s</b>"
msgstr "Tschüss <b>%s</b>"

#, c-format
msgid "%d file"
msgid_plural "%d files"
msgstr[0] "%d Datei"
msgstr[1] "%d Dateien"
'''

XLIFF_NAMED_EMPTY = """<?xml version="1.0" encoding="UTF-8"?>
<xliff version="1.2" xmlns="urn:oasis:names:tc:xliff:document:1.2">
  <file original="" source-language="en" target-language="de" datatype="plaintext">
    <body>
      <trans-unit id="1"><source>Open</source><target>Öffnen</target><note>A note</note></trans-unit>
      <trans-unit id="2"><source>Click <g id="1">here</g></source><target>Klick <g id="1">hier</g></target></trans-unit>
    </body>
  </file>
</xliff>
"""

# The package's own writer writes what the native one declines; literal
# placeholders take it.
WRITERS = {"native": {}, "package": {"resolve_placeholders": False}}


def write(tmp_path: Path, name: str, text: str) -> Path:
    path = tmp_path / name
    path.write_text(text, encoding="utf-8")
    return path


def judge_keys(path: Path) -> None:
    assert XLIFF_12_KEYS.validate(etree.parse(str(path))), [error.message for error in XLIFF_12_KEYS.error_log]


def props(path: Path) -> list[list[tuple[str, str]]]:
    """Each `tu`'s properties (type, value) as written, in order."""
    return [[(p.get("type"), p.text) for p in tu.findall("prop")] for tu in etree.parse(str(path)).iter("tu")]


@pytest.mark.parametrize("writer", list(WRITERS))
@pytest.mark.parametrize("road", ["parse", "stream"])
def test_an_xliff_of_units_with_properties_keeps_the_schemas_keys(tmp_path, road, writer):
    source = write(tmp_path, "in.tmx", TMX)
    middle = tmp_path / "middle.xlf"
    getattr(varno, road).file(str(source)).export.xliff(str(middle), **WRITERS[writer])
    judge_keys(middle)
    # The properties come back from the groups, by the group name's prefix.
    back = varno.parse.file(str(middle))
    assert [unit.extensions.get("property.x_client") for unit in back.data.values()] == ["Beta", "Gamma"]
    catalog = write(tmp_path, "in.po", PO)
    getattr(varno, road).file(str(catalog)).export.xliff(str(middle), **WRITERS[writer])
    judge_keys(middle)
    assert [unit.extensions.get("po_msgid") for unit in varno.parse.file(str(middle)).data.values()][:2] == [
        "Hello %s", "Bye <b>%s</b>",
    ]


@pytest.mark.parametrize("second", ["parse", "stream"])
@pytest.mark.parametrize("first", ["parse", "stream"])
def test_tmx_properties_come_back_through_xliff_as_they_were_read(tmp_path, first, second):
    source = write(tmp_path, "in.tmx", TMX)
    middle = tmp_path / "middle.xlf"
    getattr(varno, first).file(str(source)).export.xliff(str(middle))
    back = tmp_path / "back.tmx"
    getattr(varno, second).file(str(middle)).export.tmx(str(back))
    assert props(back) == props(source)
    # The note once, as a note.
    assert [[note.text for note in tu.findall("note")] for tu in etree.parse(str(back)).iter("tu")] == [["A note"], []]


@pytest.mark.parametrize("writer", list(WRITERS))
def test_tmx_properties_are_written_back_as_they_were_read(tmp_path, writer):
    source = write(tmp_path, "in.tmx", TMX)
    document = varno.parse.file(str(source))
    out = tmp_path / "out.tmx"
    document.export.tmx(str(out), **WRITERS[writer])
    assert props(out) == props(source)
    # A changed property is written once, under its spelling.
    document.data["2"].comments[0].origin.project = "Omega"
    document.export.tmx(str(out), **WRITERS[writer])
    assert props(out)[1] == [("x-client", "Gamma"), ("x-Project", "Omega")]


@pytest.mark.parametrize("writer", list(WRITERS))
@pytest.mark.parametrize("road", ["parse", "stream"])
def test_an_xliff_note_goes_to_tmx_once(tmp_path, road, writer):
    source = write(tmp_path, "in.xlf", XLIFF_NAMED_EMPTY)
    out = tmp_path / "out.tmx"
    getattr(varno, road).file(str(source)).export.tmx(str(out), **WRITERS[writer])
    tu = next(etree.parse(str(out)).iter("tu"))
    assert [note.text for note in tu.findall("note")] == ["A note"] and tu.findall("prop") == []
    assert [comment.context for comment in varno.parse.file(str(out)).data["1"].comments] == ["A note"]


@pytest.mark.parametrize("writer", list(WRITERS))
@pytest.mark.parametrize("road", ["parse", "stream"])
def test_a_file_named_by_the_empty_text_keeps_its_name(tmp_path, road, writer):
    source = write(tmp_path, "in.xlf", XLIFF_NAMED_EMPTY)
    out = tmp_path / "out.xlf"
    getattr(varno, road).file(str(source)).export.xliff(str(out), **WRITERS[writer])
    files = list(etree.parse(str(out)).iter("{urn:oasis:names:tc:xliff:document:1.2}file"))
    assert [file.get("original") for file in files] == [""]
    # A document that names no file still gets the default name.
    document = varno.parse.file(str(source))
    for unit in document.data.values():
        del unit.extensions["resource"]
    document.export.xliff(str(out), **WRITERS[writer])
    assert [f.get("original") for f in etree.parse(str(out)).iter("{urn:oasis:names:tc:xliff:document:1.2}file")] == [
        "varno"
    ]


@pytest.mark.parametrize("writer", ["xliff", "tmx"])
def test_whole_and_streamed_catalogs_write_one_flag_order(tmp_path, writer):
    catalog = write(tmp_path, "in.po", PO)
    outputs = []
    for road in ("parse", "stream"):
        out = tmp_path / f"{road}.{writer}"
        getattr(getattr(varno, road).file(str(catalog)).export, writer)(str(out))
        outputs.append(out.read_bytes())
    assert outputs[0] == outputs[1]
    assert re.findall(rb"fuzzy, python-format", outputs[0]) and b"python-format, fuzzy" not in outputs[0]
