import pytest

from varno.data.structure import (
    CodePart,
    Comment,
    Data,
    Meta,
    Plural,
    PluralCategory,
    Tags,
    TargetData,
    TargetTags,
    TextPart,
    TranslationStatus,
)
from varno.data import targets
from varno.data.targets import _clone_for_target, _merge_meta

from .conftest import rich_unit, tie


def test_no_target_keeping_the_legacy_one():
    unit = rich_unit()
    copy = _clone_for_target(unit, None, keep_legacy=True)
    assert copy.targets == {}
    copy.targets = dict(unit.targets)
    assert copy == unit


def test_no_target_without_legacy_empties_only_the_target_side():
    unit = rich_unit()
    copy = _clone_for_target(unit, None, keep_legacy=False)
    assert copy.target is None and copy.targets == {}
    assert copy.tags == Tags(source_tag_map=unit.tags.source_tag_map, source_parts=unit.tags.source_parts)
    assert (copy.status, copy.meta, copy.plural, copy.comments) == (unit.status, unit.meta, unit.plural, unit.comments)


def test_a_selected_target_fills_the_legacy_fields():
    unit = rich_unit()
    copy = _clone_for_target(unit, unit.targets["de"], keep_legacy=False)
    assert copy.target == "Hallo Welt" and copy.targets == {}
    assert copy.status is TranslationStatus.REVIEWED
    assert copy.plural == Plural("Welten", category=PluralCategory.OTHER)
    assert copy.meta == Meta(usage_count=5, created="target", updated="unit", extensions={"a": "unit", "b": "target"})
    assert copy.comments == [Comment("target note")]
    assert copy.extensions == {"a": "unit", "b": "target"}
    assert copy.tags.source_tag_map == {"s1": tie("s1")} and copy.tags.source_parts == unit.tags.source_parts
    assert copy.tags.target_tag_map == {"t1": tie("t1")}
    assert copy.tags.target_parts == [TextPart("Hallo "), CodePart("t1")]
    assert (copy.previous_context, copy.next_context) == (unit.previous_context, unit.next_context)


def test_a_sparse_selected_target_leaves_the_unit_fields():
    unit = rich_unit()
    copy = _clone_for_target(unit, unit.targets["fr"], keep_legacy=True)
    # A selected target always supplies the text, even when it has none.
    assert copy.target is None
    assert copy.status is TranslationStatus.DRAFT
    assert copy.plural == unit.plural and copy.comments == unit.comments
    assert copy.tags.target_tag_map == {} and copy.tags.target_parts == []
    assert copy.tags.source_parts == unit.tags.source_parts


def test_target_tags_on_a_unit_without_tags():
    unit = Data("a", targets={"de": TargetData("b", tags=TargetTags({"t": tie("t")}, [CodePart("t")]))})
    copy = _clone_for_target(unit, unit.targets["de"], keep_legacy=False)
    assert copy.tags == Tags(target_tag_map={"t": tie("t")}, target_parts=[CodePart("t")])
    assert _clone_for_target(Data("a"), TargetData("b"), keep_legacy=False).tags is None


@pytest.mark.parametrize(
    "base, target, expected",
    [
        (Meta(usage_count=5), Meta(), Meta(usage_count=5)),
        (Meta(usage_count=5), Meta(usage_count=0), Meta(usage_count=0)),
        (Meta(last_used="x", max_length=3), Meta(last_used="", min_length=1), Meta(last_used="", max_length=3, min_length=1)),
    ],
)
def test_merge_meta(base, target, expected):
    assert _merge_meta(base, target) == expected


def test_the_copy_shares_no_record():
    unit = rich_unit()
    selected = unit.targets["de"]
    copy = _clone_for_target(unit, selected, keep_legacy=False)
    copy.tags.source_tag_map["s1"].attributes["class"] = "changed"
    copy.tags.target_tag_map["t1"].attributes["class"] = "changed"
    copy.tags.source_parts[0].value = "changed"
    copy.tags.target_parts[0].value = "changed"
    copy.comments[0].extensions["k"] = "changed"
    copy.meta.extensions["a"] = "changed"
    copy.plural.extensions["k"] = "changed"
    copy.previous_context.extensions["k"] = "changed"
    assert unit == rich_unit()

    legacy_copy = _clone_for_target(unit, None, keep_legacy=True)
    legacy_copy.comments[0].origin.extensions["k"] = "changed"
    legacy_copy.plural.extensions["gettext_index"] = "9"
    legacy_copy.tags.target_tag_map["l1"].attributes["class"] = "changed"
    assert unit == rich_unit()


@pytest.mark.parametrize(
    "unit",
    [
        lambda: Data("a", comments=["not a comment"]),
        lambda: Data("a", tags=Tags(source_parts=["text"])),
        lambda: Data("a", tags=Tags(source_tag_map={"t": "not a tie"})),
    ],
)
def test_wrong_record_types_in_lists_and_maps(unit):
    with pytest.raises(TypeError):
        _clone_for_target(unit(), None, keep_legacy=True)


def _shares_a_container(original, copy):
    """Whether `copy` holds the same record, list or dict object as
    `original` anywhere in its fields (texts and enums are immutable)."""
    if isinstance(original, (str, int, float, bool, type(None))) or isinstance(original, TranslationStatus):
        return False
    if original is copy:
        return True
    if isinstance(original, dict):
        return any(_shares_a_container(original[key], copy[key]) for key in original)
    if isinstance(original, list):
        return any(_shares_a_container(a, b) for a, b in zip(original, copy))
    fields = getattr(type(original), "__match_args__", ())
    return any(_shares_a_container(getattr(original, name), getattr(copy, name)) for name in fields)


_NAMED_COPIES = [
    ("_clone_plural", lambda unit: unit.plural),
    ("_clone_meta", lambda unit: unit.meta),
    ("_clone_origin", lambda unit: unit.comments[0].origin),
    ("_clone_comments", lambda unit: unit.comments),
    ("_clone_context", lambda unit: unit.previous_context),
    ("_clone_tags", lambda unit: unit.tags),
    ("_clone_target_tags", lambda unit: unit.targets["de"].tags),
    ("_clone_tag_map", lambda unit: unit.tags.source_tag_map),
    # Coded and plain parts side by side.
    ("_clone_parts", lambda unit: unit.tags.source_parts),
]


@pytest.mark.parametrize(("name", "pick"), _NAMED_COPIES, ids=[row[0] for row in _NAMED_COPIES])
def test_each_named_copy_is_equal_and_shares_nothing(name, pick):
    clone = getattr(targets, name)
    original = pick(rich_unit())
    copy = clone(original)
    assert copy == original
    assert not _shares_a_container(original, copy)


@pytest.mark.parametrize("name", ["_clone_plural", "_clone_origin", "_clone_context", "_clone_tags", "_clone_target_tags"])
def test_a_missing_record_copies_to_none(name):
    assert getattr(targets, name)(None) is None


def test_setting_and_clearing_the_target_tags_of_a_copy():
    unit = rich_unit()
    given = unit.targets["de"].tags
    targets._set_target_tags(unit, given)
    assert (unit.tags.target_tag_map, unit.tags.target_parts) == (given.tag_map, given.parts)
    assert unit.tags.target_parts is not given.parts
    targets._set_target_tags(unit, None)
    assert (unit.tags.target_tag_map, unit.tags.target_parts) == ({}, [])
    assert unit.tags.source_parts == [TextPart("Hello "), CodePart("s1")]
    bare = Data("x")
    targets._set_target_tags(bare, given)
    assert bare.tags == Tags(target_tag_map=given.tag_map, target_parts=given.parts)
    with pytest.raises(TypeError):
        targets._set_target_tags(unit, "tags")
    targets._clear_target_tags(bare)
    assert (bare.tags.target_tag_map, bare.tags.target_parts) == ({}, [])
