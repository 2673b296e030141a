"""Every PO road reads a catalog as msgfmt reads it: blank lines end no
entry, and a keyword line out of gettext's order is refused with its line
and cause, by the whole-file and the streamed import, the package's own
reader and regeneration alike.

msgfmt is the judge of what a file says; polib, where it reads a file,
must find the same texts.
"""

import pathlib
import re
import shutil
import subprocess

import polib
import pytest

import varno
from varno.po.reader import PoExtractor
from varno.po.reader.stream import iter_po_entries
from varno.placeholders import resolve_data

pytest.importorskip("varno._interchange_native")
needs_msgfmt = pytest.mark.skipif(shutil.which("msgfmt") is None, reason="needs GNU gettext")

HEADER = (
    'msgid ""\nmsgstr ""\n"Content-Type: text/plain; charset=UTF-8\\n"\n"Language: de\\n"\n'
    '"Plural-Forms: nplurals=2; plural=(n != 1);\\n"\n\n'
)

# Each catalog holds an entry with placeholders beside a plain one.
READ_AS_MSGFMT = {
    "blank-between-plural-forms": (
        HEADER + '#, c-format\nmsgid "%d file"\nmsgid_plural "%d files"\nmsgstr[0] "%d Datei"\n\n'
        'msgstr[1] "%d Dateien"\n\nmsgid "page"\nmsgid_plural "pages"\nmsgstr[0] "Seite"\n\n\n'
        'msgstr[1] "Seiten"\n\nmsgid "Open"\nmsgstr "Offen"\n'
    ),
    "blank-inside-a-continuation": (
        HEADER + '#, c-format\nmsgid "Hello %s"\nmsgstr ""\n"Hallo "\n\n"%s!"\n\n'
        'msgid "Open"\nmsgstr ""\n"one "\n\n"two"\n\nmsgid "Close"\nmsgstr "Zu"\n'
    ),
    "blank-lines-before-msgstr-and-after-comments": (
        HEADER + '# about the greeting\n\n#, c-format\nmsgid "Hi %s"\n\nmsgstr "Servus %s"\n\n'
        'msgid "Open"\n\nmsgstr "Offen"\n'
    ),
}


def polib_units(path: pathlib.Path) -> dict[str, str]:
    units: dict[str, str] = {}
    for entry in polib.pofile(str(path)):
        if entry.msgid_plural:
            units[entry.msgid] = entry.msgstr_plural[0]
            for index, text in sorted(entry.msgstr_plural.items())[1:]:
                units[f"{entry.msgid}[{index}]"] = text
        else:
            units[entry.msgid] = entry.msgstr
    return units


def texts(items) -> dict[str, str]:
    """Unit id to translation, placeholders resolved back to their spelling."""
    return {unit_id: resolve_data(data).target for unit_id, data in items}


def read_whole(path):
    return texts(varno.parse.po(str(path), progress=False).data.items())


def read_streamed(path):
    return texts(varno.stream.po(str(path)).items)


def read_by_extractor(path):
    return texts(PoExtractor(str(path)).extract())


def read_by_package_reader(path):
    # The package's own streaming reader, without the native one.
    return texts(PoExtractor(str(path))._extract())


ROADS = {
    "whole": read_whole,
    "stream": read_streamed,
    "extractor": read_by_extractor,
    "package-reader": read_by_package_reader,
}


def write(tmp_path: pathlib.Path, text: str) -> pathlib.Path:
    path = tmp_path / "messages.po"
    path.write_text(text, encoding="utf-8")
    return path


@needs_msgfmt
@pytest.mark.parametrize("road", sorted(ROADS))
@pytest.mark.parametrize("case", sorted(READ_AS_MSGFMT))
def test_every_road_reads_what_msgfmt_reads(tmp_path, case, road):
    path = write(tmp_path, READ_AS_MSGFMT[case])
    subprocess.run(["msgfmt", "--check", "-o", "/dev/null", str(path)], check=True, capture_output=True)
    assert ROADS[road](path) == polib_units(path)


def test_the_records_hold_every_form_and_piece(tmp_path):
    path = write(tmp_path, READ_AS_MSGFMT["blank-between-plural-forms"])
    records = [r for r in iter_po_entries(path) if r.msgid]
    assert [r.msgstr_plural for r in records[:2]] == [{0: "%d Datei", 1: "%d Dateien"}, {0: "Seite", 1: "Seiten"}]
    path = write(tmp_path, READ_AS_MSGFMT["blank-inside-a-continuation"])
    assert [r.msgstr for r in iter_po_entries(path) if r.msgid] == ["Hallo %s!", "one two", "Zu"]


@needs_msgfmt
@pytest.mark.parametrize("case", sorted(READ_AS_MSGFMT))
def test_regeneration_keeps_the_blank_lines_and_writes_the_edits(tmp_path, case):
    original = write(tmp_path, READ_AS_MSGFMT[case])
    document = varno.parse.po(str(original), progress=False)
    unchanged = tmp_path / "unchanged.po"
    document.regen.po(str(original), str(unchanged))
    assert unchanged.read_bytes() == original.read_bytes()
    expected = {}
    for unit_id, unit in document.data.items():
        # The tokens stay where they stand: the edited text keeps its placeholders.
        unit.target = "Neu " + unit.target
        expected[unit_id] = "Neu " + resolve_data(unit).target[len("Neu ") :]
    edited = tmp_path / "edited.po"
    document.regen.po(str(original), str(edited))
    subprocess.run(["msgfmt", "--check", "-o", "/dev/null", str(edited)], check=True, capture_output=True)
    assert polib_units(edited) == expected
    assert read_whole(edited) == expected
    # Only translations changed; a blank line inside a rewritten string goes
    # with it, those between fields and entries stay.
    def outside_translations(path):
        return [line for line in path.read_text().splitlines() if line and not line.startswith(("msgstr", '"'))]

    assert outside_translations(edited) == outside_translations(original)
    if case == "blank-between-plural-forms":
        assert edited.read_text().count("\n\n") == original.read_text().count("\n\n")


PLURAL = '#, c-format\nmsgid "%d file"\nmsgid_plural "%d files"\n'
# (entry text after the header, the line msgfmt names, the cause)
REFUSED = {
    "repeated-msgstr": ('#, c-format\nmsgid "Hi %s"\nmsgstr "A %s"\nmsgstr "B %s"\n', 10, "'msgstr' repeated", 8),
    "stray-msgstr-after-a-blank-line": (
        'msgid "Open"\nmsgstr "Offen"\n\nmsgstr "Auf"\n\n#, c-format\nmsgid "Hi %s"\nmsgstr "Servus %s"\n',
        10, "'msgstr' repeated", 7,
    ),
    "repeated-msgctxt": ('msgctxt "a"\nmsgctxt "b"\nmsgid "Open %s"\nmsgstr "Offen %s"\n', 8, "'msgctxt' repeated", 7),
    "msgctxt-after-msgid": ('msgid "Open"\nmsgctxt "menu"\nmsgstr "Offen"\n', 8, "'msgctxt' after 'msgid'", 7),
    "msgstr-without-msgid": ('msgctxt "menu"\nmsgstr "Offen"\n', 8, "'msgstr' without 'msgid'", 7),
    "msgstr-in-a-plural-entry": (PLURAL + 'msgstr "%d Datei"\n', 10, "'msgstr' in a plural entry", 8),
    "form-after-msgstr": ('msgid "Open"\nmsgstr "Offen"\nmsgstr[0] "x"\n', 9, "'msgstr[0]' after 'msgstr'", 7),
    "repeated-form": (PLURAL + 'msgstr[0] "%d Datei"\n\nmsgstr[0] "%d Dateien"\n', 12, "'msgstr[0]' repeated", 8),
    "repeated-msgid_plural": (PLURAL + 'msgid_plural "%d Files"\nmsgstr[0] "x"\n', 10, "'msgid_plural' repeated", 8),
    "msgid_plural-after-msgstr": ('msgid "a"\nmsgstr "x"\nmsgid_plural "as"\n', 9, "'msgid_plural' after the translation", 7),
}


def refused_message(line: int, cause: str, first: int) -> str:
    return rf"messages\.po:{line}: syntax error: {re.escape(cause)}; the entry begins on line {first}$"


@needs_msgfmt
@pytest.mark.parametrize("road", sorted(ROADS))
@pytest.mark.parametrize("case", sorted(REFUSED))
def test_every_road_refuses_what_msgfmt_refuses(tmp_path, case, road):
    text, line, cause, first = REFUSED[case]
    path = write(tmp_path, HEADER + text)
    judged = subprocess.run(["msgfmt", "--check", "-o", "/dev/null", str(path)], capture_output=True, text=True)
    assert judged.returncode != 0
    with pytest.raises(ValueError, match=refused_message(line, cause, first)):
        ROADS[road](path)


@pytest.mark.parametrize("case", sorted(REFUSED))
def test_regeneration_refuses_a_malformed_original(tmp_path, case):
    text, line, cause, first = REFUSED[case]
    original = write(tmp_path, HEADER + text)
    source = tmp_path / "good.po"
    source.write_text(HEADER + 'msgid "Open"\nmsgstr "Auf"\n', encoding="utf-8")
    document = varno.parse.po(str(source), progress=False)
    out = tmp_path / "out.po"
    with pytest.raises(ValueError, match=refused_message(line, cause, first)):
        document.regen.po(str(original), str(out))
    assert not out.exists()


def test_polib_refuses_the_repeated_keywords_too(tmp_path):
    for case in ("repeated-msgstr", "stray-msgstr-after-a-blank-line", "repeated-msgctxt"):
        path = write(tmp_path, HEADER + REFUSED[case][0])
        with pytest.raises(OSError, match="Syntax error"):
            polib.pofile(str(path))
