"""Records that hold no empty containers: a unit without notes, usage data or
extensions keeps no list, dict or Meta of its own until one is read, and
reads, changes, compares, prints and copies as one that holds them."""

import copy
import dataclasses
import gc
import pickle

import pytest

import varno
from varno.data.structure import (
    OMITTED_DICT,
    OMITTED_LIST,
    OMITTED_META,
    CodePart,
    Comment,
    Data,
    Meta,
    Tags,
    TargetData,
    TranslationStatus,
    held_comments,
    held_extensions,
    held_meta,
    held_targets,
)
from varno.data.tag_types import TieData, TieType

PO = 'msgid ""\nmsgstr ""\n"Content-Type: text/plain; charset=UTF-8\\n"\n\nmsgid "Hello"\nmsgstr "Hallo"\n'
XLIFF = (
    '<?xml version="1.0" encoding="UTF-8"?><xliff version="1.2" xmlns="urn:oasis:names:tc:xliff:document:1.2">'
    '<file original="f" datatype="plaintext" source-language="en" target-language="de"><body>'
    '<trans-unit id="u1"><source>Hello</source><target>Hallo</target></trans-unit>'
    "</body></file></xliff>"
)
TMX = (
    '<?xml version="1.0" encoding="UTF-8"?><tmx version="1.4"><header srclang="en" datatype="plaintext" '
    'segtype="sentence" adminlang="en" o-tmf="t" creationtool="t" creationtoolversion="1"/><body>'
    '<tu tuid="u1"><tuv xml:lang="en"><seg>Hello %s</seg></tuv><tuv xml:lang="de"><seg>Hallo %s</seg></tuv>'
    '<tuv xml:lang="fr"><seg>Bonjour</seg></tuv></tu></body></tmx>'
)
JSON = '{"greeting": "Hello"}'
CSV = "id,source,de\nu1,Hello,Hallo\n"
FILES = [("po", ".po", PO), ("xliff", ".xlf", XLIFF), ("tmx", ".tmx", TMX), ("json", ".json", JSON), ("csv", ".csv", CSV)]


def held_slots(record):
    """The private container slots of a lean record, by field name."""
    names = [f.name for f in dataclasses.fields(record) if f.default_factory is not dataclasses.MISSING]
    return {name: getattr(record, "_" + name) for name in names if hasattr(type(record), "_" + name)}


def read_unit(tmp_path, suffix, text):
    path = tmp_path / ("in" + suffix)
    path.write_text(text, encoding="utf-8")
    document = varno.parse.file(str(path))
    assert len(document.data) == 1
    return document, next(iter(document.data.values()))


def empty_containers(record):
    return [o for o in gc.get_referents(record) if isinstance(o, (list, dict, Meta)) and not o]


@pytest.mark.parametrize("name, suffix, text", FILES, ids=[f[0] for f in FILES])
def test_a_read_unit_without_notes_or_usage_data_holds_no_empty_container(tmp_path, name, suffix, text):
    document, unit = read_unit(tmp_path, suffix, text)
    assert unit.source.startswith("Hello")
    assert held_slots(unit)["meta"] is None and held_slots(unit)["comments"] is None
    assert empty_containers(unit) == []
    if unit.tags is not None:
        assert empty_containers(unit.tags) == []
    for target in held_slots(unit)["targets"].values() if held_slots(unit)["targets"] else ():
        assert held_slots(target) == {"meta": None, "comments": None, "extensions": None}
        assert empty_containers(target) == []
    # Read, it is the unit's own container, kept from then on.
    note = Comment("checked")
    unit.comments.append(note)
    unit.meta.extensions["k"] = "v"
    assert unit.comments == [note] and unit.meta.extensions == {"k": "v"}
    assert held_slots(unit)["comments"] is unit.comments
    assert document.data[next(iter(document.data))].meta == Meta(extensions={"k": "v"})


@pytest.mark.parametrize("name, suffix, text", FILES, ids=[f[0] for f in FILES])
def test_the_writers_read_a_lean_unit_without_making_containers(tmp_path, name, suffix, text):
    document, unit = read_unit(tmp_path, suffix, text)
    before = held_slots(unit)
    document.export.xliff(str(tmp_path / "out.xlf"))
    if name == "po":
        document.export.po(str(tmp_path / "out.po"))
    assert held_slots(unit) == before
    assert [u.source for u in varno.parse.file(str(tmp_path / "out.xlf")).data.values()] == [unit.source]


def eager_unit():
    return Data(
        "x",
        targets={"de": TargetData("y", meta=Meta(extensions={}), comments=[], extensions={})},
        tags=Tags({"1": TieData("1", TieType.BR)}, {}, [CodePart("1")], []),
        meta=Meta(extensions={}),
        comments=[],
        extensions={},
    )


def lean_unit():
    return Data(
        "x", targets={"de": TargetData("y")}, tags=Tags({"1": TieData("1", TieType.BR)}, source_parts=[CodePart("1")])
    )


def test_lean_and_eager_records_are_the_same_record():
    lean, eager = lean_unit(), eager_unit()
    assert lean == eager and eager == lean
    assert repr(lean) == repr(eager)
    assert dataclasses.asdict(lean_unit()) == dataclasses.asdict(eager)
    assert dataclasses.replace(lean_unit(), source="z") == dataclasses.replace(eager, source="z")
    assert Data("x") != Data("x", comments=[Comment("c")]) and Data("x", extensions={"k": "v"}) != Data("x")
    assert Meta() == Meta(extensions={}) and Comment("c") == Comment("c", extensions={})
    for twin in (copy.copy(lean), copy.deepcopy(lean), pickle.loads(pickle.dumps(lean))):
        assert twin == eager and type(twin) is Data
    twin = pickle.loads(pickle.dumps(lean))
    twin.targets["de"].comments.append(Comment("c"))
    assert lean == eager


@pytest.mark.parametrize(
    "build, field, empty",
    [
        (lambda: Data("x"), "targets", OMITTED_DICT),
        (lambda: Data("x"), "meta", OMITTED_META),
        (lambda: Data("x"), "comments", OMITTED_LIST),
        (lambda: Data("x"), "extensions", OMITTED_DICT),
        (TargetData, "meta", OMITTED_META),
        (TargetData, "comments", OMITTED_LIST),
        (TargetData, "extensions", OMITTED_DICT),
        (Meta, "extensions", OMITTED_DICT),
        (lambda: Comment("c"), "extensions", OMITTED_DICT),
        (Tags, "target_tag_map", OMITTED_DICT),
        (Tags, "target_parts", OMITTED_LIST),
    ],
)
def test_each_container_is_made_on_first_read_and_kept(build, field, empty):
    record = build()
    assert getattr(record, "_" + field) is None
    value = getattr(record, field)
    assert value == empty and value is not empty and getattr(record, field) is value
    assert build() is not record and getattr(build(), field) is not value
    # Assigned, a container is held as given, even when empty; assigning
    # the marker drops it again.
    given = type(empty)()
    setattr(record, field, given)
    assert getattr(record, field) is given
    setattr(record, field, empty)
    assert getattr(record, "_" + field) is None and getattr(record, field) is not empty


def test_a_container_passed_empty_is_held_by_reference():
    comments, extensions = [], {}
    unit = Data("x", comments=comments, extensions=extensions)
    comments.append(Comment("late"))
    extensions["k"] = "v"
    assert unit.comments == [Comment("late")] and unit.extensions == {"k": "v"}


@pytest.mark.parametrize(
    "record, field, value, message",
    [
        (lambda: Data("x"), "comments", ("c",), "list object expected; got tuple"),
        (lambda: Data("x"), "targets", [], "dict object expected; got list"),
        (lambda: Data("x"), "meta", None, "varno.data.structure.Meta object expected; got None"),
        (TargetData, "extensions", None, "dict object expected; got None"),
        (Meta, "extensions", [], "dict object expected; got list"),
        (lambda: Comment("c"), "extensions", (), "dict object expected; got tuple"),
    ],
)
def test_assigning_a_wrong_container_is_refused_and_keeps_the_old_one(record, field, value, message):
    instance = record()
    with pytest.raises(TypeError) as raised:
        setattr(instance, field, value)
    assert str(raised.value) == message
    assert getattr(instance, "_" + field) is None


def test_held_readers_make_nothing():
    unit = Data("x", targets={"de": TargetData("y")}, comments=[Comment("c")])
    target = unit.targets["de"]
    assert held_targets(unit) is unit.targets and held_comments(unit) is unit.comments
    assert held_meta(unit) is OMITTED_META and held_extensions(unit) is OMITTED_DICT
    assert held_meta(target) is OMITTED_META and held_comments(target) is OMITTED_LIST
    assert held_extensions(target.meta) is OMITTED_DICT and held_extensions(Comment("c")) is OMITTED_DICT
    assert (unit._meta, unit._extensions, target._comments) == (None, None, None)
    assert TargetData(status=TranslationStatus.NEW).meta.extensions == {}


def test_projecting_a_batch_in_place_keeps_a_lean_unit_lean():
    from varno import _interchange_native as native

    unit = Data("Delete %s files?")
    [projected] = native.project_data_placeholders_batch([unit], True, True)
    assert projected is unit and unit.tags is not None
    assert (unit._targets, unit._meta, unit._comments, unit._extensions) == (None, None, None, None)
