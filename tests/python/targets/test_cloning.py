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
from varno.data.structure import _clone_for_target, _merge_meta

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
