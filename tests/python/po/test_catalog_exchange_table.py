"""A catalog written as PO, XLIFF or TMX, or regenerated, and read back as
PO keeps every entry: its context (an empty one apart from none), msgid,
every plural form, flags and every kind of comment, whichever door read and
wrote it. The one thing a PO writer may leave out, a plural form past the
catalog's count, it names; the exchange files keep it. Each case stands
beside its plain twin and a unit with placeholders; msgfmt judges every
catalog written (failing only where the input failed), the format checks
every exchange file.

Edits that drop or reorder the placeholders of a positional format are
warned on both PO writers, naming the unit; an edit that keeps their order
is not.
"""

from __future__ import annotations

import asyncio
import logging
import subprocess
from pathlib import Path

import polib
import pytest

import varno
import varno.export.async_
import varno.parse.async_
import varno.parse.write.regen

from ..interchange.format_checks import problems

HEADER = '''msgid ""
msgstr ""
"Content-Type: text/plain; charset=UTF-8\\n"
"Content-Transfer-Encoding: 8bit\\n"
"Language: de\\n"
"Plural-Forms: nplurals=2; plural=(n != 1);\\n"

'''

# Beside each case, the unit with placeholders, flags, a reference and a
# previous msgid.
CODED = '''#. {name} coded
#: src/app.c:12
#, fuzzy, c-format
#| msgid "Open <b>%s</b> now"
msgid "Open <b>%s</b>"
msgstr "<b>%s</b> öffnen"
'''

CASES = {
    "form past nplurals": '''#, c-format
msgid "%d file"
msgid_plural "%d files"
msgstr[0] "%d Datei"
msgstr[1] "%d Dateien"
msgstr[2] "%d DRITTE"

#, c-format
msgid "%d page"
msgid_plural "%d pages"
msgstr[0] "%d Seite"
msgstr[1] "%d Seiten"
''',
    "empty context": '''msgctxt ""
msgid "Open"
msgstr "Öffnen (leer)"

msgid "Open"
msgstr "Öffnen"
''',
    "context with an empty msgid": '''msgctxt "menu"
msgid ""
msgstr "Leer"

msgctxt "menu"
msgid "File"
msgstr "Datei"
''',
    "comments with spaces": '''#  two spaces
#.  extracted with two
msgid "Save"
msgstr "Sichern"

# one space
#. extracted with one
msgid "Load"
msgstr "Laden"
''',
}

WRITERS = ["export.po", "export.xliff", "export.tmx", "regen.po"]
DOORS = ["parse", "stream", "async"]
SUFFIX = {"po": ".po", "xliff": ".xlf", "tmx": ".tmx"}
# Forms at or past this index a PO writer leaves out.
NPLURALS = 2


def _catalog(tmp_path: Path, name: str) -> Path:
    path = tmp_path / "catalog.po"
    path.write_text(HEADER + CASES[name] + "\n" + CODED.format(name=name), encoding="utf-8")
    return path


def _read(door: str, path: Path, edits: dict[str, str]):
    """The catalog read by a door, with the edited targets set: a whole
    document, a stream (edited as its units pass), or the units of the
    asynchronous stream under the catalog's header."""
    if door == "stream":
        document = varno.stream.file(str(path))
        read = document.items

        def edited():
            for unit_id, unit in read:
                if unit_id in edits:
                    unit.target = edits[unit_id]
                yield unit_id, unit

        document.items = edited()
        return document
    document = varno.parse.file(str(path))
    if door == "async":
        async def collect():
            return [pair async for pair in varno.parse.async_.file(str(path))]

        document.data = dict(asyncio.run(collect()))
    for unit_id, target in edits.items():
        document.data[unit_id].target = target
    return document


def _write(door: str, writer: str, original: Path, output: Path, edits: dict[str, str] | None = None) -> None:
    road, name = writer.split(".")
    document = _read(door, original, edits or {})
    if door == "async":
        if road == "regen":
            call = getattr(varno.parse.write.regen, name + "_async")(document, str(original), str(output))
        else:
            call = getattr(varno.export.async_, name)(document, str(output))
        asyncio.run(call)
    elif road == "regen":
        getattr(document.regen, name)(str(original), str(output))
    else:
        getattr(document.export, name)(str(output))


def _entries(path: Path) -> dict[tuple[str | None, str], tuple[object, ...]]:
    """Every entry by context and msgid, with all it holds."""
    entries: dict[tuple[str | None, str], tuple[object, ...]] = {}
    for entry in polib.pofile(str(path), wrapwidth=0):
        key = (entry.msgctxt, entry.msgid)
        assert key not in entries, key
        entries[key] = (
            entry.msgid_plural, entry.msgstr, dict(entry.msgstr_plural), sorted(entry.flags), entry.tcomment,
            entry.comment, sorted(entry.occurrences), entry.previous_msgid, entry.previous_msgctxt,
        )
    return entries


def _within_count(entries: dict) -> dict:
    """The entries as a PO writer writes them: forms past the count left out."""
    kept = {}
    for key, (plural, msgstr, forms, *rest) in entries.items():
        kept[key] = (plural, msgstr, {index: text for index, text in forms.items() if index < NPLURALS}, *rest)
    return kept


def _msgfmt_passes(path: Path) -> bool:
    return subprocess.run(["msgfmt", "--check", "-o", "/dev/null", str(path)], capture_output=True).returncode == 0


def _warnings(caplog) -> list[str]:
    return [record.getMessage() for record in caplog.records if record.levelno >= logging.WARNING]


@pytest.mark.parametrize("door", DOORS)
@pytest.mark.parametrize("writer", WRITERS)
@pytest.mark.parametrize("name", list(CASES))
def test_a_catalog_comes_back_entry_by_entry(tmp_path, caplog, name, writer, door):
    original = _catalog(tmp_path, name)
    written_format = writer.split(".")[1]
    output = tmp_path / ("written" + SUFFIX[written_format])
    caplog.set_level(logging.WARNING)
    _write(door, writer, original, output)
    expected = _entries(original)
    if writer == "regen.po":
        # Nothing edited: the file as it was.
        assert output.read_bytes() == original.read_bytes()
        return
    backs = [output]
    if written_format != "po":
        assert problems(output) == []
        # The exchange file keeps a form past the count.
        assert ("DRITTE" in output.read_text(encoding="utf-8")) == (name == "form past nplurals")
        backs = [tmp_path / f"back-{road}.po" for road in ("parse", "stream")]
        for road, back in zip(("parse", "stream"), backs):
            getattr(varno, road).file(str(output)).export.po(str(back))
    for back in backs:
        # The input fails msgfmt only for its form past the count, which a PO
        # writer leaves out: what comes back passes.
        assert _msgfmt_passes(back)
        assert _entries(back) == _within_count(expected), back.name
    dropped = [message for message in _warnings(caplog) if "has index 2, but the catalog has 2 plural forms" in message]
    # Named once by each PO writer that left it out.
    assert len(dropped) == (len(backs) if name == "form past nplurals" else 0), dropped
    assert all("[2]" in message for message in dropped)


# (msgid, edited target, warned, refused by msgfmt): the placeholders of a
# positional format dropped or reordered, beside edits that keep what the
# format means. msgfmt lets a brace format take fewer arguments, but the one
# left takes the first argument where the second belongs.
EDITS = [
    ("%s of %s", " von {VARNO_P2}", True, True),
    ("%s of %s", "{VARNO_P1} von", True, True),
    ("%s of %d", "{VARNO_P2} von {VARNO_P1}", True, True),
    ("%s of %s", "{VARNO_P2} von {VARNO_P1}", False, False),
    ("%s of %d", "{VARNO_P1} von {VARNO_P2}", False, False),
    ("%1$s of %2$s", "{VARNO_P2} von {VARNO_P1}", False, False),
    ("{} of {}", "von {VARNO_P2}", True, False),
    ("Plain", "SCHLICHT", False, False),
]

EDITED = HEADER + '''#, c-format
msgid "%s of %s"
msgstr "%s von %s"

#, c-format
msgid "%s of %d"
msgstr "%s von %d"

#, c-format
msgid "%1$s of %2$s"
msgstr "%1$s von %2$s"

#, python-brace-format
msgid "{} of {}"
msgstr "{} von {}"

msgid "Plain"
msgstr "Schlicht"
'''


@pytest.mark.parametrize("door", DOORS)
@pytest.mark.parametrize("writer", ["export.po", "regen.po"])
@pytest.mark.parametrize(("unit_id", "target", "warned", "refused"), EDITS, ids=[f"{m}->{t}" for m, t, *_ in EDITS])
def test_an_edit_that_changes_a_positional_format_is_warned(
    tmp_path, caplog, unit_id, target, warned, refused, writer, door
):
    original = tmp_path / "catalog.po"
    original.write_text(EDITED, encoding="utf-8")
    output = tmp_path / "written.po"
    caplog.set_level(logging.WARNING)
    _write(door, writer, original, output, {unit_id: target})
    named = [message for message in _warnings(caplog) if message.startswith(f"unit {unit_id!r}: ")]
    assert bool(named) == warned, _warnings(caplog)
    if writer == "regen.po" and refused:
        # Regeneration marks such an entry fuzzy, which msgfmt leaves out, and says so.
        assert any("marked fuzzy" in message for message in named)
        refused = False
    assert _msgfmt_passes(output) != refused
