"""The writer renders entries itself, line for line as polib does: every
tricky field below must come out byte for byte as polib's own entry text."""

import random

import polib
import pytest

from varno.po.writer.entries import render_entries, _render_entry
from varno.po.writer.record import EntryRecord
from varno.po.writer.render import _escape, render_text, _unescape

LONG = "The quick brown fox jumps over the lazy dog and keeps running far away "


def record_of(fields):
    entry = EntryRecord(fields.get("msgid", ""), fields.get("msgstr", ""), fields.get("msgctxt"))
    for name, value in fields.items():
        if name not in ("msgid", "msgstr", "msgctxt"):
            setattr(entry, name, value)
    return entry


def polib_text(fields):
    return polib.POEntry(**fields).__unicode__()


CASES = {
    "short": dict(msgid="Save", msgstr="Speichern"),
    "empty translation": dict(msgid="Save"),
    # msgid "..." leaves 70 columns for the text: 70 stays, 71 wraps.
    "at the width": dict(msgid="a" * 30 + " " + "b" * 39, msgstr="c" * 69 + "d"),
    "one past the width": dict(msgid="a" * 30 + " " + "b" * 40, msgstr="c " * 35 + "d"),
    "wrapped at spaces": dict(msgid=LONG * 3, msgstr=LONG * 2),
    "one long word": dict(msgid="x" * 200, msgstr="y" * 77 + " " + "z" * 90),
    "hyphens": dict(msgid="well-known state-of-the-art " * 6 + "end-to-end", msgstr="a--b " * 30),
    # Escapes count once in the width check but twice on the line.
    "quotes and backslashes": dict(msgid='say "hi" \\ ' * 12, msgstr='"' * 75),
    "escapes at the width": dict(msgid='"' * 70, msgstr="\\" * 71),
    "tabs and controls": dict(msgid="a\tb\vc\fd\be " * 10, msgstr="\t" * 80),
    "line breaks": dict(msgid="first line\nsecond line\n", msgstr="erste\nzweite\n"),
    "only a trailing newline": dict(msgid=LONG * 2 + "\n", msgstr="\n"),
    "carriage return": dict(msgid="a\rb", msgstr="x\r\ny"),
    "other line separators": dict(msgid="a\u2028b\x1cc\x85d", msgstr="e\x0bf"),
    "long line inside a multi-line text": dict(msgid=LONG * 3 + "\n" + LONG, msgstr="z\n"),
    "leading and trailing spaces": dict(msgid="   " + LONG * 2 + "   ", msgstr=" " * 100),
    "non-ASCII widths": dict(msgid="Größe ändern " * 8, msgstr="漢字かな交じり文" * 12),
    "combining and wide": dict(msgid="e\u0301" * 50 + " " + "\U0001f600" * 40, msgstr="ß " * 50),
    "non-ASCII letters near hyphens": dict(msgid="Straßen-Übersicht für-größere-Städte " * 5, msgstr="é-è " * 30),
    "context": dict(msgctxt="menu", msgid="Open", msgstr="Öffnen"),
    "long context": dict(msgctxt=LONG * 2, msgid="Open", msgstr=""),
    "empty context": dict(msgctxt="", msgid="Open", msgstr=""),
    "plurals": dict(
        msgid="%d file",
        msgid_plural="%d files " + LONG,
        msgstr_plural={0: "%d Datei", 1: "%d Dateien " + LONG * 2, 2: "", 10: "x" * 68},
    ),
    "plural index width": dict(msgid="a", msgid_plural="b", msgstr_plural={0: "c" * 67, 1: "d" * 68}),
    "short comments": dict(msgid="a", tcomment="translator\nsecond", comment="extracted\twith tab"),
    "references": dict(
        msgid="a",
        occurrences=[("src/some-long-path/file-name.c", "12")] * 5 + [("no-line.c", ""), ("C:\\x.c", "3")],
    ),
    "short references": dict(msgid="a", occurrences=[("a.c", "1"), ("b.c", "")]),
    "flags": dict(msgid="%d", msgstr="%d", flags=["fuzzy", "c-format", "no-wrap"]),
    # polib measures previous strings by "previous_msgid": 61 columns left.
    "previous at its own width": dict(
        msgid="a", previous_msgctxt="c" * 60, previous_msgid="p" * 30 + " " + "q" * 30,
        previous_msgid_plural="r" * 20 + " " + "s" * 30,
    ),
    "previous wrapped": dict(msgid="a", previous_msgid=LONG * 2 + "\n" + "tail", previous_msgctxt=""),
    "obsolete": dict(msgid=LONG * 2, msgstr="b", tcomment="t", obsolete=True, previous_msgid="old " * 30),
}


@pytest.mark.parametrize("fields", CASES.values(), ids=CASES.keys())
def test_entries_render_as_polib_writes_them(fields):
    record = record_of(fields)
    assert render_text(record) == polib_text({**fields, "obsolete": False})
    # The writer's entry point gives the same text for either kind of entry.
    assert _render_entry(record) == _render_entry(polib.POEntry(**fields))


def test_comments_are_never_wrapped():
    # gettext writes a comment line as it stands, however long; polib
    # would wrap it and so add a comment line on reading back.
    record = record_of(dict(msgid="a", tcomment="translator " + LONG * 2 + "\nsecond\n\n" + " " * 90,
                            comment="extracted\twith tab " + LONG + "\n" + "w" * 100))
    assert render_text(record).split("\n")[:6] == [
        "# translator " + LONG * 2, "# second", "#", "# " + " " * 90,
        "#. extracted\twith tab " + LONG, "#. " + "w" * 100,
    ]


def test_random_texts_render_as_polib_writes_them():
    pieces = ["word", "Wörter", "漢字", " ", "  ", "-", "--", "a-b", '"', "\\", "\\n", "\t", "\n", "\r", "é", "x" * 30]
    generator = random.Random(20240611)
    for _ in range(400):
        texts = ["".join(generator.choice(pieces) for _ in range(generator.randrange(1, 40))) for _ in range(4)]
        fields = dict(
            msgid=texts[0],
            msgstr=texts[1],
            msgctxt=texts[2] if generator.random() < 0.3 else None,
            # Short comments: polib wraps long ones, gettext does not.
            tcomment=texts[3].replace("\r", "").replace("\n", " ")[:40].strip() or "x",
            previous_msgid=texts[2] if generator.random() < 0.3 else None,
        )
        assert render_text(record_of(fields)) == polib_text(fields), fields


@pytest.mark.parametrize("text", ["", "plain", 'a"b\\c\td\re\nf\vg\bh\fi', "\\\\n", "trailing\\", "\\x"])
def test_escape_round_trip_matches_polib(text):
    assert _escape(text) == polib.escape(text)
    assert _unescape(_escape(text)) == text
    assert _unescape(text) == polib.unescape(text)


# Past 16,384 characters a string line is cut into continuation lines.
NATIVE_CASES = {
    **CASES,
    "long line cut": dict(msgid="x" * 40000, msgstr="\\" * 16385 + "é" * 20000, previous_msgid="p" * 17000),
    "long obsolete": dict(msgid="y" * 20000, msgstr="z", obsolete=True, previous_msgid="q" * 17000),
    "long comment line": dict(msgid="a", tcomment="c" * 17000 + '"'),
    "carriage return in a comment": dict(msgid="a", msgstr="b", tcomment="x\ry", obsolete=True),
    "hyphen runs": dict(msgid="a-b-c ab-cd abc--def x---y " * 5 + "_a-_b 1a-b2 ä-ö-ü", msgstr="-- --a " * 20),
    "references with stars": dict(msgid="a", occurrences=[("dir*/x-y.c", "1")] * 9),
    "unicode spaces": dict(msgid="a\u00a0b\u3000c " * 20, tcomment="\u00a0" * 90 + " x" * 10),
    "empty": dict(msgid="", msgstr=""),
}


@pytest.mark.parametrize("fields", NATIVE_CASES.values(), ids=NATIVE_CASES.keys())
def test_the_native_layout_is_the_python_one(fields):
    record = record_of(fields)
    assert render_entries([record]) == ("\n" + _render_entry(record)).encode("utf-8")


def test_random_texts_lay_out_natively_as_in_python():
    pieces = ["word", "Wörter", "漢字", " ", "  ", "-", "--", "a-b", '"', "\\", "\\n", "\t", "\n", "\r", "é", "x" * 30,
              "ab-", "-cd", "1-2", "_", "\u00a0", "!--x", "\x0b", "\x1c"]
    generator = random.Random(20261227)
    records = []
    for _ in range(600):
        texts = ["".join(generator.choice(pieces) for _ in range(generator.randrange(1, 60))) for _ in range(5)]
        fields = dict(
            msgid=texts[0],
            msgstr=texts[1],
            msgctxt=texts[2] if generator.random() < 0.3 else None,
            tcomment=texts[3],
            comment=texts[4] if generator.random() < 0.5 else "",
            previous_msgid=texts[2] if generator.random() < 0.3 else None,
            occurrences=[(texts[4][:40], "7")] * generator.randrange(0, 6),
            obsolete=generator.random() < 0.2,
        )
        records.append(record_of(fields))
    expected = "".join("\n" + _render_entry(record) for record in records).encode("utf-8")
    assert render_entries(records) == expected


def test_a_catalog_written_by_gettext_lays_out_natively_as_in_python(tmp_path):
    import subprocess

    source = tmp_path / "in.po"
    source.write_text(
        'msgid ""\nmsgstr ""\n"Content-Type: text/plain; charset=UTF-8\\n"\n\n'
        "# translator comment that is long enough to pass the width of seventy-eight columns easily\n"
        "#. extracted\n#: src/some-long-path/file-name.c:12 src/other-file.c:4 src/third-file-with-dashes.c:99\n"
        '#, c-format, fuzzy\n#| msgid "An older text"\nmsgctxt "menu"\n'
        'msgid "' + LONG * 3 + '%s"\nmsgstr "Ein langer Text für Größen-Änderungen und Wörter " ' + '"' + "ü" * 80 + '"\n\n'
        'msgid "%d file"\nmsgid_plural "%d files"\nmsgstr[0] "%d Datei"\nmsgstr[1] "%d Dateien"\n\n'
        '#~ msgid "Gone away"\n#~ msgstr "Weg"\n',
        encoding="utf-8",
    )
    wrapped = tmp_path / "wrapped.po"
    subprocess.run(["msgcat", "-o", str(wrapped), str(source)], check=True)
    entries = list(polib.pofile(str(wrapped))) + polib.pofile(str(wrapped)).obsolete_entries()
    assert entries
    assert render_entries(entries) == "".join("\n" + _render_entry(entry) for entry in entries).encode("utf-8")
