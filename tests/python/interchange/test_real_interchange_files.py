"""Every XLIFF, SDLXLIFF and TMX file other tools wrote, kept beside the
repository: each is read (or refused with its cause), regenerates unedited
byte for byte, regenerates with every translation upper-cased, and exports
to XLIFF and TMX; what is written holds to its format's rules wherever the
input did, and reads back with the same units and codes."""

from __future__ import annotations

import logging
import re
from pathlib import Path

import pytest

import varno
from shared_data import files_under, new_makers, params_or_skip, real_files

from .format_checks import problems

# The files of tools met before and of makers new to the suite, side by side.
FOLDERS = (real_files("interchange"), new_makers("interchange"))
FILES = files_under(FOLDERS)
TOKEN = re.compile(r"(\{VARNO_P\d+\})")

# Files no reader can take: refused with the cause, at its place in the file.
REFUSED = {
    "okapi__filters__xliff__src__test__resources__invalid_xml_entity.xlf": r"^invalid XML: .* at line 8, column 29 in .*invalid_xml_entity\.xlf$",
    "Xliff.OM.Tests__TestData.Xliff.OM.Tests__InvalidFile.xlf": r"^Could not detect input format for file: .*InvalidFile\.xlf$",
}
# Files whose units name no target language: an export to TMX, which needs
# one for every translation, refuses them naming the unit.
NO_TARGET_LANGUAGE = {
    "tests__files__no-trgLang.xliff": "I11:359;122:3567",
    "okapi__filters__xliff__src__test__resources__Xslt-Test01.xlf": "title-3",
    "Xliff.OM.Tests__TestData.Xliff.OM.Tests__TargetWithEmptyValues.xlf": "0",
    "tests__cli__data__test_pocount_xliff_states_no__states.xlf": "1",
}

# An XLIFF 2 file without trgLang gains it with its first new translation:
# a regeneration that names no target locale refuses it naming the unit.
NO_TRGLANG = {
    "tests__files__no-trgLang.xliff": "I11:359;122:3567",
    "src__test__resources__data__filters__xliff__filters4-xliff2__ex.9.5.xlf": "title-5:seg-title5",
}

# Memories whose units lack some of the file's languages: the XLIFF export
# writes such a unit, untranslated, into the file of every language, and a
# reading joins only the copies that bring a translation; the others come
# back as units of their own, under ids scoped by their file.
SPLIT_UNTRANSLATED = {"src__test__resources__data__tmx__test-multiple-tuv.tmx"}


def _upper(text: str) -> str:
    """The text upper-cased between its code tokens, the tokens kept."""
    return "".join(piece if TOKEN.fullmatch(piece) else piece.upper() for piece in TOKEN.split(text))


def _codes(text: str | None) -> int:
    return len(TOKEN.findall(text or ""))


def _markers(text: str | None, tag_map) -> int:
    """The segment markers (`mrk mtype="seg"`) among the codes of a text: a
    TMX segment writes none."""
    tokens = TOKEN.findall(text or "")
    return sum(
        1
        for tie in tag_map.values()
        if (tie.original_name or "").rsplit(":", 1)[-1] == "mrk" and tie.attributes.get("mtype") == "seg"
        and tie.attributes.get("varno.placeholder.token") in tokens
    )


def _units(document, *, tmx: bool = False) -> dict[str, tuple[int, int]]:
    """Each unit's codes in its source and in its translations (the single
    target and those by locale: an export may move one into the other);
    with `tmx`, the segment markers left out."""
    found = {}
    for unit_id, unit in document.data.items():
        source = _codes(unit.source)
        target = _codes(unit.target) + sum(_codes(entry.text) for entry in unit.targets.values())
        if tmx and unit.tags is not None:
            source -= _markers(unit.source, unit.tags.source_tag_map)
            target -= _markers(unit.target, unit.tags.target_tag_map)
        if tmx:
            for entry in unit.targets.values():
                target -= _markers(entry.text, entry.tags.tag_map) if entry.tags is not None else 0
        found[unit_id] = (source, target)
    return found


def _scoped_copy(unit_id: str, units) -> bool:
    """Whether the unit id is a later file's copy ("1:a") of a unit read
    under its own id."""
    scope, colon, own = unit_id.partition(":")
    return bool(colon) and scope.isdigit() and own in units


def _upper_targets(document) -> None:
    for unit in document.data.values():
        if unit.target is not None:
            unit.target = _upper(unit.target)
        for entry in unit.targets.values():
            if entry.text is not None:
                entry.text = _upper(entry.text)


@pytest.fixture(autouse=True)
def _quiet(caplog):
    # Edits that drop nothing still make some readers' units warn; the
    # warnings are judged by the tests of each rule, not here.
    caplog.set_level(logging.ERROR)


@pytest.mark.parametrize("path", params_or_skip(FILES, FOLDERS))
def test_a_real_file_reads_regenerates_and_exports(path, tmp_path):
    kind = "tmx" if path.suffix == ".tmx" else "xliff"
    if path.name in REFUSED:
        with pytest.raises(ValueError, match=REFUSED[path.name]):
            varno.parse.file(str(path))
        return
    valid = not problems(path)
    original = path.read_bytes()

    unedited = tmp_path / ("unedited" + path.suffix)
    getattr(varno.parse.file(str(path)).regen, kind)(str(path), str(unedited))
    assert unedited.read_bytes() == original

    document = varno.parse.file(str(path))
    _upper_targets(document)
    expected = _units(document)
    edited = tmp_path / ("edited" + path.suffix)
    if path.name in NO_TRGLANG:
        with pytest.raises(ValueError, match=re.escape(repr(NO_TRGLANG[path.name])) + " has no target language"):
            getattr(document.regen, kind)(str(path), str(edited))
        return
    getattr(document.regen, kind)(str(path), str(edited))
    assert _units(varno.parse.file(str(edited))) == expected
    if valid:
        assert problems(edited) == []

    for writer in ("xliff", "tmx"):
        output = tmp_path / ("export." + writer)
        if writer == "tmx" and path.name in NO_TARGET_LANGUAGE:
            with pytest.raises(ValueError, match=re.escape(repr(NO_TARGET_LANGUAGE[path.name])) + " has no language"):
                document.export.tmx(str(output))
            continue
        getattr(document.export, writer)(str(output))
        assert problems(output) == []
        back = _units(varno.parse.file(str(output)))
        if writer == "xliff" and path.name in SPLIT_UNTRANSLATED:
            back = {unit_id: codes for unit_id, codes in back.items() if not _scoped_copy(unit_id, back)}
        assert sorted(back.values()) == sorted(_units(document, tmx=writer == "tmx").values()), writer
