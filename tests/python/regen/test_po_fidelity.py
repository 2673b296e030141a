"""PO regeneration changes translations and nothing else: catalogs made by
gettext's own tools come back with only their msgstr lines changed, the
changed ones wrapped as the tool wraps them, in the catalog's charset;
unchanged translations give the original bytes back."""

import asyncio
import shutil
import subprocess

import pytest

from varno.data.structure import BaseStructure, Data, StreamingStructure
from varno.exporters.regen import regen_po, regen_po_async
from varno.po import regen as po
from varno.po.reader.extraction import PoExtractor

from .conftest import document_of, read_units

pytestmark = pytest.mark.skipif(shutil.which("msgcat") is None, reason="gettext tools are not installed")

CATALOG = r'''# German translation of the demo.
msgid ""
msgstr ""
"Project-Id-Version: demo 1.0\n"
"Language: de\n"
"MIME-Version: 1.0\n"
"Content-Type: text/plain; charset=UTF-8\n"
"Content-Transfer-Encoding: 8bit\n"
"Plural-Forms: nplurals=2; plural=(n != 1);\n"

#. A long sentence that every tool wraps.
#: src/main.c:10
msgid "The configuration file could not be read because it is locked by another process that is still running."
msgstr "Die Konfigurationsdatei konnte nicht gelesen werden, weil sie von einem anderen Prozess gesperrt ist, der noch läuft."

#: src/main.c:12
#, c-format
msgid "Line one\nLine two with %s\n"
msgstr "Zeile eins\nZeile zwei mit %s\n"

msgctxt "menu"
msgid "Open"
msgstr "Öffnen"

#, fuzzy
#| msgid "Close window"
msgid "Close the window"
msgstr "Fenster schließen"

#: src/files.c:3
#, c-format
msgid "%d file was removed from the list of recently used documents"
msgid_plural "%d files were removed from the list of recently used documents"
msgstr[0] "%d Datei wurde aus der Liste der zuletzt verwendeten Dokumente entfernt"
msgstr[1] "%d Dateien wurden aus der Liste der zuletzt verwendeten Dokumente entfernt"

msgid "Untranslated"
msgstr ""

#~ msgid "Gone"
#~ msgstr "Weg"
'''

NEW_TEXTS = {
    "The configuration file could not be read because it is locked by another process that is still running.": (
        "Die Datei ist gesperrt: ein anderer Prozess (noch aktiv) hält sie offen, und sie kann deshalb weder gelesen "
        "noch geschrieben werden – bitte später erneut versuchen."
    ),
    "Line one\nLine two with %s\n": "Erste Zeile, die diesmal deutlich länger ist als die Seite breit ist, mit %s\nZweite\n",
    "menu\x04Open": "Öffnen …",
    "Close the window": "Das Fenster schließen",
    "%d file was removed from the list of recently used documents": "%d Datei wurde entfernt",
    "%d file was removed from the list of recently used documents[1]": (
        "%d Dateien wurden aus der sehr langen Liste der zuletzt verwendeten Dokumente dieses Benutzers entfernt"
    ),
    "Untranslated": "Jetzt übersetzt, mit einem Text, der lang genug ist, um umbrochen zu werden, wenn die Seite schmal ist",
}

WRAPS = [pytest.param([], id="default"), pytest.param(["-w", "60"], id="width-60"), pytest.param(["--no-wrap"], id="no-wrap")]
NARROW = [pytest.param(["-w", "20"], id="width-20"), pytest.param(["-w", "33"], id="width-33")]


def gettext_tool(*args: str) -> str:
    return subprocess.run(list(args), capture_output=True, text=True, check=True).stdout


def made_by_msgcat(tmp_path, options, text=CATALOG, name="de.po"):
    raw = tmp_path / ("raw-" + name)
    raw.write_text(text, encoding="utf-8")
    catalog = tmp_path / name
    subprocess.run(["msgcat", *options, "-o", str(catalog), str(raw)], check=True)
    return catalog


def set_text(unit, text):
    unit.target = text
    for target in unit.targets.values():
        target.text = text


def text_of(unit):
    return unit.targets["de"].text if "de" in unit.targets else unit.target


def msgfmt_check(path):
    result = subprocess.run(["msgfmt", "--check", "-o", "/dev/null", str(path)], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr


def non_translation_lines(text: str) -> list[str]:
    """The lines that are not part of a msgstr field."""
    kept = []
    in_msgstr = False
    for line in text.splitlines():
        if line.startswith("msgstr"):
            in_msgstr = True
            continue
        if in_msgstr and line.startswith('"'):
            continue
        in_msgstr = False
        kept.append(line)
    return kept


@pytest.mark.parametrize("options", WRAPS)
def test_every_translation_changed_touches_only_msgstr_lines_wrapped_as_the_file(tmp_path, options):
    catalog = made_by_msgcat(tmp_path, options)
    document = document_of(PoExtractor(str(catalog)))
    assert set(NEW_TEXTS) <= set(document.data)
    for unit_id, text in NEW_TEXTS.items():
        set_text(document.data[unit_id], text)
    output = tmp_path / "out.po"
    regen_po(document, catalog, output)

    before, after = catalog.read_text(encoding="utf-8"), output.read_text(encoding="utf-8")
    assert non_translation_lines(after) == non_translation_lines(before)
    assert after != before
    # gettext's own tool, at the file's wrapping, finds nothing to re-wrap.
    assert gettext_tool("msgcat", *options, str(output)) == after
    msgfmt_check(output)
    units = read_units(PoExtractor(str(output)))
    for unit_id, text in NEW_TEXTS.items():
        assert text_of(units[unit_id]) == text


@pytest.mark.parametrize("options", WRAPS)
@pytest.mark.parametrize("line_end", ["\n", "\r\n"])
def test_unchanged_translations_give_the_original_bytes(tmp_path, options, line_end):
    catalog = made_by_msgcat(tmp_path, options)
    if line_end != "\n":
        catalog.write_bytes(catalog.read_bytes().replace(b"\n", line_end.encode()))
    document = document_of(PoExtractor(str(catalog)))
    output = tmp_path / "out.po"
    regen_po(document, catalog, output)
    assert output.read_bytes() == catalog.read_bytes()


@pytest.mark.skipif(shutil.which("msgconv") is None, reason="msgconv is not installed")
def test_iso_8859_1_catalog_regenerates_in_its_charset(tmp_path):
    utf8 = made_by_msgcat(tmp_path, [])
    catalog = tmp_path / "latin1.po"
    subprocess.run(["msgconv", "-t", "ISO-8859-1", "-o", str(catalog), str(utf8)], check=True)
    assert b"charset=ISO-8859-1" in catalog.read_bytes() and "läuft".encode("latin-1") in catalog.read_bytes()
    document = document_of(PoExtractor(str(catalog)))
    same = tmp_path / "same.po"
    regen_po(document, catalog, same)
    assert same.read_bytes() == catalog.read_bytes()

    set_text(document.data["menu\x04Open"], "Größer öffnen")
    output = tmp_path / "out.po"
    regen_po(document, catalog, output)
    assert 'msgstr "Größer öffnen"'.encode("latin-1") in output.read_bytes()
    msgfmt_check(output)
    assert text_of(read_units(PoExtractor(str(output)))["menu\x04Open"]) == "Größer öffnen"

    set_text(document.data["menu\x04Open"], "Öffnen €")
    refused = tmp_path / "refused.po"
    with pytest.raises(ValueError, match="cannot be written in the file's charset iso8859-1"):
        regen_po(document, catalog, refused)
    assert not refused.exists()


def test_catalog_labelled_latin1_but_stored_as_utf8_is_written_as_labelled(tmp_path):
    # Read as its label says (as gettext reads it), every entry comes back
    # byte for byte; a new translation is written in the labelled charset.
    text = CATALOG.replace("charset=UTF-8", "charset=ISO-8859-1")
    catalog = tmp_path / "mislabelled.po"
    catalog.write_bytes(text.encode("utf-8"))
    document = document_of(PoExtractor(str(catalog)))
    same = tmp_path / "same.po"
    regen_po(document, catalog, same)
    assert same.read_bytes() == catalog.read_bytes()

    set_text(document.data["Untranslated"], "Übersetzt")
    output = tmp_path / "out.po"
    regen_po(document, catalog, output)
    data = output.read_bytes()
    assert data.replace('msgstr "Übersetzt"'.encode("latin-1"), b'msgstr ""') == catalog.read_bytes()
    assert text_of(read_units(PoExtractor(str(output)))["Untranslated"]) == "Übersetzt"


def template(tmp_path):
    if shutil.which("xgettext") is None:
        pytest.skip("xgettext is not installed")
    source = tmp_path / "app.c"
    source.write_text('puts(_("Hello")); printf(ngettext("%d file", "%d files", n), n);\n')
    pot = tmp_path / "app.pot"
    subprocess.run(["xgettext", "--keyword=_", "--keyword=ngettext:1,2", "-o", str(pot), str(source)], check=True)
    return pot


@pytest.mark.parametrize(
    "locale, forms, expected, fuzzy",
    [
        ("pl", ["%d plik", "%d pliki", "%d plików"], ["%d plik", "%d pliki", "%d plików"], False),
        # Form 2 unknown: the given forms stay, the missing one is empty, and
        # the entry is fuzzy.
        ("pl", ["%d plik", "%d pliki"], ["%d plik", "%d pliki", ""], True),
        ("ar", ["%d ملفات"] * 6, ["%d ملفات"] * 6, False),
        ("ar", ["%d ملف", "%d ملفان"], ["%d ملف", "%d ملفان"] + [""] * 4, True),
    ],
)
def test_template_to_a_language_with_more_plural_forms_passes_msgfmt(tmp_path, locale, forms, expected, fuzzy):
    pot = template(tmp_path)
    data = {"Hello": Data(source="Hello", target="Hi " + locale)}
    for index, form in enumerate(forms):
        data["%d file" + (f"[{index}]" if index else "")] = Data(source="%d file", target=form)
    document = BaseStructure(source_locale="en", target_locale=None, data=data)
    output = tmp_path / f"{locale}.po"
    regen_po(document, pot, output, target_locale=locale)

    text = output.read_text(encoding="utf-8")
    msgfmt_check(output)
    entry = text[text.index('msgid "%d file"') - 40 :]
    assert ("#, fuzzy, c-format" in entry) == fuzzy
    for index, form in enumerate(expected):
        assert f'msgstr[{index}] "{form}"' in entry
    assert f"msgstr[{len(expected)}]" not in text
    assert text.count("\n\n\n") == 0


# A template as xgettext writes it, its header still holding the placeholders.
XGETTEXT_TEMPLATE = r"""# SOME DESCRIPTIVE TITLE.
#, fuzzy
msgid ""
msgstr ""
"Project-Id-Version: PACKAGE VERSION\n"
"Language: \n"
"MIME-Version: 1.0\n"
"Content-Type: text/plain; charset=CHARSET\n"
"Content-Transfer-Encoding: 8bit\n"
"Plural-Forms: nplurals=INTEGER; plural=EXPRESSION;\n"

#: app.c:1
msgid "Open"
msgstr ""

#: app.c:2
#, c-format
msgid "%d files in %s"
msgstr ""

#: app.c:3
msgid "Größe"
msgstr ""

#: app.c:4
#, c-format
msgid "%d file"
msgid_plural "%d files"
msgstr[0] ""
msgstr[1] ""
"""
# name: (file name, text, whether it is a template)
TEMPLATES = {
    "pot": ("app.pot", XGETTEXT_TEMPLATE, True),
    "po-saying-charset": ("app.po", XGETTEXT_TEMPLATE, True),
    "catalog": ("de.po", CATALOG, False),
}
# edit: (unit id, new target) for a template and for the catalog.
EDITS = {
    "plain": {True: ("Open", "Öffnen"), False: ("Untranslated", "Übersetzt")},
    "placeholder": {
        True: ("%d files in %s", "%d Dateien in %s"),
        False: ("Line one\nLine two with %s\n", "Zeile 1\nZeile 2 mit %s\n"),
    },
}


def _regenerated(tmp_path, door, document, source, locale):
    output = tmp_path / "out.po"
    if door == "async":
        asyncio.run(regen_po_async(document, source, output, target_locale=locale))
    elif door == "streamed":
        items = iter(list(document.data.items()))
        streamed = StreamingStructure(source_locale=document.source_locale, target_locale=document.target_locale, items=items)
        regen_po(streamed, source, output, target_locale=locale)
    elif door == "lines":
        po._regen_po_by_lines(
            document, source, output, target_locale=locale, resolve_placeholders=True, cancellation=None
        )
    else:
        regen_po(document, source, output, target_locale=locale)
    return output


@pytest.mark.parametrize("door", ["sync", "async", "streamed", "lines"])
@pytest.mark.parametrize("locale", [None, "pl"])
@pytest.mark.parametrize("edit", ["unchanged", "plain", "placeholder"])
@pytest.mark.parametrize("kind", sorted(TEMPLATES))
def test_a_template_is_made_a_catalog_only_when_a_translation_is_written(tmp_path, kind, edit, locale, door):
    name, text, is_template = TEMPLATES[kind]
    source = tmp_path / name
    source.write_text(text, encoding="utf-8")
    document = document_of(PoExtractor(str(source)))
    if edit == "unchanged":
        if is_template:
            # A text the file already holds is no translation written.
            set_text(document.data["Open"], "")
        output = _regenerated(tmp_path, door, document, source, locale)
        assert output.read_bytes() == source.read_bytes()
        return
    unit_id, translation = EDITS[edit][is_template]
    set_text(document.data[unit_id], translation)
    output = _regenerated(tmp_path, door, document, source, locale)

    written = output.read_text(encoding="utf-8")
    assert text_of(read_units(PoExtractor(str(output)))[unit_id]) == translation
    if not is_template:
        # A catalog's header is its own, whatever the locale asked for.
        assert non_translation_lines(written) == non_translation_lines(text)
        assert written.split("\n\n")[0] == text.split("\n\n")[0]
        msgfmt_check(output)
        return
    assert "charset=UTF-8" in written and "CHARSET" not in written
    if locale is not None:
        assert '"Language: pl\\n"' in written and "INTEGER" not in written
        msgfmt_check(output)


LONG_WORD = "x" * 2_000_000


@pytest.mark.parametrize("options", WRAPS)
@pytest.mark.parametrize(
    "text",
    [
        pytest.param(LONG_WORD, id="one-word"),
        pytest.param("  " + LONG_WORD + " tail", id="blanks-then-word"),
        pytest.param("Übersetzt: " + "ü" * 700_000 + "\n" + "日本語" * 200_000, id="wide-and-multibyte"),
        pytest.param('"\\' * 300_000, id="all-escapes"),
    ],
)
def test_a_translation_longer_than_a_line_reads_back_through_the_public_road(tmp_path, options, text):
    import varno

    catalog = made_by_msgcat(tmp_path, options)
    document = varno.parse.file(str(catalog))
    set_text(document.data["Untranslated"], text)
    output = tmp_path / "out.po"
    document.regen.po(str(catalog), str(output))

    data = output.read_bytes()
    # No physical line is longer than the PO reader reads.
    assert max(len(line) for line in data.split(b"\n")) <= 1_048_576
    assert text_of(varno.parse.file(str(output)).data["Untranslated"]) == text
    msgfmt_check(output)
    before, after = catalog.read_text(encoding="utf-8"), output.read_text(encoding="utf-8")
    assert non_translation_lines(after) == non_translation_lines(before)


def test_an_entry_larger_than_the_reader_reads_is_refused_and_nothing_written(tmp_path):
    catalog = made_by_msgcat(tmp_path, ["--no-wrap"])
    document = document_of(PoExtractor(str(catalog)))
    set_text(document.data["Untranslated"], "ü" * 8_400_000)
    output = tmp_path / "out.po"
    with pytest.raises(ValueError, match=r"PO entry of 'Untranslated' would take \d+ bytes; the PO reader reads at most 16777216"):
        regen_po(document, catalog, output)
    assert not output.exists()

    wrapped = made_by_msgcat(tmp_path, [], name="wrapped.po")
    document = document_of(PoExtractor(str(wrapped)))
    set_text(document.data["Untranslated"], "Wort " * 1_000_000)
    with pytest.raises(ValueError, match=r"PO entry of 'Untranslated' would have \d+ lines; the PO reader reads at most 65536"):
        regen_po(document, wrapped, output)
    assert not output.exists()


@pytest.mark.parametrize("options", [*WRAPS[:2], *NARROW])
@pytest.mark.parametrize(
    "text",
    [
        # Lines may end after ":" or "." before a word, never inside a number.
        "Die Wert “%(value)s” het die korrekte formaat (JJJJ-MM-DD HH:MM[:SS[.uuuuuu]][TZ]) maar is ongeldig 3.5.",
        "Siehe https://example.com/docs/path/to/the/page.html?query=1 und den Abschnitt „Weiteres“ für mehr.",
        "Eins!Zwei?Drei…Vier—Fünf–Sechs|Sieben}Acht -Neun --Zehn a/b/c/d/e/f/g/h 12-34 5/6 x.%(name)s y.\"z\"",
        # A quotation mark keeps the wide characters on both of its sides.
        "你" * 37 + "“ABCDEF”的文字，然后" + "好" * 30 + "按键而不是'SAVE'按键。",
        "Sie können das Passwort dieses Benutzers nicht sehen, aber mit <a href=\"{}\">diesem Formular</a> ändern.",
        # Small kana and a percent sign stay with what precedes them, a currency sign with what follows.
        "日" * 37 + "はャ" + "日" * 37 + "は%(errors)s件です。" + "日" * 38 + "$日" + "日" * 10,
        # A break after a blank comes before an ellipsis, and before an escaped quote.
        'Verwenden Sie <a target="_blank" rel="noreferrer" …> für Verweise auf %(site)s, '
        'wenn die Option "kein-Ort" nicht gesetzt ist.',
        "Fehler beim Schreiben in die Datei \"%s\": %s (%d Bytes, Stand 3.5.2024) – erneut versuchen?",
        # A word with no break in it stays on its keyword's line, however wide.
        "Cerkiewnosłowiański",
        "Primljena je poruka #%u od elementa „%s“ (%s): ",
    ],
    ids=[
        "time-format", "address", "punctuation", "wide-and-quotes", "quote-after-brace", "kana-and-signs",
        "ellipsis-after-blank", "escaped-quotes", "one-long-word", "low-and-high-quotes",
    ],
)
def test_a_changed_translation_breaks_where_gettext_breaks(tmp_path, options, text):
    catalog = made_by_msgcat(tmp_path, options)
    document = document_of(PoExtractor(str(catalog)))
    set_text(document.data["Untranslated"], text)
    output = tmp_path / "out.po"
    regen_po(document, catalog, output)
    after = output.read_text(encoding="utf-8")
    assert gettext_tool("msgcat", *options, str(output)) == after


UKRAINIAN = r'''msgid ""
msgstr ""
"Content-Type: text/plain; charset=UTF-8\n"
"Plural-Forms: nplurals=4; plural=(n % 1 == 0 && n % 10 == 1 && n % 100 != 11 ? 0 : n % 1 == 0 && n % 10 >= 2 && n % 10 <= 4 && (n % 100 < 12 || n % 100 > 14) ? 1 : n % 1 == 0 && (n % 10 ==0 || (n % 10 >=5 && n % 10 <=9) || (n % 100 >=11 && n % 100 <=14 )) ? 2: 3);\n"

msgid "CSRF"
msgstr "Ви бачите це повідомлення, тому що даний сайт вимагає, щоб при відправці форм була відправлена \u200b\u200bі CSRF-cookie. Даний тип cookie необхідний з міркувань безпеки."

msgid "Slug"
msgstr "Введіть коректне значення 'slug' (короткого заголовку), що може містити тільки літери, числа, символи підкреслювання або дефіси."
'''.replace(r"\u200b", "\u200b")


def test_the_header_and_zero_width_characters_do_not_mislead_the_wrap_width(tmp_path):
    # gettext lays out the header by its own rules, and a zero-width space
    # takes no column: neither may widen the page the changed entries get.
    catalog = made_by_msgcat(tmp_path, [], text=UKRAINIAN, name="uk.po")
    document = document_of(PoExtractor(str(catalog)))
    for unit in document.data.values():
        set_text(unit, text_of(unit).upper())
    output = tmp_path / "out.po"
    regen_po(document, catalog, output)
    after = output.read_text(encoding="utf-8")
    assert after != catalog.read_text(encoding="utf-8")
    assert gettext_tool("msgcat", str(output)) == after


# Short strings that show the width only where gettext moved one to a line of its own.
SHORT_STRINGS = r'''msgid ""
msgstr ""
"Content-Type: text/plain; charset=UTF-8\n"
"Language: de\n"

msgid "Algerian Arabic"
msgstr "Algerisches Arabisch"

#, python-format
msgid "Hi %(name)s"
msgstr "Hallo %(name)s"

msgid "Choose a language"
msgstr "Wählen Sie eine Sprache aus"

msgid "Afrikaans"
msgstr "Afrikaans"
'''


@pytest.mark.parametrize(
    ("options", "text"),
    [
        pytest.param(["-w", "20"], CATALOG, id="catalog-width-20"),
        pytest.param(["-w", "33"], CATALOG, id="catalog-width-33"),
        pytest.param(["-w", "20"], SHORT_STRINGS, id="short-strings-width-20"),
    ],
)
def test_every_edited_entry_of_a_narrow_catalog_is_wrapped_at_the_catalog_width(tmp_path, options, text):
    # Read with its placeholders projected; the edits keep their tokens. A
    # catalog of short strings shows its width only by the strings gettext
    # moved to a line of their own.
    import varno

    catalog = made_by_msgcat(tmp_path, options, text=text)
    document = varno.parse.file(str(catalog))
    for unit in document.data.values():
        if text_of(unit):
            set_text(unit, "Neu: " + text_of(unit))
    output = tmp_path / "out.po"
    document.regen.po(str(catalog), str(output))
    after = output.read_text(encoding="utf-8")
    assert after != catalog.read_text(encoding="utf-8")
    assert gettext_tool("msgcat", *options, str(output)) == after
    msgfmt_check(output)
    assert non_translation_lines(after) == non_translation_lines(catalog.read_text(encoding="utf-8"))
