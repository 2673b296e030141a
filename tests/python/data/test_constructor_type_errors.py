"""The record constructors name a wrong value's type the same way in the
compiled and the interpreted build: a tuple is "tuple", whatever it holds.
In the compiled build a field assigned after construction is checked too,
with the same messages."""

from decimal import Decimal

import pytest

from varno.parse.write import ExportProxy
from varno.parse.write.regen import RegenProxy
from varno.data.structure import (
    AdjacentContext,
    BaseStructure,
    CodePart,
    Comment,
    ConversionStats,
    Data,
    Meta,
    Origin,
    Plural,
    StreamingStructure,
    Tags,
    TargetData,
    TargetTags,
    TextPart,
    TranslationStatus,
)
from varno.data.tag_types import TieData, TieType
from varno.types.content import (
    ConversionDiagnostic,
    ConversionReport,
    InlineCode,
    InlineCodeKind,
    InlineSemantic,
    NativeCode,
    Segment,
    TagAttribute,
    TagSyntax,
)
from varno.types.match import MatchResult

HTML_B = NativeCode(TagSyntax.HTML, "b")


def inline_code(**changes):
    fields = dict(id="1", kind=InlineCodeKind.OPEN, semantic=InlineSemantic.STRONG, pair_id=None,
                  alignment_id=None, text_offset=0, order=0, native=HTML_B)
    fields.update(changes)
    return InlineCode(**fields)


def match(**changes):
    fields = dict(unit_id="u", score=0.5, kind="fuzzy", source_equal=True, tags_equal=True,
                  previous_equal=False, next_equal=False)
    fields.update(changes)
    return MatchResult(**fields)


@pytest.mark.parametrize(
    "build, message",
    [
        # Tuples, empty or not, are named by their type alone.
        (lambda: Data(()), "str object expected; got tuple"),
        (lambda: Data((1, 2)), "str object expected; got tuple"),
        (lambda: TextPart(("a",)), "str object expected; got tuple"),
        (lambda: CodePart(()), "str object expected; got tuple"),
        (lambda: Data("x", target=(1,)), "str or None object expected; got tuple"),
        (lambda: Data("x", targets=()), "dict object expected; got tuple"),
        (lambda: Data("x", comments=("c",)), "list object expected; got tuple"),
        (lambda: Data("x", plural=()), "varno.data.structure.Plural or None object expected; got tuple"),
        (lambda: Data("x", previous_context=()), "varno.data.structure.AdjacentContext or None object expected; got tuple"),
        (lambda: Data("x", status=()), "varno.data.structure.TranslationStatus object expected; got tuple"),
        (lambda: Plural("v", ()), "int or None object expected; got tuple"),
        (lambda: Meta(max_length=(1, 2)), "int or None object expected; got tuple"),
        (lambda: Origin(project=()), "str or None object expected; got tuple"),
        (lambda: Comment("c", origin=()), "varno.data.structure.Origin or None object expected; got tuple"),
        (lambda: Tags(source_parts=(TextPart("a"),)), "list object expected; got tuple"),
        (lambda: TargetTags(tag_map=()), "dict object expected; got tuple"),
        (lambda: TargetData(tags=()), "varno.data.structure.TargetTags or None object expected; got tuple"),
        (lambda: AdjacentContext(extensions=()), "dict object expected; got tuple"),
        (lambda: TieData((), TieType.BR), "str object expected; got tuple"),
        (lambda: TieData("1", TieType.BR, position=(1,)), "int object expected; got tuple"),
        (lambda: BaseStructure((), None, {}), "str object expected; got tuple"),
        (lambda: BaseStructure("en", (), {}), "str or None object expected; got tuple"),
        (lambda: BaseStructure("en", None, ()), "dict object expected; got tuple"),
        (lambda: StreamingStructure("en", None, iter(()), format_version=()), "str object expected; got tuple"),
        (lambda: ConversionStats(1, 2, 3, (4,), 1.0), "int object expected; got tuple"),
        (lambda: ConversionStats(1, 2, 3, 4, ()), "float object expected; got tuple"),
        (lambda: ExportProxy(()), "union[varno.data.structure.BaseStructure, varno.data.structure.StreamingStructure] object expected; got tuple"),
        (lambda: RegenProxy((1,)), "union[varno.data.structure.BaseStructure, varno.data.structure.StreamingStructure] object expected; got tuple"),
        (lambda: match(unit_id=()), "str object expected; got tuple"),
        (lambda: match(score=(0.5,)), "float object expected; got tuple"),
        (lambda: TagAttribute(None, (), "v"), "str object expected; got tuple"),
        (lambda: NativeCode((), "b"), "varno.types.content.TagSyntax object expected; got tuple"),
        (lambda: inline_code(text_offset=()), "int object expected; got tuple"),
        (lambda: inline_code(native=()), "varno.types.content.NativeCode object expected; got tuple"),
        (lambda: Segment(()), "list object expected; got tuple"),
        (lambda: Segment(codes=((1, 2),)), "dict object expected; got tuple"),
        # Other wrong values keep their messages.
        (lambda: BaseStructure("en", None, {}, ["de"]), "tuple object expected; got list"),
        (lambda: NativeCode(TagSyntax.HTML, "b", attributes=[]), "tuple object expected; got list"),
        (lambda: ConversionReport([]), "tuple object expected; got list"),
        (lambda: Data(None), "str object expected; got None"),
        (lambda: Data("x", meta=None), "varno.data.structure.Meta object expected; got None"),
        (lambda: Data("x", status="new"), "varno.data.structure.TranslationStatus object expected; got str"),
        (lambda: TieData("1", "br.standalone"), "varno.data.tag_types.TieType object expected; got str"),
        (lambda: Plural("v", 1.0), "int or None object expected; got float"),
        (lambda: Comment("c", origin=Meta()), "varno.data.structure.Origin or None object expected; got varno.data.structure.Meta"),
        (lambda: match(source_equal=1), "bool object expected; got int"),
        (lambda: match(can_apply=None), "bool object expected; got None"),
        (lambda: ConversionStats(1, 2, 3, 4, "1"), "float object expected; got str"),
        (lambda: ConversionStats(1, 2, 3, 4, 2**2000), "float object expected; got int"),
        (lambda: inline_code(kind="open"), "varno.types.content.InlineCodeKind object expected; got str"),
        (lambda: ConversionDiagnostic("1", TagSyntax.HTML, TagSyntax.DOCX, "exact", "m"),
         "varno.types.content.ConversionOutcome object expected; got str"),
    ],
)
def test_wrong_values_name_their_type(build, message):
    with pytest.raises(TypeError) as raised:
        build()
    assert str(raised.value) == message


def test_related_types_are_accepted_and_floats_converted():
    assert Plural("x", True).count is True
    assert TieData("1", TieType.BR, position=True).position == 1
    assert Data(TranslationStatus.NEW).source == "new"
    assert ConversionStats(1, 2, 3, 4, 2).seconds == 2.0 and type(ConversionStats(1, 2, 3, 4, 2).seconds) is float
    assert ConversionStats(1, 2, 3, 4, Decimal("1.5")).seconds == 1.5
    assert match(score=1).score == 1.0
    words = type("Words", (tuple,), {})(("de",))
    assert BaseStructure("en", None, {}, words).target_locales is words


def test_the_first_wrong_field_is_named():
    # The first wrong field in declaration order is the one named.
    with pytest.raises(TypeError, match="^str or None object expected; got int$"):
        Data("x", 1, [], meta=None)


@pytest.mark.compiled_only
@pytest.mark.parametrize("record, field", [(StreamingStructure, "items"), (BaseStructure, "data"), (Segment, "parts")])
def test_an_instance_made_without_its_constructor_has_its_fields_unset(record, field):
    instance = record.__new__(record)
    with pytest.raises(AttributeError, match=f"^attribute '{field}' of '{record.__name__}' undefined$"):
        getattr(instance, field)


class Words(tuple):
    pass


def document():
    return BaseStructure("en", None, {})


@pytest.mark.compiled_only
@pytest.mark.parametrize(
    "build, field, value, message",
    [
        (lambda: Data("x"), "source", (), "str object expected; got tuple"),
        (lambda: Data("x"), "source", (1, 2), "str object expected; got tuple"),
        (lambda: Data("x"), "source", None, "str object expected; got None"),
        (lambda: Data("x"), "source", Words(("a",)), f"str object expected; got {__name__}.Words"),
        (lambda: Data("x"), "target", (1,), "str or None object expected; got tuple"),
        (lambda: Data("x"), "targets", (), "dict object expected; got tuple"),
        (lambda: Data("x"), "comments", ("c",), "list object expected; got tuple"),
        (lambda: Data("x"), "plural", (), "varno.data.structure.Plural or None object expected; got tuple"),
        (lambda: Data("x"), "next_context", (), "varno.data.structure.AdjacentContext or None object expected; got tuple"),
        (lambda: Data("x"), "meta", None, "varno.data.structure.Meta object expected; got None"),
        (lambda: Data("x"), "status", (), "varno.data.structure.TranslationStatus object expected; got tuple"),
        (lambda: Data("x"), "status", "new", "varno.data.structure.TranslationStatus object expected; got str"),
        (lambda: TextPart("a"), "value", ("a",), "str object expected; got tuple"),
        (lambda: CodePart("1"), "ref", (), "str object expected; got tuple"),
        (lambda: Plural("v"), "count", (), "int or None object expected; got tuple"),
        (lambda: Plural("v"), "count", 1.0, "int or None object expected; got float"),
        (lambda: Plural("v"), "category", "one", "varno.data.structure.PluralCategory or None object expected; got str"),
        (lambda: Meta(), "max_length", (1, 2), "int or None object expected; got tuple"),
        (lambda: Origin(), "project", (), "str or None object expected; got tuple"),
        (lambda: Comment("c"), "origin", (), "varno.data.structure.Origin or None object expected; got tuple"),
        (lambda: Comment("c"), "origin", Meta(), "varno.data.structure.Origin or None object expected; got varno.data.structure.Meta"),
        (lambda: Tags(), "source_parts", (TextPart("a"),), "list object expected; got tuple"),
        (lambda: TargetTags(), "tag_map", (), "dict object expected; got tuple"),
        (lambda: TargetData(), "tags", (), "varno.data.structure.TargetTags or None object expected; got tuple"),
        (lambda: AdjacentContext(), "extensions", (), "dict object expected; got tuple"),
        (lambda: TieData("1", TieType.BR), "id", (), "str object expected; got tuple"),
        (lambda: TieData("1", TieType.BR), "position", (1,), "int object expected; got tuple"),
        (lambda: TieData("1", TieType.BR), "type", "br.standalone", "varno.data.tag_types.TieType object expected; got str"),
        (document, "source_language", (), "str or None object expected; got tuple"),
        (document, "target_locales", ["de"], "tuple object expected; got list"),
        (document, "data", (), "dict object expected; got tuple"),
        (lambda: StreamingStructure("en", None, iter(())), "format_version", (), "str object expected; got tuple"),
        (lambda: ConversionStats(1, 2, 3, 4, 1.0), "output_bytes", (4,), "int object expected; got tuple"),
        (lambda: ConversionStats(1, 2, 3, 4, 1.0), "seconds", (), "float object expected; got tuple"),
        (lambda: ConversionStats(1, 2, 3, 4, 1.0), "seconds", "1", "float object expected; got str"),
        (lambda: ExportProxy(document()), "_document", (),
         "union[varno.data.structure.BaseStructure, varno.data.structure.StreamingStructure] object expected; got tuple"),
        (lambda: match(), "unit_id", (), "str object expected; got tuple"),
        (lambda: match(), "score", (0.5,), "float object expected; got tuple"),
        (lambda: match(), "source_equal", 1, "bool object expected; got int"),
        (lambda: match(), "can_apply", None, "bool object expected; got None"),
        (lambda: Segment(), "parts", (), "list object expected; got tuple"),
        (lambda: Segment(), "codes", ((1, 2),), "dict object expected; got tuple"),
    ],
)
def test_assignment_after_construction_names_the_type_and_keeps_the_field(build, field, value, message):
    record = build()
    before = getattr(record, field)
    with pytest.raises(TypeError) as raised:
        setattr(record, field, value)
    assert str(raised.value) == message
    after = getattr(record, field)  # numbers and flags come back boxed anew
    assert after == before and type(after) is type(before)


@pytest.mark.compiled_only
def test_restored_state_is_checked_like_an_assignment():
    plural = Plural("v", 2)
    with pytest.raises(TypeError, match=r"^int or None object expected; got tuple$"):
        plural.__setstate__({"count": ()})
    assert plural.count == 2
