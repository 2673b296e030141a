import copy
import dataclasses
import pickle

import pytest

from varno.data.structure import (
    AdjacentContext,
    CodePart,
    Comment,
    Data,
    Meta,
    Origin,
    Plural,
    PluralCategory,
    SegmentPart,
    Tags,
    TargetData,
    TargetTags,
    TextPart,
    TranslationStatus,
)
from varno.data.tag_types import TieData, TieType

RECORDS = [Plural, Meta, Origin, Comment, TextPart, CodePart, Tags, TargetTags, TargetData, AdjacentContext, Data]


def full_unit() -> Data:
    tie = TieData("1", TieType.B_OPEN, {"x": "y"})
    return Data(
        "Hello <b>world</b>",
        target="Hallo",
        targets={"de": TargetData("Hallo", TranslationStatus.TRANSLATED, TargetTags({"1": tie}, [TextPart("Hallo")]))},
        plural=Plural("Hellos", 2, PluralCategory.OTHER),
        tags=Tags({"1": tie}, {}, [TextPart("Hello "), CodePart("1")], []),
        comments=[Comment("note", origin=Origin(system="po"))],
        previous_context=AdjacentContext("u0", "before"),
        extensions={"input_format": "po"},
    )


def test_enumerations_have_their_values_in_order():
    assert [m.value for m in TranslationStatus] == [
        "new", "draft", "translated", "reviewed", "approved", "rejected", "unknown"]
    assert [m.value for m in PluralCategory] == ["generic", "zero", "one", "two", "few", "many", "other"]
    assert str(TranslationStatus.NEW) == "new" and f"{PluralCategory.FEW}" == "few"
    with pytest.raises(ValueError):
        TranslationStatus("Draft")


def test_data_defaults_are_fresh_and_unshared():
    a, b = Data("x"), Data("x")
    assert a == b
    assert (a.target, a.plural, a.tags, a.previous_context, a.next_context) == (None,) * 5
    assert a.status is TranslationStatus.UNKNOWN
    assert a.meta == Meta() and a.meta.extensions == {}
    for name in ("targets", "meta", "comments", "extensions"):
        assert getattr(a, name) is not getattr(b, name), name
    assert TargetData().meta is not TargetData().meta


@pytest.mark.parametrize(
    "build",
    [
        lambda: Plural("v"), lambda: Meta(), lambda: Origin(), lambda: Comment("c"), lambda: Tags(),
        lambda: TargetTags(), lambda: TargetData(), lambda: AdjacentContext(), lambda: Data("x"),
        lambda: TieData("1", TieType.B_OPEN),
    ],
)
def test_every_omitted_container_is_a_new_empty_one(build):
    a, b = build(), build()
    assert a == b
    for f in dataclasses.fields(a):
        if f.default_factory is dataclasses.MISSING:
            continue
        value = getattr(a, f.name)
        assert value == f.default_factory() and type(value) is type(f.default_factory()), f.name
        assert value is not getattr(b, f.name), f.name


def test_asdict_lists_fields_in_declaration_order():
    d = dataclasses.asdict(Data("x"))
    assert list(d) == ["source", "target", "targets", "plural", "tags", "meta", "status", "comments",
                       "previous_context", "next_context", "extensions"]
    assert len(d["meta"]) == 8 and d["status"] == "unknown"


@pytest.mark.parametrize(
    "build, message",
    [
        (lambda: TargetData(status="new"), "varno.data.structure.TranslationStatus object expected; got str"),
        (lambda: Data("x", meta=None), "varno.data.structure.Meta object expected; got None"),
        (lambda: Plural("x", 1.0), "int or None object expected; got float"),
        (lambda: Data(3), "str object expected; got int"),
        (lambda: Data("x", targets=[]), "dict object expected; got list"),
        (lambda: Comment("c", origin=Meta()), "varno.data.structure.Origin or None object expected; got varno.data.structure.Meta"),
        (lambda: Plural("x", category="one"), "varno.data.structure.PluralCategory or None object expected; got str"),
        (lambda: TieData("1", "b.open"), "varno.data.tag_types.TieType object expected; got str"),
    ],
)
def test_wrong_types_are_refused_with_the_expected_type(build, message):
    with pytest.raises(TypeError) as raised:
        build()
    assert str(raised.value) == message


@pytest.mark.compiled_only
def test_failed_assignment_keeps_the_old_value():
    unit = Data("x")
    with pytest.raises(TypeError):
        unit.status = "new"
    assert unit.status is TranslationStatus.UNKNOWN


def test_accepted_values_of_related_types():
    assert Plural(TranslationStatus.NEW).variant == "new"
    assert Plural("x", True).count is True
    assert Tags(source_parts=[1, 2]).source_parts == [1, 2]
    assert TargetData(status=TranslationStatus.NEW).status is TranslationStatus.NEW


@pytest.mark.compiled_only
def test_deleting_fields_fails_with_attribute_errors():
    comment = Comment("c")
    with pytest.raises(AttributeError, match="^'Comment' object attribute 'context' cannot be deleted$"):
        del comment.context
    assert comment.context == "c"


@pytest.mark.compiled_only
@pytest.mark.parametrize("record", [Plural, Comment, TextPart, CodePart, Data])
def test_new_runs_the_compiled_constructor(record):
    # The compiled constructor also serves __new__, so no instance exists
    # with its required fields unset.
    with pytest.raises(TypeError):
        record.__new__(record)
    assert record.__new__(record, "x") == record("x")


@pytest.mark.parametrize("record", RECORDS)
def test_records_are_unhashable_and_closed(record):
    instance = record("x") if record in (Plural, Comment, TextPart, CodePart, Data) else record()
    with pytest.raises(TypeError):
        hash(instance)
    with pytest.raises(AttributeError):
        instance.not_a_field = 1
    assert record.__match_args__ == tuple(f.name for f in dataclasses.fields(record))


@pytest.mark.compiled_only
def test_python_subclass_cannot_be_instantiated():
    class Mine(Data):
        pass

    with pytest.raises(TypeError, match="^interpreted classes cannot inherit from compiled$"):
        Mine("x")


def test_equality_and_representation():
    assert TextPart("x") != CodePart("x")
    assert TextPart("x") == TextPart("x")
    assert repr(TextPart("x")) == "TextPart(value='x')"
    assert isinstance(TextPart("x"), SegmentPart) and isinstance(CodePart("x"), SegmentPart)


def test_containers_are_held_by_reference():
    shared = {"k": "v"}
    unit = Data("x", extensions=shared)
    shared["k2"] = "v2"
    assert unit.extensions is shared


def test_deep_copy_and_pickle_share_nothing():
    unit = full_unit()
    for twin in (copy.deepcopy(unit), pickle.loads(pickle.dumps(unit))):
        assert twin == unit and type(twin) is Data
        twin.targets["de"].tags.parts.append(TextPart("!"))
        twin.tags.source_tag_map["1"].attributes["x"] = "z"
        twin.comments[0].origin.system = "tmx"
        twin.extensions["new"] = "1"
        assert unit == full_unit()


@pytest.mark.compiled_only
def test_getstate_lists_set_fields_in_order():
    state = Plural("v", 3).__getstate__()
    assert list(state) == ["variant", "count", "category", "extensions"]
    restored = Plural.__new__(Plural, "placeholder")
    restored.__setstate__(state)
    assert restored == Plural("v", 3)


def test_tie_data_defaults_and_types():
    assert len(TieType) == 61
    members = list(TieType)
    assert members[0] is TieType.A_OPEN and members[-1] is TieType.PLACEHOLDER_STANDALONE
    assert TieType.BR == "br.standalone" and str(TieType.BR) == "br.standalone"
    assert TieType("custom.standalone") is TieType.CUSTOM_STANDALONE
    with pytest.raises(ValueError):
        TieType("blink.open")
    a, b = TieData("1", TieType.B_OPEN), TieData("1", TieType.B_OPEN)
    a.attributes["k"] = "v"
    assert b.attributes == {}
    assert (b.attribute_data, b.position, b.order, b.pair_id, b.original_name, b.original_text) == ("", 0, 0, None, None, None)
    b.type = TieType.B_CLOSE
    assert b.type is TieType.B_CLOSE
