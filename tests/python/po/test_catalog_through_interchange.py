"""A gettext catalog written to XLIFF or TMX and read back comes back with
its header as written: every field, the header's comments and flags, and its
own Plural-Forms rule, whichever road read each file (whole or streamed).
msgfmt checks what comes back, and msgcat reads it as it reads the source."""

from pathlib import Path

import pytest

import varno

from ..regen.test_edits_reach_the_file import run

# A Russian catalog whose plural rule is the one its team uses, not the one
# a language table would give, with the header comments of a real catalog.
CATALOG = '''\
# Russian translation of app.
# Copyright (C) 2024 Example
# Ivan <ivan@example.com>, 2024.
#
#, fuzzy
msgid ""
msgstr ""
"Project-Id-Version: app 1.0\\n"
"Report-Msgid-Bugs-To: bugs@example.com\\n"
"POT-Creation-Date: 2024-01-01 00:00+0000\\n"
"PO-Revision-Date: 2024-01-02 00:00+0000\\n"
"Last-Translator: Ivan <ivan@example.com>\\n"
"Language-Team: Russian <ru@example.com>\\n"
"Language: ru\\n"
"MIME-Version: 1.0\\n"
"Content-Type: text/plain; charset=UTF-8\\n"
"Content-Transfer-Encoding: 8bit\\n"
"Plural-Forms: nplurals=3; plural=(n%10==1 && n%100!=11 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2);\\n"

#: src/app.c:12
msgid "Open <b>%s</b>"
msgstr "Открыть <b>%s</b>"

#: src/app.c:20
#, c-format
msgid "%d file"
msgid_plural "%d files"
msgstr[0] "%d файл"
msgstr[1] "%d файла"
msgstr[2] "%d файлов"
'''

SUFFIX = {"xliff": ".xlf", "tmx": ".tmx"}
ROADS = [(through, first, second) for through in SUFFIX for first in ("parse", "stream") for second in ("parse", "stream")]


@pytest.fixture
def catalog(tmp_path) -> Path:
    raw = tmp_path / "raw.po"
    raw.write_text(CATALOG, encoding="utf-8")
    # Laid out as the gettext tools write it, and valid by msgfmt.
    path = tmp_path / "ru.po"
    run("msgcat", "-o", str(path), str(raw))
    run("msgfmt", "--check", "-o", "/dev/null", str(path))
    return path


def header_block(path: Path) -> str:
    """The header entry as written: its comments, flags and fields (lines
    unwrapped, as the width a writer wraps at is its own)."""
    text = run("msgcat", "--no-wrap", str(path))
    return text[: text.index("\n\n")]


@pytest.mark.parametrize(("through", "first", "second"), ROADS, ids=["-".join(road) for road in ROADS])
def test_a_catalog_comes_back_with_its_header(catalog, tmp_path, through, first, second):
    middle = tmp_path / f"middle{SUFFIX[through]}"
    getattr(getattr(varno, first).file(str(catalog)).export, through)(str(middle))
    back = tmp_path / "back.po"
    getattr(varno, second).file(str(middle)).export.po(str(back))
    run("msgfmt", "--check", "-o", "/dev/null", str(back))
    assert header_block(back) == header_block(catalog)
    assert run("msgcat", "--no-wrap", str(back)) == run("msgcat", "--no-wrap", str(catalog))


@pytest.mark.parametrize("road", ["parse", "stream"])
def test_an_xliff_of_a_catalog_reads_its_header_on_every_road(catalog, tmp_path, road):
    middle = tmp_path / "middle.xlf"
    varno.parse.file(str(catalog)).export.xliff(str(middle))
    document = getattr(varno, road).file(str(middle))
    assert {key: document.extensions.get(key) for key in ("po_header_translator_comments", "po_header_flags")} == {
        "po_header_translator_comments": "Russian translation of app.\nCopyright (C) 2024 Example\n"
        "Ivan <ivan@example.com>, 2024.\n",
        "po_header_flags": "fuzzy",
    }
    assert '"Plural-Forms":"nplurals=3; plural=(n%10==1 && n%100!=11 ?' in document.extensions["po_metadata_json"]
