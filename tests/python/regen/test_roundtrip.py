"""Regenerated XLIFF, TMX and PO files: only target lines change, the output
is valid for the format's own tools, and it reads back with the new targets."""

import shutil
import subprocess

import pytest
from lxml import etree

from varno.data.structure import BaseStructure, Data

from varno.exporters.regen import regen_po, regen_tmx, regen_xliff
from varno.po.reader.extraction import PoExtractor
from varno.tmx.reader.extraction import TmxExtractor
from varno.xliff.reader import XliffExtractor

from .conftest import changed_lines, document_of, read_units, upper_targets

DECLARATION = "<?xml version='1.0' encoding='UTF-8'?>\n"

XLIFF12 = DECLARATION + """<xliff xmlns="urn:oasis:names:tc:xliff:document:1.2" xmlns:x="urn:example:extra" version="1.2">
<file original="app" source-language="en" target-language="de" datatype="plaintext"><body>
<!-- a comment that stays -->
<trans-unit id="greet" resname="g" x:flag="1">
  <source>Hello <g id="1" ctype="bold">world</g> now</source>
  <target state="translated">Hallo <g id="1" ctype="bold">Welt</g> jetzt</target>
  <note from="dev">keep me</note>
</trans-unit>
<trans-unit>
  <source>First without id</source>
  <target>Erstes ohne Kennung</target>
</trans-unit>
<trans-unit>
  <source>Second without id</source>
  <target>Zweites ohne Kennung</target>
</trans-unit>
<x:unknown a="b">untouched <x:inner></x:inner>text</x:unknown>
</body></file>
</xliff>
"""

XLIFF20 = DECLARATION + """<xliff xmlns="urn:oasis:names:tc:xliff:document:2.0" version="2.0" srcLang="en" trgLang="fr">
<file id="f1">
<unit id="u1">
  <segment id="s1">
    <source>Open the file</source>
    <target>Ouvrir le fichier</target>
  </segment>
  <ignorable><source> </source></ignorable>
  <segment id="s2">
    <source>Close it</source>
    <target>Le fermer</target>
  </segment>
</unit>
<unit id="u2">
  <segment>
    <source>Save</source>
    <target>Enregistrer</target>
  </segment>
</unit>
</file>
</xliff>
"""

TMX = DECLARATION + """<tmx version="1.4">
<header srclang="en" datatype="plaintext" segtype="sentence" adminlang="en" creationtool="t" creationtoolversion="1" o-tmf="x"></header>
<body>
<tu tuid="t1">
  <prop type="note">kept</prop>
  <tuv xml:lang="en"><seg>Good morning</seg></tuv>
  <tuv xml:lang="de"><seg>Guten Morgen</seg></tuv>
  <tuv xml:lang="fr"><seg>Bonjour</seg></tuv>
</tu>
<tu>
  <tuv xml:lang="en"><seg>Thanks</seg></tuv>
  <tuv xml:lang="de"><seg>Danke</seg></tuv>
</tu>
</body>
</tmx>
"""

PO = """# Translator comment
msgid ""
msgstr ""
"Content-Type: text/plain; charset=UTF-8\\n"
"Language: de\\n"
"Plural-Forms: nplurals=2; plural=(n != 1);\\n"

#. extracted
#: src/a.c:1
#, fuzzy
#| msgid "Old"
msgid "Open"
msgstr "Offnen"

msgctxt "menu"
msgid "File"
msgstr ""
"Da"
"tei"

msgid "one file"
msgid_plural "%d files"
msgstr[0] "eine datei"
msgstr[1] "%d dateien"

#~ msgid "gone"
#~ msgstr "weg"
"""

XML_TARGET_MARKERS = ("<target", "<seg", "</target>")


def msgfmt_check(path):
    if shutil.which("msgfmt") is None:
        pytest.skip("msgfmt is not installed")
    result = subprocess.run(["msgfmt", "--check", "-o", "/dev/null", str(path)], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr


def expected_upper(before: dict) -> dict:
    result = {}
    for unit_id, unit in before.items():
        result[unit_id] = (
            unit.target.upper() if unit.target is not None else None,
            {locale: (target.text.upper() if target.text is not None else None) for locale, target in unit.targets.items()},
        )
    return result


def targets_of(units: dict) -> dict:
    return {
        unit_id: (unit.target, {locale: target.text for locale, target in unit.targets.items()})
        for unit_id, unit in units.items()
    }


@pytest.mark.parametrize(
    "name, text, extractor, regen, markers",
    [
        ("doc.xlf", XLIFF12, XliffExtractor, regen_xliff, XML_TARGET_MARKERS),
        ("doc2.xlf", XLIFF20, XliffExtractor, regen_xliff, XML_TARGET_MARKERS),
        ("doc.tmx", TMX, TmxExtractor, regen_tmx, XML_TARGET_MARKERS),
        ("doc.po", PO, PoExtractor, regen_po, ("msgstr", '"')),
    ],
)
@pytest.mark.parametrize("streaming", [False, True])
def test_upper_cased_targets_change_only_target_lines(write, tmp_path, name, text, extractor, regen, markers, streaming):
    original = write(name, text)
    document = document_of(extractor(str(original)))
    before = read_units(extractor(str(original)))
    upper_targets(document)
    if streaming:
        from varno.data.structure import StreamingStructure

        document = StreamingStructure(
            source_locale=document.source_locale, target_locale=document.target_locale, items=iter(document.data.items())
        )
    output = tmp_path / ("out-" + name)
    regen(document, original, output)

    changes = changed_lines(original, output)
    assert changes, "nothing was regenerated"
    assert all(any(marker in line for marker in markers) for line in changes), changes
    if not name.endswith(".po"):
        # Removed and added lines pair up: no line appears or vanishes.
        assert sum(line.startswith("-") for line in changes) == sum(line.startswith("+") for line in changes)

    after = read_units(extractor(str(output)))
    assert list(after) == list(before)
    assert targets_of(after) == expected_upper(before)
    if name.endswith(".po"):
        msgfmt_check(output)
    else:
        etree.parse(str(output))
        assert [unit.source for unit in after.values()] == [unit.source for unit in before.values()]


def test_paired_codes_wrap_their_text(write, tmp_path):
    original = write("doc.xlf", XLIFF12)
    document = document_of(XliffExtractor(str(original)))
    upper_targets(document)
    output = tmp_path / "out.xlf"
    regen_xliff(document, original, output)
    assert '<target state="translated">HALLO <g id="1" ctype="bold">WELT</g> JETZT</target>' in output.read_text()


def test_pot_to_polish_po_has_three_forms(tmp_path):
    if shutil.which("xgettext") is None:
        pytest.skip("xgettext is not installed")
    source = tmp_path / "app.c"
    source.write_text('puts(_("Hello")); printf(ngettext("%d file", "%d files", n), n);\n')
    template = tmp_path / "app.pot"
    subprocess.run(
        ["xgettext", "--keyword=_", "--keyword=ngettext:1,2", "-o", str(template), str(source)], check=True
    )
    # The reader refuses the template's placeholder Plural-Forms, so the
    # document is built as the reader would build it for these ids.
    document = BaseStructure(
        source_locale="en",
        target_locale=None,
        data={
            "Hello": Data(source="Hello", target="Witaj"),
            "%d file": Data(source="%d file", target="%d plik"),
            "%d file[1]": Data(source="%d files", target="%d pliki"),
            "%d file[2]": Data(source="%d files", target="%d plików"),
        },
    )
    output = tmp_path / "pl.po"
    regen_po(document, template, output, target_locale="pl")

    text = output.read_text(encoding="utf-8")
    assert "charset=UTF-8" in text and "CHARSET" not in text
    assert '"Language: pl\\n"' in text
    assert "nplurals=3;" in text and "INTEGER" not in text
    for line in ('msgstr[0] "%d plik"', 'msgstr[1] "%d pliki"', 'msgstr[2] "%d plików"'):
        assert text.count(line) == 1, text
    assert text.count("msgstr[1]") == 1
    msgfmt_check(output)
    units = read_units(PoExtractor(str(output)))
    assert [units[key].target for key in ("%d file", "%d file[1]", "%d file[2]")] == ["%d plik", "%d pliki", "%d plików"]
