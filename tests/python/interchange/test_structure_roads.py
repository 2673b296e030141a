"""Structures a unit holds come back as they were read, on every writer and
every door: codes paired across the segments of an XLIFF 2 unit, segment
markers and other annotations a translation keeps one end of, beside a
plain unit. Each output holds to its format's rules and reads back with its
codes; a regeneration of an unedited document is the input byte for byte."""

from __future__ import annotations

import asyncio
import logging
import re
from dataclasses import dataclass, field
from pathlib import Path

import pytest

import varno
from varno.data.structure import BaseStructure, Data

from .format_checks import problems

TOKEN = re.compile(r"\{VARNO_P\d+\}")

XLIFF2_ACROSS_SEGMENTS = """<?xml version="1.0" encoding="UTF-8"?>
<xliff version="2.0" xmlns="urn:oasis:names:tc:xliff:document:2.0" xmlns:fs="urn:oasis:names:tc:xliff:fs:2.0" xmlns:slr="urn:oasis:names:tc:xliff:sizerestriction:2.0" srcLang="en" trgLang="fr">
 <file id="f1">
  <unit id="u1"><segment id="s1"><source><sc id="2" fs:fs="b"/>part 1;</source><target><sc id="2" fs:fs="b"/>partie 1;</target></segment><segment id="s2"><source>and part 2.<ec startRef="2" fs:fs="b" slr:storageRestriction="9"/></source><target>et <!-- kept --><![CDATA[partie]]> 2.<ec startRef="2" fs:fs="b" slr:storageRestriction="9"/></target></segment></unit>
  <unit id="u2"><segment id="s1"><source>A <pc id="1">bold</pc> word <sc id="5" isolated="yes" fs:fs="i"/>x</source><target>Un mot <pc id="1">gras</pc> <sc id="5" isolated="yes" fs:fs="i"/>x</target></segment></unit>
  <unit id="u3"><segment id="s1"><source>Plain</source><target>Simple</target></segment></unit>
 </file>
</xliff>
"""

XLIFF12_MARKERS = """<?xml version="1.0" encoding="UTF-8"?>
<xliff version="1.2" xmlns="urn:oasis:names:tc:xliff:document:1.2"><file original="a" source-language="en" target-language="fr" datatype="plaintext"><body>
<trans-unit id="1"><source>Snug</source><seg-source><mrk mid="0" mtype="seg">Snug</mrk></seg-source><target><mrk mid="0" mtype="seg">Snug</mrk></target></trans-unit>
<trans-unit id="2"><source>A term</source><target>Un <mrk mtype="term">terme</mrk> ici</target></trans-unit>
<trans-unit id="3"><source>Go <g id="1">now</g></source><target>Va <g id="1">vite</g> <x id="2"/></target></trans-unit>
<trans-unit id="4"><source>Plain</source><target>Simple</target></trans-unit>
</body></file></xliff>
"""

# An undeclared prefix on an element around the units (seen in files of a CAT tool).
XLIFF12_UNDECLARED_PREFIX = XLIFF12_MARKERS.replace(
    '<file original="a"', '<file cat:id-order="7" original="a"'
)

XLIFF2_ANNOTATION_MARKERS = """<?xml version="1.0" encoding="UTF-8"?>
<xliff version="2.0" xmlns="urn:oasis:names:tc:xliff:document:2.0" srcLang="en" trgLang="fr">
 <file id="f1">
  <unit id="u1"><segment id="s1"><source>A <sm id="m1" type="term"/>term<em startRef="m1"/> here</source><target>Un <sm id="m1" type="term"/>terme<em startRef="m1"/> ici</target></segment></unit>
  <unit id="u2"><segment id="s1"><source>Go <pc id="1">now</pc> <ph id="2"/></source><target>Va <pc id="1">vite</pc> <ph id="2"/></target></segment></unit>
  <unit id="u3"><segment id="s1"><source>Plain</source><target>Simple</target></segment></unit>
 </file>
</xliff>
"""

TMX_HI = """<?xml version="1.0" encoding="UTF-8"?>
<tmx version="1.4"><header creationtool="t" creationtoolversion="1" segtype="sentence" o-tmf="x" adminlang="en" srclang="en" datatype="plaintext"/><body>
<tu tuid="1"><tuv xml:lang="en"><seg>A <hi type="term">term</hi> here</seg></tuv><tuv xml:lang="fr"><seg>Un <hi type="term">terme</hi> ici</seg></tuv></tu>
<tu tuid="2"><tuv xml:lang="en"><seg>Go <bpt i="1">&lt;b&gt;</bpt>now<ept i="1">&lt;/b&gt;</ept></seg></tuv><tuv xml:lang="fr"><seg>Va <bpt i="1">&lt;b&gt;</bpt>vite<ept i="1">&lt;/b&gt;</ept></seg></tuv></tu>
<tu tuid="3"><tuv xml:lang="en"><seg>Plain</seg></tuv><tuv xml:lang="fr"><seg>Simple</seg></tuv></tu>
</body></tmx>
"""


@dataclass
class Case:
    text: str
    suffix: str
    # Translations set after reading, by unit, as a function of the one read.
    edits: dict[str, object]
    # Codes each edited unit's target reads back with, by writer kind ("xliff", "tmx").
    codes: dict[str, dict[str, int]]
    # Units the writers warn about, and what the warning says.
    warned: dict[str, str] = field(default_factory=dict)


def _drop_last_token(text: str) -> str:
    """The translation without its last code, and a word longer."""
    before, _last, after = text.rpartition(TOKEN.findall(text)[-1])
    return before + after + " douillet"


CASES = {
    "xliff2-pair-across-segments": Case(
        XLIFF2_ACROSS_SEGMENTS, ".xlf",
        {"u1:s1": str.upper, "u1:s2": str.upper, "u3:s1": str.upper},
        {"xliff": {"u1:s1": 1, "u1:s2": 1, "u3:s1": 0}, "tmx": {"u1:s1": 1, "u1:s2": 1, "u3:s1": 0}},
    ),
    "xliff12-half-segment-marker": Case(
        XLIFF12_MARKERS, ".xlf",
        {"1": _drop_last_token, "4": str.upper},
        {"xliff": {"1": 2, "4": 0}, "tmx": {"1": 0, "4": 0}},
        {"1": "keeps one end of an annotation"},
    ),
    "xliff12-half-term": Case(
        XLIFF12_MARKERS, ".xlf",
        {"2": _drop_last_token, "3": str.upper, "4": str.upper},
        {"xliff": {"2": 2, "3": 3, "4": 0}, "tmx": {"2": 2, "3": 3, "4": 0}},
        {"2": "keeps one end of an annotation"},
    ),
    "xliff12-undeclared-prefix": Case(
        XLIFF12_UNDECLARED_PREFIX, ".xlf",
        {"1": _drop_last_token, "3": str.upper},
        {"xliff": {"1": 2, "3": 3}, "tmx": {"1": 0, "3": 3}},
        {"1": "keeps one end of an annotation"},
    ),
    "xliff2-half-annotation-marker": Case(
        XLIFF2_ANNOTATION_MARKERS, ".xlf",
        {"u1:s1": _drop_last_token, "u2:s1": str.upper, "u3:s1": str.upper},
        {"xliff": {"u1:s1": 2, "u2:s1": 3, "u3:s1": 0}, "tmx": {"u1:s1": 2, "u2:s1": 3, "u3:s1": 0}},
        {"u1:s1": "keeps one end of an annotation"},
    ),
    "tmx-half-hi": Case(
        TMX_HI, ".tmx",
        {"1": _drop_last_token, "2": str.upper, "3": str.upper},
        {"xliff": {"1": 2, "2": 2, "3": 0}, "tmx": {"1": 2, "2": 2, "3": 0}},
        {"1": "keeps one end of an annotation"},
    ),
}
WRITERS = ("export.xliff", "export.tmx", "regen.xliff", "regen.tmx")
DOORS = ("parse", "stream", "async")


def _edit(unit: Data, how) -> None:
    if unit.target is not None:
        unit.target = _upper(unit.target) if how is str.upper else how(unit.target)
        return
    for entry in unit.targets.values():
        entry.text = _upper(entry.text) if how is str.upper else how(entry.text)


def _upper(text: str) -> str:
    return "".join(piece if TOKEN.fullmatch(piece) else piece.upper() for piece in re.split(r"(\{VARNO_P\d+\})", text))


def _read(door: str, path: Path, edits: dict[str, object]):
    if door == "parse":
        document = varno.parse.file(str(path))
        for unit_id, how in edits.items():
            _edit(document.data[unit_id], how)
        return document
    if door == "stream":
        document = varno.stream.file(str(path))
        read = document.items

        def edited():
            for unit_id, unit in read:
                if unit_id in edits:
                    _edit(unit, edits[unit_id])
                yield unit_id, unit

        document.items = edited() if edits else read
        return document

    async def collect():
        return [pair async for pair in varno.parse.async_.file(str(path))]

    pairs = dict(asyncio.run(collect()))
    for unit_id, how in edits.items():
        _edit(pairs[unit_id], how)
    return BaseStructure(data=pairs, source_locale="en", target_locale="fr")


def _target_codes(unit: Data) -> int:
    texts = [unit.target] + [entry.text for entry in unit.targets.values()]
    return sum(len(TOKEN.findall(text or "")) for text in texts)


def _write(document, writer: str, original: Path, output: Path) -> None:
    kind, fmt = writer.split(".")
    if kind == "regen":
        getattr(document.regen, fmt)(str(original), str(output))
    else:
        getattr(document.export, fmt)(str(output))


PARAMS = [
    (name, writer, door)
    for name, case in CASES.items()
    for writer in WRITERS
    if not (writer == "regen.xliff" and case.suffix == ".tmx") and not (writer == "regen.tmx" and case.suffix != ".tmx")
    for door in DOORS
]


@pytest.mark.parametrize("name, writer, door", PARAMS)
def test_structures_come_back_on_every_writer_and_door(name, writer, door, tmp_path, caplog):
    case = CASES[name]
    original = tmp_path / ("original" + case.suffix)
    original.write_text(case.text, encoding="utf-8")
    suffix = ".tmx" if writer.endswith("tmx") else ".xlf"
    read_before = varno.parse.file(str(original))
    order = list(read_before.data)
    # A regeneration copies what stands around the units; it is judged where the input holds to the rules.
    judged = not writer.startswith("regen.") or not problems(original)

    unedited = tmp_path / ("unedited" + suffix)
    _write(_read(door, original, {}), writer, original, unedited)
    if writer.startswith("regen."):
        assert unedited.read_bytes() == original.read_bytes()
    assert not judged or problems(unedited) == []
    assert len(varno.parse.file(str(unedited)).data) == len(read_before.data)

    caplog.clear()
    caplog.set_level(logging.WARNING)
    edited = tmp_path / ("edited" + suffix)
    _write(_read(door, original, case.edits), writer, original, edited)
    assert not judged or problems(edited) == []
    read_back = varno.parse.file(str(edited))
    assert len(read_back.data) == len(order)
    # Units come back in their order (an export may spell their ids anew).
    back = dict(zip(order, read_back.data.values()))
    expected = case.codes[writer.split(".")[1]]
    assert {unit_id: _target_codes(back[unit_id]) for unit_id in expected} == expected
    # Every edit reaches the file, beside the unit whose annotation was closed.
    for unit_id, how in case.edits.items():
        if how is str.upper:
            written = back[unit_id]
            text = written.target if written.target is not None else next(iter(written.targets.values())).text
            assert text == _upper(text) and any(character.isalpha() for character in TOKEN.sub("", text))
    messages = [record.getMessage() for record in caplog.records if record.levelno >= logging.WARNING]
    for unit_id, said in case.warned.items():
        assert any(message.startswith(f"unit {unit_id!r}: ") and said in message for message in messages), messages


@pytest.mark.parametrize("door", DOORS)
def test_codes_across_segments_are_written_as_read_when_edited(door, tmp_path):
    original = tmp_path / "original.xlf"
    original.write_text(XLIFF2_ACROSS_SEGMENTS, encoding="utf-8")
    output = tmp_path / "edited.xlf"
    _write(_read(door, original, CASES["xliff2-pair-across-segments"].edits), "regen.xliff", original, output)
    written = output.read_text(encoding="utf-8")
    assert '<target><sc id="2" fs:fs="b"/>PARTIE 1;</target>' in written
    # The comment stood inside the text the edit changed: it ends that text.
    assert 'ET PARTIE 2.<!-- kept --><ec startRef="2" fs:fs="b" slr:storageRestriction="9"/></target>' in written
    assert '<sc id="5" isolated="yes" fs:fs="i"/>x</target>' in written


def test_a_segment_marker_is_no_code_of_a_tmx_segment(tmp_path):
    original = tmp_path / "original.xlf"
    original.write_text(XLIFF12_MARKERS, encoding="utf-8")
    output = tmp_path / "out.tmx"
    varno.parse.file(str(original)).export.tmx(str(output))
    assert '<seg>Snug</seg>\n' in output.read_text(encoding="utf-8").replace("        <seg>", "<seg>")


def test_a_code_left_alone_keeps_its_module_attributes(tmp_path):
    original = tmp_path / "original.xlf"
    original.write_text(
        XLIFF2_ACROSS_SEGMENTS.replace('<pc id="1">gras</pc>', '<pc id="1" fs:fs="b" type="fmt">gras</pc>'),
        encoding="utf-8",
    )
    document = varno.parse.file(str(original))
    unit = document.data["u2:s1"]
    closing = [tie.attributes["varno.placeholder.token"] for tie in unit.tags.target_tag_map.values()
               if tie.original_name == "pc" and str(tie.type).endswith(".close")]
    unit.target = unit.target.replace(closing[0], "")
    output = tmp_path / "out.xlf"
    document.regen.xliff(str(original), str(output))
    assert '<sc id="1" fs:fs="b" type="fmt" isolated="yes"/>gras' in output.read_text(encoding="utf-8")
    assert problems(output) == []


def _drop_first_token(text: str) -> str:
    return TOKEN.sub("", text, count=1) + " encore"


# One end of the pair across the segments of `u1` left out, beside a unit
# with a pair and an isolated code and a plain one; what the other end becomes.
HALF_ACROSS_SEGMENTS = {
    "end left out": (
        {"u1:s2": _drop_last_token, "u2:s1": str.upper, "u3:s1": str.upper},
        "u1:s1",
        '<target><sc id="2" fs:fs="b" isolated="yes"/>partie 1;</target>',
    ),
    "start left out": (
        {"u1:s1": _drop_first_token, "u2:s1": str.upper, "u3:s1": str.upper},
        "u1:s2",
        ' 2.<ec id="2" fs:fs="b" slr:storageRestriction="9" isolated="yes"/></target>',
    ),
}


@pytest.mark.parametrize("door", DOORS)
@pytest.mark.parametrize("case", sorted(HALF_ACROSS_SEGMENTS))
def test_one_end_of_a_pair_across_segments_left_out_isolates_the_other(case, door, tmp_path, caplog):
    edits, warned, expected = HALF_ACROSS_SEGMENTS[case]
    original = tmp_path / "original.xlf"
    original.write_text(XLIFF2_ACROSS_SEGMENTS, encoding="utf-8")
    output = tmp_path / "edited.xlf"
    caplog.set_level(logging.WARNING)
    _write(_read(door, original, edits), "regen.xliff", original, output)
    assert problems(output) == []
    written = output.read_text(encoding="utf-8")
    assert expected in written
    assert '<target>UN MOT <pc id="1">GRAS</pc> <sc id="5" isolated="yes" fs:fs="i"/>X</target>' in written
    assert "<target>SIMPLE</target>" in written
    messages = [record.getMessage() for record in caplog.records]
    assert any(message.startswith(f"unit {warned!r}: ") and "written isolated" in message for message in messages)
    back = varno.parse.file(str(output))
    assert _target_codes(back.data[warned]) == 1
