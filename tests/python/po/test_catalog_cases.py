"""Catalogs of the shapes real makers write and msgfmt judges, each a small
file with entries holding placeholders beside plain ones, through every door:
the whole-file, streamed and asynchronous reads and regeneration, unedited
and edited. What msgfmt refuses is refused on the line it names, by every
door alike; what it reads is read alike, written back byte for byte, and an
edit that keeps every token gives a catalog msgfmt finds no fault in.
"""

from __future__ import annotations

import asyncio
import logging
import re
import shutil
import subprocess
from pathlib import Path

import pytest

import varno
import varno.parse.async_

pytest.importorskip("varno._interchange_native")
pytestmark = pytest.mark.skipif(shutil.which("msgfmt") is None, reason="needs GNU gettext (msgfmt)")


def header(charset: str = "UTF-8") -> str:
    return (
        'msgid ""\nmsgstr ""\n"Project-Id-Version: cases 1.0\\n"\n"PO-Revision-Date: 2026-01-01 00:00+0000\\n"\n'
        '"Last-Translator: A <a@example.org>\\n"\n"Language-Team: German <de@example.org>\\n"\n'
        f'"Language: de\\n"\n"MIME-Version: 1.0\\n"\n"Content-Type: text/plain; charset={charset}\\n"\n'
        '"Content-Transfer-Encoding: 8bit\\n"\n"Plural-Forms: nplurals=2; plural=(n != 1);\\n"\n\n'
    )


HEADER = header()
HEADER_LINES = HEADER.count("\n")
PLACEHOLDERS = '#, c-format\nmsgid "%d file"\nmsgstr "%d Datei"\n\n'
PLAIN = 'msgid "plain"\nmsgstr "schlicht"\n'

# name: (what follows the header, the line of the fault counted from the
# first line after the header, the cause); each opens with a placeholder
# entry and, but where the fault must end the file, ends with a plain one.
REFUSED = {
    "translator-comment-between-msgid-and-msgstr": (
        PLACEHOLDERS + 'msgid "a"\n# note\nmsgstr "A"\n\n' + PLAIN,
        5,
        "missing 'msgstr' section",
    ),
    "reference-between-msgid-and-msgstr": (
        PLACEHOLDERS + '#, c-format\nmsgid "a %s"\n#: src/a.c:1\nmsgstr "A %s"\n\n' + PLAIN,
        6,
        "missing 'msgstr' section",
    ),
    "flags-between-msgid-and-msgstr": (
        PLACEHOLDERS + 'msgid "a"\n#, fuzzy\nmsgstr "A"\n\n' + PLAIN,
        5,
        "missing 'msgstr' section",
    ),
    "previous-string-between-msgid-and-msgstr": (
        PLACEHOLDERS + 'msgid "a"\n#| msgid "b"\nmsgstr "A"\n\n' + PLAIN,
        5,
        "missing 'msgstr' section",
    ),
    "comment-inside-a-plural-entry": (
        PLACEHOLDERS + 'msgid "f"\nmsgid_plural "fs"\n#. note\nmsgstr[0] "F"\nmsgstr[1] "Fs"\n\n' + PLAIN,
        5,
        "missing 'msgstr[]' section",
    ),
    "comment-inside-an-obsolete-entry": (
        PLACEHOLDERS + PLAIN + '\n#~ msgid "old"\n#~ # note\n#~ msgstr "alt"\n',
        8,
        "missing 'msgstr' section",
    ),
    "previous-string-inside-an-obsolete-entry": (
        PLACEHOLDERS + PLAIN + '\n#~ msgid "old"\n#~| msgid "older"\n#~ msgstr "alt"\n',
        8,
        "missing 'msgstr' section",
    ),
    "extracted-comment-after-msgctxt": (
        PLACEHOLDERS + 'msgctxt "menu"\n#. note\nmsgid "Open %s"\nmsgstr "Offen %s"\n\n' + PLAIN,
        7,
        "syntax error: a comment between 'msgctxt' and 'msgid'; the entry begins on line "
        + str(HEADER_LINES + 5),
    ),
    "orphan-obsolete-msgid-ending-the-file": (PLACEHOLDERS + PLAIN + '\n#~ msgid "orphan"\n', 8, "missing 'msgstr' section"),
    "orphan-obsolete-msgid-inside-the-file": (
        PLACEHOLDERS + '#~ msgid "orphan"\n\n' + PLAIN,
        5,
        "missing 'msgstr' section",
    ),
}


def write(tmp_path: Path, text: str, name: str = "messages.po") -> Path:
    path = tmp_path / name
    path.write_bytes(text.encode("utf-8"))
    return path


def msgfmt(path: Path) -> list[str]:
    """msgfmt --check's fatal complaints, without the file's name."""
    run = subprocess.run(["msgfmt", "--check", "-o", "/dev/null", str(path)], capture_output=True, text=True)
    if run.returncode == 0:
        return []
    return [line.replace(str(path), "FILE") for line in run.stderr.splitlines() if not line.startswith("msgfmt:")]


def read_whole(path: Path) -> dict[str, object]:
    return dict(varno.parse.file(str(path)).data)


def read_streamed(path: Path) -> dict[str, object]:
    return dict(varno.stream.file(str(path)).items)


def read_async(path: Path) -> dict[str, object]:
    async def collect():
        return [pair async for pair in varno.parse.async_.file(str(path))]

    return dict(asyncio.run(collect()))


def regen_unchanged(path: Path) -> dict[str, object]:
    good = path.with_name("good.po")
    good.write_text(HEADER + PLAIN, encoding="utf-8")
    out = path.with_name("out.po")
    try:
        varno.parse.file(str(good)).regen.po(str(path), str(out))
    finally:
        assert not out.exists()
    return {}


DOORS = {"parse.file": read_whole, "stream.file": read_streamed, "async": read_async, "regen.po": regen_unchanged}


@pytest.mark.parametrize("door", sorted(DOORS))
@pytest.mark.parametrize("case", sorted(REFUSED))
def test_every_door_refuses_what_msgfmt_refuses_on_its_line(tmp_path, case, door):
    body, line, cause = REFUSED[case]
    path = write(tmp_path, HEADER + body)
    where = HEADER_LINES + line
    assert msgfmt(path)[0].startswith(f"FILE:{where}:")
    with pytest.raises(ValueError, match="^" + re.escape(f"{path}:{where}: {cause}") + "$"):
        DOORS[door](path)


@pytest.mark.parametrize("door", sorted(DOORS))
def test_a_byte_order_mark_is_refused_as_msgfmt_refuses_it(tmp_path, door):
    path = write(tmp_path, "\ufeff" + HEADER + PLACEHOLDERS + PLAIN)
    assert msgfmt(path)[0].startswith("FILE:1:")
    with pytest.raises(ValueError, match="^" + re.escape(f"{path}:1: syntax error: a byte-order mark opens the file") + "$"):
        DOORS[door](path)


ASCII_NAMES = ["ASCII", "ascii", "US-ASCII"]


@pytest.mark.parametrize("door", sorted(DOORS))
@pytest.mark.parametrize("charset", ASCII_NAMES)
def test_an_ascii_catalog_is_read_as_ascii(tmp_path, charset, door):
    body = PLACEHOLDERS + 'msgid "caf"\nmsgstr "Caf\u00e9"\n\n' + PLAIN
    path = write(tmp_path, header(charset) + body)
    where = HEADER_LINES + 6
    assert msgfmt(path)[0].startswith(f"FILE:{where}:")
    # The whole-file and streamed reads name the byte's place in the line,
    # regeneration its place in the file.
    with pytest.raises(ValueError, match="^" + re.escape(f"{path}:{where}: PO input is not valid ASCII: ")):
        DOORS[door](path)


# Catalogs msgfmt reads, each with a placeholder entry beside a plain one:
# name: (the entries after the header, the edit of one unit, keeping its tokens).
READ = {
    "brace-field-after-a-dollar-sign": (
        "#, python-brace-format\n"
        'msgid "${mlist.display_name} mailing list probe message"\n'
        'msgstr "${mlist.display_name} Sondennachricht der Liste"\n\n'
        '#, python-brace-format\nmsgid "Type ${ctype} for {subject}"\nmsgstr "Typ ${ctype} f\u00fcr {subject}"\n\n'
        + PLAIN
    ),
    "dollar-brace-template-without-a-flag": ('msgid "${name} joined"\nmsgstr "${name} ist da"\n\n' + PLAIN),
    "ascii-catalog": PLACEHOLDERS + '#, python-format\nmsgid "%(user)s left"\nmsgstr "%(user)s ist weg"\n\n' + PLAIN,
}
CHARSETS = {"ascii-catalog": "US-ASCII"}
# The spelling each placeholder is read with, by unit.
TOKENS = {
    "brace-field-after-a-dollar-sign": {
        "${mlist.display_name} mailing list probe message": ["{mlist.display_name}"],
        "Type ${ctype} for {subject}": ["{ctype}", "{subject}"],
        "plain": [],
    },
    "dollar-brace-template-without-a-flag": {"${name} joined": ["${name}"], "plain": []},
    "ascii-catalog": {"%d file": ["%d"], "%(user)s left": ["%(user)s"], "plain": []},
}


def spellings(unit) -> list[str]:
    if unit.tags is None:
        return []
    return [tag.original_text for tag in unit.tags.source_tag_map.values()]


def upper(text: str) -> str:
    return "".join(
        piece if re.fullmatch(r"\{VARNO_P\d+\}", piece) else piece.upper() for piece in re.split(r"(\{VARNO_P\d+\})", text)
    )


@pytest.mark.parametrize("door", ["parse.file", "stream.file", "async"])
@pytest.mark.parametrize("case", sorted(READ))
def test_every_door_reads_each_placeholder_as_the_entry_flag_says(tmp_path, case, door):
    path = write(tmp_path, header(CHARSETS.get(case, "UTF-8")) + READ[case])
    assert msgfmt(path) == []
    units = DOORS[door](path)
    assert {unit_id: spellings(unit) for unit_id, unit in units.items()} == TOKENS[case]


@pytest.mark.parametrize("road", ["parse.file", "stream.file", "async"])
@pytest.mark.parametrize("case", sorted(READ))
def test_regeneration_writes_back_unedited_and_edited_as_msgfmt_reads(tmp_path, case, road):
    original = write(tmp_path, header(CHARSETS.get(case, "UTF-8")) + READ[case])
    unchanged = tmp_path / "unchanged.po"
    regen(road, original, unchanged, upper_case=False)
    assert unchanged.read_bytes() == original.read_bytes()
    edited = tmp_path / "edited.po"
    regen(road, original, edited, upper_case=True)
    assert msgfmt(edited) == []
    expected = {unit_id: upper(unit.target) for unit_id, unit in read_whole(original).items()}
    assert {unit_id: unit.target for unit_id, unit in read_whole(edited).items()} == expected
    # Only the translation lines changed.
    def kept(path: Path) -> list[str]:
        return [line for line in path.read_text(encoding="utf-8").splitlines() if not line.startswith(("msgstr", '"'))]

    assert kept(edited) == kept(original)


def regen(road: str, original: Path, output: Path, *, upper_case: bool) -> None:
    def edit(pairs):
        for unit_id, unit in pairs:
            if upper_case:
                unit.target = upper(unit.target)
            yield unit_id, unit

    if road == "stream.file":
        document = varno.stream.file(str(original))
        document.items = edit(document.items)
        document.regen.po(str(original), str(output))
        return
    document = varno.parse.file(str(original))
    for _ in edit(document.data.items()):
        pass
    if road == "async":
        asyncio.run(varno.parse.write.regen.po_async(document, str(original), str(output)))
    else:
        document.regen.po(str(original), str(output))


@pytest.mark.parametrize("road", ["parse.file", "stream.file", "async"])
@pytest.mark.parametrize("charset", ASCII_NAMES)
def test_an_ascii_catalog_refuses_a_translation_it_cannot_hold_naming_the_unit(tmp_path, charset, road):
    original = write(tmp_path, header(charset) + READ["ascii-catalog"])
    output = tmp_path / "out.po"

    def edit(pairs):
        for unit_id, unit in pairs:
            if unit_id == "%(user)s left":
                unit.target = "{VARNO_P1} ist fort \u2013 gegangen"
            yield unit_id, unit

    with pytest.raises(ValueError, match=re.escape("PO translation of '%(user)s left' cannot be written in the file's charset ascii")):
        if road == "stream.file":
            document = varno.stream.file(str(original))
            document.items = edit(document.items)
            document.regen.po(str(original), str(output))
        else:
            document = varno.parse.file(str(original))
            for _ in edit(document.data.items()):
                pass
            if road == "async":
                asyncio.run(varno.parse.write.regen.po_async(document, str(original), str(output)))
            else:
                document.regen.po(str(original), str(output))
    assert not output.exists()


DROPS = {
    # name: (entry, its translation with one placeholder left out, as tokens)
    "named-twice": ('#, python-format\nmsgid "%(user)s asks %(user)s"\nmsgstr "%(user)s fragt %(user)s"\n', "{VARNO_P1} fragt"),
    "positional": ('#, c-format\nmsgid "%s asks %s"\nmsgstr "%s fragt %s"\n', "{VARNO_P1} fragt"),
}


@pytest.mark.parametrize("case", sorted(DROPS))
def test_a_dropped_placeholder_is_warned_whether_named_or_positional(tmp_path, case, caplog):
    entry, dropped = DROPS[case]
    original = write(tmp_path, HEADER + entry + "\n" + PLAIN)
    document = varno.parse.file(str(original))
    unit_id = next(iter(document.data))
    document.data[unit_id].target = dropped
    document.data["plain"].target = "SCHLICHT"
    with caplog.at_level(logging.WARNING, logger="varno"):
        document.regen.po(str(original), str(tmp_path / "out.po"))
    warned = [record.getMessage() for record in caplog.records if "leaves out a code or placeholder" in record.getMessage()]
    assert warned and all(repr(unit_id) in message for message in warned)
    # Keeping both is no loss.
    caplog.clear()
    document = varno.parse.file(str(original))
    document.data[unit_id].target = upper(document.data[unit_id].target)
    with caplog.at_level(logging.WARNING, logger="varno"):
        document.regen.po(str(original), str(tmp_path / "kept.po"))
    assert not [record for record in caplog.records if "leaves out" in record.getMessage()]
    assert msgfmt(tmp_path / "kept.po") == []
