"""The PO roads of convert_interchange, judged by GNU gettext."""

import pathlib
import shutil
import subprocess

import polib
import pytest

import varno._interchange_native as native

needs_gettext = pytest.mark.skipif(shutil.which("msgcmp") is None, reason="GNU gettext is not installed")

PO = r'''# header note
#, fuzzy
msgid ""
msgstr ""
"Project-Id-Version: demo\n"
"Language: de\n"
"MIME-Version: 1.0\n"
"Content-Type: text/plain; charset=UTF-8\n"
"Content-Transfer-Encoding: 8bit\n"
"Plural-Forms: nplurals=2; plural=(n != 1);\n"

# translator <one> & "two"
#. extracted
#: src/a.c:12 src/b.c
#, fuzzy, c-format
#| msgid "old %d"
msgid "Hello %d"
msgstr "Hallo %d"

msgctxt "menu"
msgid "Open"
msgstr "Öffnen"

#, c-format
msgid "%d file"
msgid_plural "%d files"
msgstr[0] "%d Datei"
msgstr[1] "%d Dateien"

msgid "x[1]"
msgstr "Klammer"

msgid "Untranslated"
msgstr ""

#~ msgid "gone"
#~ msgstr "weg"
'''


def run(*args: str) -> subprocess.CompletedProcess:
    return subprocess.run(args, capture_output=True, text=True)


def catalog(path: pathlib.Path) -> dict:
    return {
        (e.msgctxt, e.msgid): (e.msgid_plural, e.msgstr, dict(e.msgstr_plural), e.flags, e.comment, e.tcomment,
                               e.occurrences, e.previous_msgid)
        for e in polib.pofile(str(path))
        if not e.obsolete
    }


@needs_gettext
@pytest.mark.parametrize("middle", ["xliff", "tmx"])
def test_po_through_interchange_is_the_same_catalog(tmp_path, middle):
    original = tmp_path / "in.po"
    original.write_text(PO)
    between = tmp_path / f"mid.{middle}"
    back = tmp_path / "back.po"
    assert native.convert_interchange(str(original), str(between), "po", middle, mode="gettext") == 6
    assert native.convert_interchange(str(between), str(back), middle, "po") == 5
    check = run("msgfmt", "--check", "-o", "/dev/null", str(back))
    assert check.returncode == 0, check.stderr
    compare = run("msgcmp", "--use-fuzzy", "--use-untranslated", str(original), str(back))
    assert compare.returncode == 0, compare.stderr
    assert catalog(back) == catalog(original)
    assert polib.pofile(str(back)).metadata["Project-Id-Version"] == "demo"
    # Plural forms come back as one entry, also through the document exports.
    document = native.materialize_po(str(original))
    assert native.export_base_po_interchange(document, str(between), middle) == 6
    assert native.convert_interchange(str(between), str(back), middle, "po") == 5
    assert catalog(back) == catalog(original)


def test_po_to_po_declines(tmp_path):
    target = tmp_path / "out.po"
    assert native.convert_interchange(str(tmp_path / "missing.po"), str(target), "po", "po") is None
    assert not target.exists()


def test_po_road_errors(tmp_path):
    source = tmp_path / "in.po"
    source.write_text('# a\vb\nmsgid ""\nmsgstr ""\n')
    target = tmp_path / "out.xlf"
    with pytest.raises(ValueError) as caught:
        native.convert_interchange(str(source), str(target), "po", "xliff")
    assert str(caught.value) == "PO mode must be 'auto', 'gettext', 'source', or 'target_as_source', got \"full\""
    with pytest.raises(ValueError) as caught:
        native.convert_interchange(str(source), str(target), "po", "xliff", mode="auto")
    assert str(caught.value) == "PO header comment contains U+000B, which is not permitted in XML 1.0"
    with pytest.raises(ValueError, match="^format_name must be 'tmx' or 'xliff', got \"json\"$"):
        native.convert_interchange(str(source), str(target), "po", "json", mode="auto")
    assert not target.exists()


def xliff(body: str, target_language: str = ' target-language="de"') -> str:
    return (
        '<?xml version="1.0" encoding="UTF-8"?><xliff xmlns="urn:oasis:names:tc:xliff:document:1.2" version="1.2">'
        f'<file original="x" datatype="plaintext" source-language="en"{target_language}><body>{body}</body></file></xliff>'
    )


def unit(uid: str, source: str, target: str | None = None, extra: str = "") -> str:
    target_xml = f"<target>{target}</target>" if target is not None else ""
    return f'<trans-unit id="{uid}"><source>{source}</source>{target_xml}{extra}</trans-unit>'


def test_foreign_xliff_to_po(tmp_path):
    source = tmp_path / "in.xlf"
    source.write_text(
        xliff(
            unit("x[0]", "lone", "allein")
            + unit("a[1]", "one", "eins")
            + unit("a[2]", "two", "zwei")
            + unit("b", "bare")
        )
    )
    target = tmp_path / "out.po"
    assert native.convert_interchange(str(source), str(target), "xliff", "po") == 4
    entries = {e.msgid: (e.msgid_plural, e.msgstr, e.flags) for e in polib.pofile(str(target))}
    # Ids ending in brackets carry no plural data here: each is an entry of its own.
    assert entries == {
        "lone": ("", "allein", []),
        "one": ("", "eins", []),
        "two": ("", "zwei", []),
        "bare": ("", "", []),
    }
    assert polib.pofile(str(target)).metadata["Language"] == "de"


def test_header_unit_and_empty_input(tmp_path):
    header = (
        '<trans-unit id="h" restype="x-gettext-domain-header"><source></source>'
        "<target>Project-Id-Version: demo\nPlural-Forms: nplurals=2; plural=(n != 1);</target>"
        '<note from="po-translator">hdr</note></trans-unit>'
    )
    source = tmp_path / "in.xlf"
    source.write_text(xliff(header + unit("a", "a", "A")))
    target = tmp_path / "out.po"
    assert native.convert_interchange(str(source), str(target), "xliff", "po") == 1
    text = target.read_text()
    assert text.startswith('# hdr\nmsgid ""\nmsgstr ""\n"Project-Id-Version: demo\\n"\n"Plural-Forms: ')
    source.write_text(xliff("", target_language=""))
    assert native.convert_interchange(str(source), str(target), "xliff", "po") == 0
    assert target.read_text() == (
        'msgid ""\nmsgstr ""\n"Content-Type: text/plain; charset=UTF-8\\n"\n"Content-Transfer-Encoding: 8bit\\n"\n\n'
    )
