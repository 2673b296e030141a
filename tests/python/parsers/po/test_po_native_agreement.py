"""The package's PO extractor and the native PO reader read a file alike.

Both must give an entry the same unit id and the same PO facts, since
regeneration and the PO writer rebuild entries from either reader's units.
"""

import pathlib

import pytest

from varno.parsers.po import PoExtractor
from varno.parsers.po.extraction import PoImportMode

native = pytest.importorskip("varno._interchange_native")

MARKER = "varno-unit-id-v1:" + "kept".encode().hex()

FILE = (
    "# header translator\n#, fuzzy\n"
    'msgid ""\nmsgstr ""\n"Language: de\\n"\n"X-Generator: Hand 1.0\\n"\n'
    '"Plural-Forms: nplurals=2; plural=(n != 1);\\n"\n\n'
    "# translator\n#. extracted\n#: src/a.c:12 src/b.c\n#, fuzzy, c-format\n#| msgid \"Helo\"\n"
    'msgid "Hello"\nmsgstr "Hallo"\n\n'
    'msgid "Hello"\nmsgstr ""\n\n'
    'msgctxt "menu"\nmsgid "Open"\nmsgstr "Öffnen"\n\n'
    'msgctxt ""\nmsgid "Empty context"\nmsgstr "Leerer Kontext"\n\n'
    'msgid "bad \\001"\nmsgstr "x"\n\n'
    f"#. {MARKER}\nmsgid \"marked\"\nmsgstr \"markiert\"\n\n"
    "#. about files\n"
    'msgid "file"\nmsgid_plural "files"\nmsgstr[0] "Datei"\nmsgstr[1] "Dateien"\n\n'
    'msgid "only one"\nmsgid_plural "many"\nmsgstr[1] "viele"\n\n'
    '#~ msgid "old"\n#~ msgstr "alt"\n\n'
    'msgid "after"\nmsgstr "danach"\n'
)


def native_units(path: str, mode: str) -> tuple[object, list]:
    reader = native.PoReader(path, mode=mode)
    out = []
    while batch := reader.read_batch():
        out.extend(batch)
    return reader, out


def comparable(data) -> tuple:
    comments = [(c.context, c.context_key, dict(c.extensions)) for c in data.comments]
    plural = None if data.plural is None else (data.plural.variant, dict(data.plural.extensions))
    return data.source, data.target, data.status, plural, dict(data.extensions), comments


@pytest.mark.parametrize("mode", [PoImportMode.GETTEXT, PoImportMode.SOURCE])
def test_units_agree(tmp_path: pathlib.Path, mode: PoImportMode) -> None:
    path = tmp_path / "messages.po"
    path.write_text(FILE, encoding="utf-8")
    extractor = PoExtractor(str(path), mode=mode)
    ours = list(extractor._extract())
    reader, theirs = native_units(str(path), mode.value)
    assert [uid for uid, _ in ours] == [uid for uid, _ in theirs]
    assert [uid for uid, _ in ours] == [
        "Hello", "Hello#2", "menu\x04Open", "Empty context", "po-4", "kept", "file", "file[1]",
        "only one", "only one[1]", "after",
    ]
    assert [comparable(d) for _, d in ours] == [comparable(d) for _, d in theirs]
    assert extractor.target_locale == reader.target_locale
    assert extractor.target_language == reader.target_language
    assert extractor.export_origin == reader.export_origin
    assert extractor.extensions == dict(reader.extensions)
