"""A regeneration whose original is the file the document was read from,
unchanged, looks only at the units touched since the read and copies every
other record as it stands. Whatever the edit (a setter, a container changed
in place, a unit built, replaced, moved or removed), the bytes, warnings and
refusals are those of the regeneration that looks at every unit; a file
changed after the read, or another file, takes that road itself."""

from __future__ import annotations

import logging
import os
from pathlib import Path

import pytest

import varno
from varno.data.read_edits import edited_units, file_identity
from varno.data.structure import Data, TargetData
from varno.data.targets import get_target
from varno.exporters.regen import native_splice, read_selection

from .byte_diff import assert_only_replaced
from .test_native_splice_roads import _collected
from shared_data import files_under, new_makers, params_or_skip, real_files

NS12 = "urn:oasis:names:tc:xliff:document:1.2"
NS20 = "urn:oasis:names:tc:xliff:document:2.0"

# Each file holds a unit with inline codes beside plain ones.
XLIFF12 = (
    f'<?xml version="1.0" encoding="UTF-8"?>\n<xliff version="1.2" xmlns="{NS12}">\n'
    '  <file source-language="en" target-language="de" datatype="plaintext" original="x">\n    <body>\n'
    '      <trans-unit id="a"><source>Hello <g id="1">bold</g> %s</source>'
    '<target>Hallo <g id="1">fett</g> %s</target></trans-unit>\n'
    '      <trans-unit id="b"><source>Plain</source><target>Schlicht</target></trans-unit>\n'
    '      <trans-unit id="c"><source>Other</source><target>Andere</target></trans-unit>\n'
    '      <trans-unit id="d"><source>New</source></trans-unit>\n'
    "    </body>\n  </file>\n</xliff>\n"
)
XLIFF20 = (
    f'<?xml version="1.0" encoding="UTF-8"?>\n<xliff version="2.0" xmlns="{NS20}" srcLang="en" trgLang="de">\n'
    '  <file id="f">\n'
    '    <unit id="a">\n'
    '      <segment id="s1"><source>Hello <pc id="1">bold</pc></source><target>Hallo <pc id="1">fett</pc></target></segment>\n'
    '      <segment id="s2"><source>Two</source><target>Zwei</target></segment>\n'
    "    </unit>\n"
    '    <unit id="b"><segment><source>Plain</source><target>Schlicht</target></segment></unit>\n'
    '    <unit id="c"><segment><source>Other</source><target>Andere</target></segment></unit>\n'
    '    <unit id="d"><segment><source>New</source></segment></unit>\n'
    "  </file>\n</xliff>\n"
)
TMX = (
    '<?xml version="1.0" encoding="UTF-8"?>\n<tmx version="1.4"><header srclang="en" datatype="plaintext"'
    ' segtype="sentence" adminlang="en" o-tmf="x" creationtool="t" creationtoolversion="1"/>\n<body>\n'
    '<tu tuid="a"><tuv xml:lang="en"><seg>Hello <bpt i="1">&lt;b&gt;</bpt>bold<ept i="1">&lt;/b&gt;</ept></seg></tuv>'
    '<tuv xml:lang="de"><seg>Hallo <bpt i="1">&lt;b&gt;</bpt>fett<ept i="1">&lt;/b&gt;</ept></seg></tuv></tu>\n'
    '<tu tuid="b"><tuv xml:lang="en"><seg>Plain</seg></tuv><tuv xml:lang="de"><seg>Schlicht</seg></tuv></tu>\n'
    '<tu tuid="c"><tuv xml:lang="en"><seg>Other</seg></tuv><tuv xml:lang="de"><seg>Andere</seg></tuv></tu>\n'
    "</body></tmx>\n"
)
FILES = {"xliff 1.2": (XLIFF12, ".xlf"), "xliff 2.0": (XLIFF20, ".xlf"), "tmx": (TMX, ".tmx")}


def _targets(unit: Data) -> list[TargetData]:
    return list(unit.targets.values())


def _set_text(unit: Data, suffix: str) -> None:
    if unit.target is not None:
        unit.target = unit.target + suffix
    for entry in _targets(unit):
        if entry.text is not None:
            entry.text = entry.text + suffix


def _by_setter(document) -> None:
    for unit_id in ("a", "b"):
        unit = _unit(document, unit_id)
        _set_text(unit, " X")


def _by_entry_of_get_target(document) -> None:
    # The entry reached without the unit's map: its own setter marks it.
    for unit_id in ("a", "b"):
        unit = _unit(document, unit_id)
        entry = get_target(unit, "de")
        if entry is not None and entry.text is not None:
            entry.text = entry.text + " X"
        elif unit.target is not None:
            unit.target = unit.target + " X"


def _by_map_in_place(document) -> None:
    unit = _unit(document, "b")
    held = unit.targets
    held["de"] = TargetData("Neu")
    if unit.target is not None:
        unit.target = None


def _by_tags_in_place(document) -> None:
    # The codes' map changed in place, the text as it stood: the written
    # codes follow the map.
    unit = _unit(document, "a")
    entries = _targets(unit)
    tags = entries[0].tags if entries and entries[0].tags is not None else None
    tag_map = tags.tag_map if tags is not None else (unit.tags.target_tag_map if unit.tags is not None else {})
    keys = list(tag_map)
    if len(keys) >= 2:
        tag_map[keys[0]], tag_map[keys[1]] = tag_map[keys[1]], tag_map[keys[0]]


def _by_user_unit_added(document) -> None:
    document.data["new"] = Data("New one", target="Ganz neu")


def _by_user_unit_replacing(document) -> None:
    unit_id = _id(document, "b")
    document.data[unit_id] = Data(document.data[unit_id].source, target="Ersetzt")


def _by_units_swapped(document) -> None:
    data = document.data
    first, second = _id(document, "b"), _id(document, "c")
    data[first], data[second] = data[second], data[first]


def _by_unit_removed(document) -> None:
    del document.data[_id(document, "b")]


def _untouched(document) -> None:
    return None


def _id(document, short: str) -> str:
    for unit_id in document.data:
        if unit_id == short or unit_id.startswith(short + ":") or unit_id.endswith(":" + short):
            return unit_id
    raise KeyError(short)


def _unit(document, short: str) -> Data:
    return document.data[_id(document, short)]


EDITS = {
    "untouched": _untouched,
    "setters": _by_setter,
    "entry of get_target": _by_entry_of_get_target,
    "targets map in place": _by_map_in_place,
    "tags in place": _by_tags_in_place,
    "user unit added": _by_user_unit_added,
    "user unit replacing one": _by_user_unit_replacing,
    "units swapped": _by_units_swapped,
    "unit removed": _by_unit_removed,
}


def _warnings(caplog) -> list[str]:
    return [record.getMessage() for record in caplog.records if record.levelno >= logging.WARNING]


def _regen(document, fmt: str, source: Path, output: Path) -> object:
    writer = document.regen.tmx if fmt == "tmx" else document.regen.xliff
    try:
        writer(str(source), str(output))
    except (ValueError, OSError, TypeError) as error:
        return f"{type(error).__name__}: {error}"
    return output.read_bytes()


def _both_roads(monkeypatch, caplog, source: Path, fmt: str, edit, tmp_path: Path, after_read=None):
    """(selected, outcome, warnings) of the regeneration that may copy, then
    of the one that looks at every unit, each on a document read afresh."""
    results = []
    for selecting in (True, False):
        monkeypatch.setattr(native_splice, "SELECTING", selecting)
        document = varno.parse.file(str(source))
        edit(document)
        if after_read is not None:
            after_read()
        taken: list[object] = []
        original = read_selection.ReadSelection.select

        def spy(self, identity, original=original, taken=taken):
            chosen = original(self, identity)
            taken.append(chosen)
            return chosen

        monkeypatch.setattr(read_selection.ReadSelection, "select", spy)
        caplog.clear()
        outcome = _regen(document, fmt, source, tmp_path / f"out-{selecting}")
        monkeypatch.setattr(read_selection.ReadSelection, "select", original)
        results.append((taken[0] if taken else None, outcome, _warnings(caplog)))
    return results


@pytest.mark.parametrize("edit", EDITS, ids=list(EDITS))
@pytest.mark.parametrize("name", FILES, ids=list(FILES))
def test_an_edit_of_any_kind_writes_what_looking_at_every_unit_writes(monkeypatch, caplog, tmp_path, name, edit):
    text, suffix = FILES[name]
    source = tmp_path / ("original" + suffix)
    source.write_text(text, encoding="utf-8")
    fmt = "tmx" if suffix == ".tmx" else "xliff"
    (chosen, copied, copied_warnings), (_none, looked, looked_warnings) = _both_roads(
        monkeypatch, caplog, source, fmt, EDITS[edit], tmp_path
    )
    assert copied == looked
    assert copied_warnings == looked_warnings
    if edit == "unit removed":
        # A record whose unit is gone is looked at (an XLIFF 2 file's whole).
        assert chosen is None if name == "xliff 2.0" else "b" in chosen[0]
    else:
        assert chosen is not None, "the untouched records were not copied"
        assert "c" not in chosen[0] or edit == "units swapped"
    if edit == "untouched":
        assert copied == text.encode("utf-8")


@pytest.mark.parametrize("name", FILES, ids=list(FILES))
def test_a_setter_edit_changes_only_its_translations(monkeypatch, caplog, tmp_path, name):
    text, suffix = FILES[name]
    source = tmp_path / ("original" + suffix)
    source.write_text(text, encoding="utf-8")
    fmt = "tmx" if suffix == ".tmx" else "xliff"
    (chosen, copied, _warned), _looked = _both_roads(monkeypatch, caplog, source, fmt, _by_setter, tmp_path)
    assert isinstance(copied, bytes)
    end = b"</g> %s" if name == "xliff 1.2" else b"</pc>" if name == "xliff 2.0" else b"</ept>"
    fett = text.encode("utf-8").index(b"fett")
    coded_end = text.encode("utf-8").index(end, fett) + len(end)
    assert_only_replaced(
        text.encode("utf-8"),
        copied,
        [(text.encode("utf-8")[fett:coded_end], text.encode("utf-8")[fett:coded_end] + b" X"),
         (b"Schlicht", b"Schlicht X")],
    )


@pytest.mark.parametrize("change", ["rewritten, same size", "touched"])
@pytest.mark.parametrize("name", FILES, ids=list(FILES))
def test_an_original_changed_after_the_read_is_looked_at_whole(monkeypatch, caplog, tmp_path, name, change):
    text, suffix = FILES[name]
    source = tmp_path / ("original" + suffix)
    source.write_text(text, encoding="utf-8")
    fmt = "tmx" if suffix == ".tmx" else "xliff"

    def changed() -> None:
        if change == "touched":
            stat = source.stat()
            os.utime(source, ns=(stat.st_atime_ns, stat.st_mtime_ns + 1_000_000))
        else:
            source.write_text(text.replace("Andere", "Anders"), encoding="utf-8")

    def restore() -> None:
        source.write_text(text, encoding="utf-8")

    first, second = [], []
    for selecting, into in ((True, first), (False, second)):
        restore()
        monkeypatch.setattr(native_splice, "SELECTING", selecting)
        document = varno.parse.file(str(source))
        _by_setter(document)
        changed()
        assert edited_units(document, fmt, file_identity(source)) is None
        into.append(_regen(document, fmt, source, tmp_path / "out"))
    assert first == second
    if change != "touched":
        # The untouched unit's translation replaces what the file holds now.
        assert b"Andere" in first[0] and b"Anders" not in first[0]


def test_a_read_with_other_options_is_looked_at_whole(tmp_path):
    source = tmp_path / "original.xlf"
    source.write_text(XLIFF12, encoding="utf-8")
    document = varno.parse.file(str(source), include_tags=True)
    assert edited_units(document, "xliff", file_identity(source)) is None


def test_looking_at_a_unit_is_no_edit(tmp_path):
    source = tmp_path / "original.tmx"
    source.write_text(TMX, encoding="utf-8")
    document = varno.parse.file(str(source))
    other = varno.parse.file(str(source))
    assert document.data == other.data
    repr(document.data)
    assert all(unit.target is None or unit.target for unit in document.data.values())
    assert edited_units(document, "tmx", file_identity(source)) == set()
    document.data["a"].tags
    assert edited_units(document, "tmx", file_identity(source)) == {"a"}


@pytest.mark.parametrize("name", FILES, ids=list(FILES))
def test_an_export_of_the_document_is_no_edit_of_it(tmp_path, name):
    text, suffix = FILES[name]
    source = tmp_path / ("original" + suffix)
    source.write_text(text, encoding="utf-8")
    fmt = "tmx" if suffix == ".tmx" else "xliff"
    document = varno.parse.file(str(source))
    for written in ("xliff", "tmx", "po", "json", "csv"):
        getattr(document.export, written)(str(tmp_path / ("out." + written)))
    assert edited_units(document, fmt, file_identity(source)) == set()


def _every_third(document) -> None:
    for position, unit in enumerate(list(document.data.values())):
        if position % 3 == 0:
            _set_text(unit, " (neu)")


_FOLDERS = (real_files("interchange"), new_makers("interchange"))
_SUFFIXES = {".xlf": "xliff", ".xliff": "xliff", ".xliff2": "xliff", ".sdlxliff": "xliff", ".tmx": "tmx"}
_REAL = params_or_skip(files_under(_FOLDERS, "**/*", _SUFFIXES), _FOLDERS)
_MADE = _collected()


def _corpus_case(monkeypatch, caplog, tmp_path, source: Path) -> None:
    fmt = "tmx" if source.suffix.lower() == ".tmx" else "xliff"
    try:
        varno.parse.file(str(source))
    except (ValueError, OSError, TypeError):
        pytest.skip("the file is refused on reading")
    for edit in (_untouched, _every_third):
        (_chosen, copied, copied_warnings), (_none, looked, looked_warnings) = _both_roads(
            monkeypatch, caplog, source, fmt, edit, tmp_path
        )
        assert copied == looked, edit.__name__
        assert copied_warnings == looked_warnings, edit.__name__


@pytest.mark.parametrize("path", _REAL)
def test_real_files_edited_write_what_looking_at_every_unit_writes(monkeypatch, caplog, tmp_path, path):
    _corpus_case(monkeypatch, caplog, tmp_path, path)


@pytest.mark.parametrize("name", list(_MADE))
def test_made_files_edited_write_what_looking_at_every_unit_writes(monkeypatch, caplog, tmp_path, name):
    text = _MADE[name]
    suffix = ".tmx" if "<tmx" in text else ".xlf"
    source = tmp_path / ("original" + suffix)
    source.write_bytes(text.encode("utf-8") if not text.startswith("\ufeff") else text.encode("utf-8-sig"))
    _corpus_case(monkeypatch, caplog, tmp_path, source)


@pytest.mark.parametrize("copy_of", ["pickle", "deepcopy"])
def test_a_copied_document_is_looked_at_whole(tmp_path, copy_of):
    import copy
    import pickle

    source = tmp_path / "original.xlf"
    source.write_text(XLIFF12, encoding="utf-8")
    document = varno.parse.file(str(source))
    copied = pickle.loads(pickle.dumps(document)) if copy_of == "pickle" else copy.deepcopy(document)
    assert copied.data == document.data
    assert edited_units(copied, "xliff", file_identity(source)) is None
    assert edited_units(document, "xliff", file_identity(source)) == set()
