"""The native and the package's XLIFF/TMX writers give the same bytes for
documents as the readers make them: read whole or streamed, from PO, XLIFF
and TMX files.

A whole document goes to the native writer of in-memory documents; a
streamed one, untouched, is converted from its file. What the native road
writes must be what the package's writer writes of the same document (for a
document read from PO, what the native writer of whole catalogs writes:
only the native road keeps PO data), or the native road must decline.
"""

from pathlib import Path

import pytest

import varno
import varno._interchange_native as native
from varno.tmx.writer import write_tmx
from varno.xliff.writer import write_xliff
from varno.parsers.interchange import try_native_base_export, try_native_interchange_export

PO_FILES = {
    "plain": 'msgid ""\nmsgstr "Language: de\\n"\n\nmsgid "Hello"\nmsgstr "Hallo"\n\nmsgid "Bye"\nmsgstr ""\n',
    "gettext details": (
        'msgid ""\nmsgstr ""\n"Language: fr\\n"\n"Plural-Forms: nplurals=2; plural=(n > 1);\\n"\n\n'
        "# translator note\n#. developer note\n#: src/a.c:1 src/b.c:2\n#, fuzzy, c-format\n"
        '#| msgid "Old %d"\nmsgctxt "menu"\nmsgid "%d file"\nmsgid_plural "%d files"\n'
        'msgstr[0] "%d fichier"\nmsgstr[1] "%d fichiers"\n\nmsgid "Über & <b>"\nmsgstr "Sur & <b>"\n'
    ),
    "template": 'msgid ""\nmsgstr ""\n\n#: x.c:3\nmsgid "Only source"\nmsgstr ""\n',
    "empty context": 'msgid ""\nmsgstr "Language: de\\n"\n\nmsgctxt ""\nmsgid "Same"\nmsgstr "Gleich"\n\nmsgid "Same"\nmsgstr "Dasselbe"\n',
}

XLIFF_FILES = {
    "plain": (
        '<?xml version="1.0" encoding="UTF-8"?>\n<xliff xmlns="urn:oasis:names:tc:xliff:document:1.2" version="1.2">'
        '<file original="a.txt" datatype="plaintext" source-language="en" target-language="de"><body>'
        '<trans-unit id="a"><source>Hello</source><target state="translated">Hallo</target></trans-unit>'
        '<trans-unit id="b"><source>World</source></trans-unit></body></file></xliff>\n'
    ),
    "notes and codes": (
        '<?xml version="1.0" encoding="UTF-8"?>\n<xliff xmlns="urn:oasis:names:tc:xliff:document:1.2" version="1.2">'
        '<file original="app" datatype="html" source-language="en" target-language="fr"><body>'
        '<trans-unit id="n"><source>Save <g id="1">now</g> %s</source><target>Enregistrer <g id="1">maintenant</g> %s</target>'
        "<note>a note &amp; more</note></trans-unit>"
        '<trans-unit id="x" xml:space="preserve"><source> spaced </source><target state="needs-review-translation"> x </target></trans-unit>'
        "</body></file></xliff>\n"
    ),
}

TMX_FILES = {
    "plain": (
        '<?xml version="1.0" encoding="UTF-8"?>\n<tmx version="1.4"><header creationtool="t" creationtoolversion="1" '
        'segtype="sentence" o-tmf="x" adminlang="en" srclang="en" datatype="plaintext"/><body>'
        '<tu tuid="a"><tuv xml:lang="en"><seg>Hello</seg></tuv><tuv xml:lang="de"><seg>Hallo</seg></tuv></tu>'
        '<tu tuid="b"><prop type="x-domain">ui</prop><tuv xml:lang="en"><seg>Only</seg></tuv></tu></body></tmx>\n'
    ),
    "two languages and codes": (
        '<?xml version="1.0" encoding="UTF-8"?>\n<tmx version="1.4"><header creationtool="t" creationtoolversion="1" '
        'segtype="sentence" o-tmf="x" adminlang="en" srclang="en" datatype="plaintext"/><body>'
        '<tu tuid="c"><note>n</note><tuv xml:lang="en"><seg>A <bpt i="1">&lt;b&gt;</bpt>bold<ept i="1">&lt;/b&gt;</ept></seg></tuv>'
        '<tuv xml:lang="de"><seg>Ein <bpt i="1">&lt;b&gt;</bpt>fettes<ept i="1">&lt;/b&gt;</ept></seg></tuv>'
        '<tuv xml:lang="fr"><seg>Un gras</seg></tuv></tu></body></tmx>\n'
    ),
}

CASES = (
    [pytest.param("po", name, text, id=f"po-{name}") for name, text in PO_FILES.items()]
    + [pytest.param("xlf", name, text, id=f"xliff-{name}") for name, text in XLIFF_FILES.items()]
    + [pytest.param("tmx", name, text, id=f"tmx-{name}") for name, text in TMX_FILES.items()]
)

PACKAGE_WRITERS = {"xliff": write_xliff, "tmx": write_tmx}


def _source(tmp_path: Path, suffix: str, text: str) -> str:
    path = tmp_path / ("source." + suffix)
    path.write_text(text, encoding="utf-8")
    return str(path)


@pytest.mark.parametrize("output_format", ["xliff", "tmx"])
@pytest.mark.parametrize("suffix, name, text", CASES)
def test_a_whole_document_is_written_natively_as_the_package_writes_it(tmp_path, suffix, name, text, output_format):
    path = _source(tmp_path, suffix, text)
    package = tmp_path / ("package." + output_format)
    PACKAGE_WRITERS[output_format](varno.parse.file(path), package)
    general = tmp_path / ("native." + output_format)
    count = native.export_base_interchange(varno.parse.file(path), str(general), output_format, [])
    if count is None:
        return  # declined: the package's writer writes it
    assert general.read_text(encoding="utf-8") == package.read_text(encoding="utf-8")


@pytest.mark.parametrize("output_format", ["xliff", "tmx"])
@pytest.mark.parametrize("suffix, name, text", CASES)
def test_a_streamed_document_is_converted_as_its_whole_document_is_written(tmp_path, suffix, name, text, output_format):
    path = _source(tmp_path, suffix, text)
    whole = tmp_path / ("whole." + output_format)
    written = try_native_base_export(varno.parse.file(path), whole, output_format)
    converted = tmp_path / ("converted." + output_format)
    count = try_native_interchange_export(varno.stream.file(path), converted, output_format)
    if count is None:
        return  # declined: the package's writer writes the stream
    if written is None:
        PACKAGE_WRITERS[output_format](varno.parse.file(path), whole)
    assert converted.read_text(encoding="utf-8") == whole.read_text(encoding="utf-8")


@pytest.mark.parametrize("output_format", ["xliff", "tmx"])
@pytest.mark.parametrize("suffix, name, text", [case for case in CASES if case.values[0] != "po"])
def test_a_streamed_document_read_unit_by_unit_gives_the_conversions_bytes(tmp_path, suffix, name, text, output_format):
    # The package's writer reads a stream's units; the conversion reads its
    # file. A stream taken either way writes the same file.
    path = _source(tmp_path, suffix, text)
    package = tmp_path / ("package." + output_format)
    PACKAGE_WRITERS[output_format](varno.stream.file(path), package)
    converted = tmp_path / ("converted." + output_format)
    if try_native_interchange_export(varno.stream.file(path), converted, output_format) is None:
        return
    assert converted.read_text(encoding="utf-8") == package.read_text(encoding="utf-8")


@pytest.mark.parametrize("output_format", ["xliff", "tmx"])
@pytest.mark.parametrize("name", list(PO_FILES))
def test_a_catalog_gathered_from_a_copy_is_written_as_the_catalog(tmp_path, name, output_format):
    # A `.varno` copy of a catalog, streamed, is no longer its PO file: the
    # writer gathers it and writes it as the whole catalog is written.
    path = _source(tmp_path, "po", PO_FILES[name])
    copy = tmp_path / "copy.varno"
    varno.parse.file(path).export.varno(copy)
    from_copy = tmp_path / ("copy." + output_format)
    getattr(varno.export, output_format)(varno.stream.file(str(copy)), from_copy)
    from_catalog = tmp_path / ("catalog." + output_format)
    getattr(varno.export, output_format)(varno.parse.file(path), from_catalog)
    assert from_copy.read_bytes() == from_catalog.read_bytes()
