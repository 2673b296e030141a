"""Inline tags kept as a reader's compact record until first read: a unit
read that way and the same unit whose tags were built are the same record
under every operation of the public API, and a unit only written keeps its
compact record."""

import copy
import dataclasses
import pickle
from pathlib import Path

import pytest

import varno
from varno.data.structure import Tags, TargetTags, TranslationStatus

from .test_writes_as_before import CSV, JSON_I18N, PO, TMX, XLIFF2, XLIFF12

READERS = {
    "xliff12": (".xlf", XLIFF12),
    "xliff2": (".xlf", XLIFF2),
    "tmx": (".tmx", TMX),
    "tmx_de": (".tmx", TMX),
    "po": (".po", PO),
    "json_i18n": (".json", JSON_I18N),
    "csv": (".csv", CSV),
    "varno": (".varno", None),
}


def _read(tmp_path: Path, reader: str, name: str = "in"):
    suffix, text = READERS[reader]
    path = tmp_path / (name + suffix)
    if text is None:
        # The package's own format, written from the XLIFF input.
        _read(tmp_path, "xliff12", "origin").export.varno(str(path))
    else:
        path.write_text(text, encoding="utf-8")
    if reader == "tmx_de":
        return varno.parse.tmx(str(path), "en", "de")
    return varno.parse.file(str(path))


def _build_tags(unit) -> None:
    unit.tags
    for target in unit.targets.values():
        target.tags


def _is_lean(unit) -> bool:
    return unit._lean_tags is not None or any(t._lean_tags is not None for t in unit.targets.values())


def _asdict(unit):
    return dataclasses.asdict(unit)


def _replaced(unit):
    return dataclasses.replace(unit, status=TranslationStatus.REVIEWED)


def _tags_dropped(unit):
    unit.tags = None
    for target in unit.targets.values():
        target.tags = None
    return unit


def _tags_mutated(unit):
    # A change made in place through the built records sticks.
    tags = unit.tags
    if tags is not None and tags.source_tag_map:
        next(iter(tags.source_tag_map.values())).attributes["x-edit"] = "yes"
        tags.source_parts.append(tags.source_parts[0])
    for target in unit.targets.values():
        if target.tags is not None:
            target.tags.parts = list(reversed(target.tags.parts))
    return unit


# Each operation gives a value compared between the lean and the built unit.
OPERATIONS = {
    "equality": lambda unit: unit,
    "repr": repr,
    "tags": lambda unit: (unit.tags, [t.tags for t in unit.targets.values()]),
    "copy": copy.copy,
    "deepcopy": copy.deepcopy,
    "pickle": lambda unit: pickle.loads(pickle.dumps(unit)),
    "pickled repr": lambda unit: repr(pickle.loads(pickle.dumps(unit))),
    "fields": lambda unit: [f.name for f in dataclasses.fields(unit)],
    "asdict": _asdict,
    "replace": _replaced,
    "assignment": _tags_dropped,
    "mutation": _tags_mutated,
}


@pytest.mark.parametrize("operation", list(OPERATIONS))
@pytest.mark.parametrize("reader", list(READERS))
def test_a_lean_unit_and_its_built_twin_agree(tmp_path, reader, operation):
    lean_document = _read(tmp_path, reader)
    built_document = _read(tmp_path, reader)
    assert list(lean_document.data) == list(built_document.data)
    for unit_id, lean in lean_document.data.items():
        built = built_document.data[unit_id]
        _build_tags(built)
        assert not _is_lean(built)
        apply = OPERATIONS[operation]
        assert apply(lean) == apply(built), unit_id
        # Compared either way round, and the lean unit is now equal as built.
        assert built == lean and lean == built


def test_the_native_readers_keep_tags_compact(tmp_path):
    for reader in ("xliff12", "xliff2", "tmx", "tmx_de", "po", "varno"):
        units = _read(tmp_path, reader).data.values()
        assert any(_is_lean(unit) for unit in units), reader


def test_built_tags_are_made_once_and_shared_by_shallow_copies(tmp_path):
    unit = _read(tmp_path, "xliff12").data["u3"]
    twin = copy.copy(unit)
    assert isinstance(unit.tags, Tags)
    assert twin.tags is unit.tags
    assert unit.tags is unit.tags
    key = next(iter(unit.tags.source_tag_map))
    unit.tags.source_tag_map[key].attributes["ctype"] = "italic"
    assert twin.tags.source_tag_map[key].attributes["ctype"] == "italic"
    target = _read(tmp_path, "tmx").data["t2"].targets["de"]
    assert isinstance(target.tags, TargetTags) and target.tags is target.tags


def test_assigning_tags_checks_the_type(tmp_path):
    unit = _read(tmp_path, "xliff12").data["u3"]
    with pytest.raises(TypeError, match="Tags or None"):
        unit.tags = "tags"
    target = _read(tmp_path, "tmx").data["t2"].targets["de"]
    with pytest.raises(TypeError, match="TargetTags or None"):
        target.tags = Tags()
    assert target.tags is not None


@pytest.mark.parametrize("writer, suffix", [("xliff", ".xlf"), ("tmx", ".tmx"), ("po", ".po"), ("varno", ".varno")])
@pytest.mark.parametrize("reader", ["xliff12", "tmx", "po"])
def test_a_native_writer_leaves_an_untouched_unit_compact(tmp_path, reader, writer, suffix):
    document = _read(tmp_path, reader)
    lean_before = {unit_id: _is_lean(unit) for unit_id, unit in document.data.items()}
    try:
        getattr(document.export, writer)(str(tmp_path / ("out" + suffix)))
    except (ValueError, TypeError):
        pytest.skip("the writer refuses this document")
    assert {unit_id: _is_lean(unit) for unit_id, unit in document.data.items()} == lean_before


@pytest.mark.parametrize("writer, suffix", [("xliff", ".xlf"), ("tmx", ".tmx"), ("po", ".po"), ("varno", ".varno")])
def test_a_text_changed_under_compact_tags_is_written_as_under_built_ones(tmp_path, writer, suffix, recwarn):
    outputs = []
    for build in (False, True):
        document = _read(tmp_path, "xliff12")
        for unit in document.data.values():
            if build:
                _build_tags(unit)
            # The parts no longer spell the texts.
            unit.source = unit.source.replace("%s", "%d")
            if unit.target is not None:
                unit.target = unit.target + " %s"
        out = tmp_path / (f"out{int(build)}" + suffix)
        getattr(document.export, writer)(str(out))
        outputs.append(out.read_text(encoding="utf-8"))
    assert outputs[0] == outputs[1]


# A coded unit, a plain source beside a coded translation, a coded source
# beside a plain translation, and a plain unit: a document of one target
# language moves each translation into the unit's own target; the unit keeps
# a compact record and is the unit the built records give.
ADOPTED_TMX = (
    '<?xml version="1.0" encoding="UTF-8"?>\n<tmx version="1.4"><header creationtool="t" creationtoolversion="1" '
    'segtype="sentence" o-tmf="x" adminlang="en" srclang="en" datatype="plaintext"/><body>'
    '<tu tuid="coded"><tuv xml:lang="en"><seg>A <bpt i="1">&lt;b&gt;</bpt>b<ept i="1">&lt;/b&gt;</ept> {0}</seg></tuv>'
    '<tuv xml:lang="de"><seg>Ein <ph x="2">&lt;br/&gt;</ph><bpt i="1">&lt;b&gt;</bpt>b<ept i="1">&lt;/b&gt;</ept></seg>'
    '</tuv></tu>'
    '<tu tuid="plain-source"><tuv xml:lang="en"><seg>Plain</seg></tuv><tuv xml:lang="de"><seg>Mit <hi>Code</hi></seg>'
    '</tuv></tu>'
    '<tu tuid="plain-target"><tuv xml:lang="en"><seg>With <ph>&lt;x/&gt;</ph></seg></tuv><tuv xml:lang="de">'
    '<seg>Ohne</seg></tuv></tu>'
    '<tu tuid="plain"><tuv xml:lang="en"><seg>No codes</seg></tuv><tuv xml:lang="de"><seg>Keine</seg></tuv></tu>'
    "</body></tmx>\n"
)


def test_a_translation_moved_into_its_unit_keeps_the_compact_record(tmp_path):
    from varno.data.targets import adopt_target
    from varno.parsers.interchange import try_native_projected_materialize

    path = tmp_path / "adopted.tmx"
    path.write_text(ADOPTED_TMX, encoding="utf-8")

    def read():
        found = try_native_projected_materialize(
            str(path), "tmx", runtime_placeholders=True, inline_placeholders=True, placeholder_syntaxes=None
        )
        assert found is not None and found[1] == []
        return found[0]

    compact, built = read(), read()
    for unit in built.data.values():
        _build_tags(unit)
    for document in (compact, built):
        for unit in document.data.values():
            adopt_target(unit, unit.targets["de"])
    assert [unit._lean_tags is not None for unit in compact.data.values()] == [True, True, True, False]
    assert compact.data == built.data
    assert compact.data["plain-source"].tags.source_parts == []
    assert compact.data["plain-target"].tags.target_parts == []
