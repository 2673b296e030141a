"""Faults regeneration must not have: lookups that lose their place, source
segments overwritten, undeclared entities, unreadable escapes."""

import re
import shutil
import subprocess

import pytest
from lxml import etree

from varno.data.structure import BaseStructure, Data, StreamingStructure, TargetData
from varno.exporters.regen import regen_po, regen_tmx, regen_xliff
from varno.po.reader.extraction import PoExtractor
from varno.tmx.reader.extraction import TmxExtractor
from varno.xliff.reader import XliffExtractor

from .conftest import read_units

NS12 = "urn:oasis:names:tc:xliff:document:1.2"


def xliff12(units: str, doctype: str = "") -> str:
    return (
        f'<?xml version="1.0" encoding="UTF-8"?>\n{doctype}<xliff xmlns="{NS12}" version="1.2">'
        f'<file original="a" source-language="en" target-language="de"><body>{units}</body></file></xliff>\n'
    )


def trans_units(*ids: str) -> str:
    return "".join(f'<trans-unit id="{unit_id}"><source>{unit_id}</source></trans-unit>' for unit_id in ids)


def stream_of(pairs, **header):
    return StreamingStructure(source_locale=header.get("source_locale", "en"), target_locale=header.get("target_locale"), items=iter(pairs))


def test_streaming_units_out_of_order_or_missing_are_all_found(write, tmp_path):
    original = write("doc.xlf", xliff12(trans_units("a", "b", "c", "d")))
    # c comes first, b is missing, a and d follow.
    document = stream_of([(key, Data(source=key, target=key.upper())) for key in ("c", "x", "a", "d")])
    output = tmp_path / "out.xlf"
    regen_xliff(document, original, output)
    units = read_units(XliffExtractor(str(output)))
    assert {key: unit.targets.get("de").text if unit.targets else None for key, unit in units.items()} == {
        "a": "A",
        "b": None,
        "c": "C",
        "d": "D",
    }


def test_internal_dtd_subset_keeps_its_entities_declared(write, tmp_path):
    doctype = '<!DOCTYPE xliff [\n<!ENTITY product "Widget">\n<!-- a ] in a comment -->\n]>\n'
    original = write(
        "doc.xlf",
        xliff12('<trans-unit id="a"><source>Buy &product;</source><note>&product; rocks</note></trans-unit>', doctype),
    )
    document = BaseStructure(source_locale="en", target_locale="de", data={"a": Data(source="Buy Widget", target="Kauf")})
    output = tmp_path / "out.xlf"
    regen_xliff(document, original, output)
    text = output.read_text()
    assert '<!ENTITY product "Widget">' in text
    assert "Buy &product;" in text and "<note>&product; rocks</note>" in text
    resolved = etree.parse(str(output), etree.XMLParser(resolve_entities=True))
    assert "Widget rocks" in etree.tostring(resolved, encoding="unicode")


TMX = """<?xml version="1.0" encoding="UTF-8"?>
<tmx version="1.4"><header datatype="plaintext" segtype="sentence" adminlang="en" creationtool="t" creationtoolversion="1" o-tmf="x" srclang="{srclang}"/><body>
<tu tuid="t1"><tuv xml:lang="en"><seg>Hello</seg></tuv><tuv xml:lang="de"><seg>Hallo</seg></tuv><tuv xml:lang="fr"><seg>Salut</seg></tuv></tu>
</body></tmx>
"""


@pytest.mark.parametrize(
    "srclang, unit, document_target, expected",
    [
        # No source locale anywhere in the document: the header's srclang holds.
        ("en", Data(source="Hello", targets={"de": TargetData(text="HALLO")}), None, ["Hello", "HALLO", "Salut"]),
        # The file's first language is the source when the header names none.
        ("*all*", Data(source="Hello", targets={"fr": TargetData(text="SALUT")}), None, ["Hello", "Hallo", "SALUT"]),
        # A single-target text goes to its own language only.
        ("en", Data(source="Hello", target="SALUT"), "fr", ["Hello", "Hallo", "SALUT"]),
    ],
)
def test_tmx_source_and_single_target_texts(write, tmp_path, srclang, unit, document_target, expected):
    original = write("doc.tmx", TMX.format(srclang=srclang))
    document = BaseStructure(source_locale="", target_locale=document_target, data={"t1": unit})
    output = tmp_path / "out.tmx"
    regen_tmx(document, original, output)
    segments = [seg.text for seg in etree.parse(str(output)).iter("seg")]
    assert segments == expected


def test_a_single_target_text_of_unknown_language_is_refused_where_several_could_take_it(write, tmp_path):
    # As the exports refuse it: written nowhere, the edit would be lost without a word.
    original = write("doc.tmx", TMX.format(srclang="en"))
    document = BaseStructure(source_locale="", target_locale=None, data={"t1": Data(source="Hello", target="???")})
    output = tmp_path / "out.tmx"
    with pytest.raises(ValueError, match="^TMX target of unit 't1' has no language"):
        regen_tmx(document, original, output)
    assert not output.exists()


def test_po_escapes_read_back_and_pass_msgfmt(write, tmp_path):
    original = write("doc.po", 'msgid ""\nmsgstr ""\n"Content-Type: text/plain; charset=UTF-8\\n"\n\nmsgid "x"\nmsgstr ""\n')
    text = 'quote " back \\ tab \t bell \x01 é'
    document = BaseStructure(source_locale="en", target_locale="de", data={"x": Data(source="x", target=text)})
    output = tmp_path / "out.po"
    regen_po(document, original, output)
    assert output.read_text().endswith('msgstr "quote \\" back \\\\ tab \\t bell \\001 é"\n')
    assert read_units(PoExtractor(str(output)))["x"].target == text
    if shutil.which("msgfmt"):
        subprocess.run(["msgfmt", "--check", "-o", "/dev/null", str(output)], check=True)


@pytest.mark.parametrize(
    "entries, ids",
    [
        # An id asked for twice is made unique as the reader makes it.
        ('msgid "a"\nmsgstr ""\n\n#. varno-unit-id-v1:61\nmsgid "b"\nmsgstr ""\n', ["a", "a#2"]),
        # Two entries without a blank line between them are two entries.
        ('msgid "a"\nmsgstr ""\nmsgid "b"\nmsgstr ""\n', ["a", "b"]),
        # An empty context counts as none; a context joins with U+0004.
        ('msgctxt ""\nmsgid "a"\nmsgstr ""\n\nmsgctxt "m"\nmsgid "a"\nmsgstr ""\n', ["a", "m\x04a"]),
    ],
)
def test_po_entries_are_found_under_the_readers_ids(write, tmp_path, entries, ids):
    original = write("doc.po", 'msgid ""\nmsgstr ""\n"Content-Type: text/plain; charset=UTF-8\\n"\n\n' + entries)
    assert list(read_units(PoExtractor(str(original)))) == ids
    document = BaseStructure(
        source_locale="en", target_locale="de", data={key: Data(source="s", target="T" + str(n)) for n, key in enumerate(ids)}
    )
    output = tmp_path / "out.po"
    regen_po(document, original, output)
    assert [unit.target for unit in read_units(PoExtractor(str(output))).values()] == ["T0", "T1"]


def test_po_plural_form_with_leading_zero_is_replaced_not_duplicated(write, tmp_path):
    original = write(
        "doc.po",
        'msgid ""\nmsgstr ""\n"Plural-Forms: nplurals=2; plural=(n != 1);\\n"\n\n'
        'msgid "f"\nmsgid_plural "fs"\nmsgstr[0] ""\nmsgstr[01] ""\n',
    )
    document = BaseStructure(
        source_locale="en", target_locale="de", data={"f": Data(source="f", target="d"), "f[1]": Data(source="fs", target="ds")}
    )
    output = tmp_path / "out.po"
    regen_po(document, original, output)
    assert output.read_text().endswith('msgstr[0] "d"\nmsgstr[1] "ds"\n')


NS20 = "urn:oasis:names:tc:xliff:document:2.0"

ID_FIXTURES = [
    (
        "ids.xlf",
        f'<?xml version="1.0"?><xliff version="1.2" xmlns="{NS12}">'
        '<file original="a" source-language="en" target-language="de"><body>'
        '<trans-unit id="x"><source>A</source></trans-unit><trans-unit><source>B</source></trans-unit>'
        '<trans-unit id=""><source>C</source></trans-unit>'
        '<group id="g"><trans-unit><source>D</source></trans-unit></group></body></file>'
        '<file original="b" source-language="en" target-language="de"><body>'
        '<trans-unit><source>E</source></trans-unit><trans-unit id="x"><source>F</source></trans-unit>'
        "</body></file></xliff>\n",
        XliffExtractor,
        regen_xliff,
    ),
    (
        "ids2.xlf",
        f'<?xml version="1.0"?><xliff version="2.0" xmlns="{NS20}" srcLang="en" trgLang="de"><file id="f1">'
        '<unit id="u1"><segment id="s1"><source>A</source></segment><segment><source>B</source></segment></unit>'
        '<unit id="u2"><segment><source>C</source></segment></unit><unit><segment><source>D</source></segment></unit>'
        '</file><file id="f2"><unit id="u1"><segment><source>E</source></segment></unit></file></xliff>\n',
        XliffExtractor,
        regen_xliff,
    ),
    (
        "ids.tmx",
        '<?xml version="1.0"?><tmx version="1.4"><header srclang="en" datatype="plaintext" segtype="sentence" '
        'adminlang="en" creationtool="t" creationtoolversion="1" o-tmf="x"/><body>'
        '<tu><tuv xml:lang="en"><seg>A</seg></tuv><tuv xml:lang="de"><seg>a</seg></tuv></tu>'
        '<tu tuid=""><tuv xml:lang="en"><seg>B</seg></tuv><tuv xml:lang="de"><seg>b</seg></tuv></tu>'
        '<tu tuid="t"><tuv xml:lang="en"><seg>C</seg></tuv><tuv xml:lang="de"><seg>c</seg></tuv></tu>'
        '<tu tuid="t"><tuv xml:lang="en"><seg>E</seg></tuv><tuv xml:lang="de"><seg>e</seg></tuv></tu>'
        "</body></tmx>\n",
        TmxExtractor,
        regen_tmx,
    ),
]


@pytest.mark.parametrize("name, text, extractor, regen", ID_FIXTURES)
def test_units_without_ids_or_with_repeated_ids_are_found_under_the_readers_ids(write, tmp_path, name, text, extractor, regen):
    original = write(name, text)
    ids = list(read_units(extractor(str(original))))
    assert len(set(ids)) == len(ids) >= 4
    document = BaseStructure(
        source_locale="en",
        target_locale="de",
        data={key: Data(source="s", targets={"de": TargetData(text="T-" + key)}) for key in ids},
    )
    output = tmp_path / ("out-" + name)
    regen(document, original, output)
    units = read_units(extractor(str(output)))
    assert {key: unit.targets["de"].text for key, unit in units.items()} == {key: "T-" + key for key in ids}


@pytest.mark.parametrize(
    "target_locale, expected",
    [
        ("de_de", ["Hello", "NEU", "Salut"]),  # the same locale written another way
        ("de", ["Hello", "Hallo", "Salut"]),  # a language is not its regional variant
        ("fr", ["Hello", "Hallo", "NEU"]),
    ],
)
def test_tmx_requested_locale_matches_variants_by_canonical_form(write, tmp_path, target_locale, expected):
    original = write("doc.tmx", TMX.format(srclang="en").replace('xml:lang="de"', 'xml:lang="de-DE"'))
    document = BaseStructure(source_locale="en", target_locale=None, data={"t1": Data(source="Hello", target="NEU")})
    output = tmp_path / "out.tmx"
    regen_tmx(document, original, output, target_locale=target_locale)
    assert [seg.text for seg in etree.parse(str(output)).iter("seg")] == expected


@pytest.mark.parametrize(
    "original, expected",
    [
        # CRLF lines stay CRLF, the rewritten one included.
        ('msgid "a"\r\nmsgstr "x"\r\n\r\nmsgid "b"\r\nmsgstr ""\r\n', 'msgid "a"\r\nmsgstr "A"\r\n\r\nmsgid "b"\r\nmsgstr ""\r\n'),
        # A byte-order mark is a character of the line, after the first one.
        ('msgid "a"\nmsgstr ""\n\n\ufeff\n', 'msgid "a"\nmsgstr "A"\n\n\ufeff\n'),
        # A last entry without a line break keeps none; one without a msgstr line gains one.
        ('msgid "a"\nmsgstr "x"', 'msgid "a"\nmsgstr "A"'),
        ('msgid "a"', 'msgid "a"\nmsgstr "A"\n'),
        # An obsolete entry is never rewritten.
        ('#~ msgid "a"\n#~ msgstr "x"\n', '#~ msgid "a"\n#~ msgstr "x"\n'),
    ],
)
def test_po_lines_are_kept_as_read(write, tmp_path, original, expected):
    path = tmp_path / "doc.po"
    path.write_bytes(original.encode("utf-8"))
    document = BaseStructure(source_locale="en", target_locale="de", data={"a": Data(source="a", target="A")})
    output = tmp_path / "out.po"
    regen_po(document, path, output)
    assert output.read_bytes().decode("utf-8") == expected


@pytest.mark.parametrize(
    "original, line, cause",
    [
        # What the reader refuses is refused where the entry would be copied as read,
        # since the output could not be read back.
        ('msgid "a"\nmsgstr ""\n\nmsgid "b"\nmsgstr "x\\q"\n', 5, "PO string has an invalid escape"),
        ('msgid "b"\nmsgstr ""\n"x\\q"\n\nmsgid "a"\nmsgstr ""\n', 3, "PO string has an invalid escape"),
        ('msgid "b"\nmsgid_plural "bs"\nmsgstr[0] ""\nmsgstr[1] "\\q"\n', 4, "PO string has an invalid escape"),
        ('#~ msgid "z"\n#~ msgstr "\\q"\n\nmsgid "a"\nmsgstr ""\n', 2, "PO string has an invalid escape"),
        # Escaped bytes must be text of the charset line by line, as the reader reads them.
        ('msgid "b"\nmsgstr "\\xC3"\n"\\xA9"\n\nmsgid "a"\nmsgstr ""\n', 2, "PO string escapes do not form valid UTF-8"),
        ('msgid "a"\nmsgstr ""\n\nmsgid "b"\rmsgstr ""\n', 4, "PO line breaks must be LF or CR LF; found a lone CR"),
        # msgfmt reads a byte-order mark as a stray character before the first keyword.
        ('\ufeffmsgid "a"\nmsgstr ""\n', 1, "syntax error: a byte-order mark opens the file"),
        # An obsolete message is never rewritten: one without its translation stays refused.
        ('msgid "a"\nmsgstr ""\n\n#~ msgid "z"\n', 4, "missing 'msgstr' section"),
    ],
    ids=["msgstr", "continuation", "plural form", "obsolete", "escaped bytes", "lone CR", "byte-order mark", "orphan"],
)
def test_po_strings_the_reader_refuses_are_refused_naming_their_line(tmp_path, original, line, cause):
    path = tmp_path / "doc.po"
    path.write_bytes(original.encode("utf-8"))
    with pytest.raises(ValueError, match="^" + re.escape(f"{path}:{line}: ")):
        list(PoExtractor(str(path)).extract())
    document = BaseStructure(source_locale="en", target_locale="de", data={"a": Data(source="a", target="A")})
    output = tmp_path / "out.po"
    with pytest.raises(ValueError, match="^" + re.escape(f"{path}:{line}: {cause}")):
        regen_po(document, path, output)
    assert not output.exists()


def test_po_backslashes_outside_strings_are_no_escapes(tmp_path):
    # Comments and previous strings are not read as strings.
    original = '# a \\q\n#| msgid "z\\q"\nmsgid "a"\nmsgstr ""\n'
    path = tmp_path / "doc.po"
    path.write_bytes(original.encode("utf-8"))
    document = BaseStructure(source_locale="en", target_locale="de", data={"a": Data(source="a", target="A")})
    output = tmp_path / "out.po"
    regen_po(document, path, output)
    assert output.read_text(encoding="utf-8") == original.replace('msgstr ""', 'msgstr "A"')
