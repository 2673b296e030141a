import dataclasses

import pytest

from varno.data.structure import CodePart, TextPart
from varno.types.content import (
    ConversionDiagnostic,
    ConversionOutcome,
    ConversionReport,
    InlineCode,
    InlineCodeKind,
    InlineSemantic,
    NativeCode,
    Segment,
    TagAttribute,
    TagIntegrityError,
    TagSyntax,
)

OPEN, CLOSE, STANDALONE = InlineCodeKind.OPEN, InlineCodeKind.CLOSE, InlineCodeKind.STANDALONE


def code(code_id, kind=STANDALONE, pair_id=None, equivalent_text=None):
    native = NativeCode(TagSyntax.HTML, "b", equivalent_text=equivalent_text)
    return InlineCode(code_id, kind, InlineSemantic.GENERIC, pair_id, None, 0, 0, native)


def segment(*items, codes=None):
    """Parts from strings (text) and one-element tuples (code refs)."""
    parts = [CodePart(item[0]) if isinstance(item, tuple) else TextPart(item) for item in items]
    return Segment(parts, codes if codes is not None else {})


def test_enumerations_are_strings_looked_up_by_value():
    assert TagSyntax("xliff-2.1") is TagSyntax.XLIFF_21
    assert str(TagSyntax.XLIFF_21) == "xliff-2.1"
    assert [member.value for member in InlineCodeKind] == [
        "open", "close", "standalone", "isolated-open", "isolated-close", "annotation-open", "annotation-close",
    ]
    with pytest.raises(ValueError):
        TagSyntax("XLIFF_21")


def test_records_compare_hash_and_print_by_fields():
    first = NativeCode(TagSyntax.HTML, "b")
    assert (first.namespace, first.attributes, first.payload, first.equivalent_text) == (None, (), None, None)
    assert first == NativeCode(TagSyntax.HTML, "b")
    assert hash(first) == hash(NativeCode(TagSyntax.HTML, "b"))
    assert repr(TagAttribute(None, "href", "a.html")) == "TagAttribute(namespace=None, name='href', value='a.html')"
    assert Segment() == Segment([], {})
    with pytest.raises(TypeError):
        {Segment()}


def test_immutable_records_refuse_changes():
    attribute = TagAttribute(None, "href", "a.html")
    with pytest.raises(AttributeError):
        attribute.name = "src"
    with pytest.raises(AttributeError):
        del attribute.value
    with pytest.raises(AttributeError):
        Segment().extra = 1


# The interpreter's own frozen slotted dataclasses fail with TypeError here.
@pytest.mark.compiled_only
def test_immutable_records_take_no_new_attributes():
    with pytest.raises(AttributeError):
        TagAttribute(None, "href", "a.html").extra = 1


def test_each_segment_gets_its_own_containers():
    one, two = Segment(), Segment()
    one.parts.append(TextPart("x"))
    assert two.parts == [] and one.codes is not two.codes


@pytest.mark.parametrize(
    "build, message",
    [
        (lambda: NativeCode("html", "b"), "varno.types.content.TagSyntax object expected; got str"),
        (lambda: NativeCode(TagSyntax.HTML, "b", attributes=[]), "tuple object expected; got list"),
        (lambda: TagAttribute(None, "x", 1), "str object expected; got int"),
        (lambda: code(1), "str object expected; got int"),
        (lambda: Segment("ab"), "list object expected; got str"),
        (lambda: ConversionReport([]), "tuple object expected; got list"),
    ],
)
def test_fields_take_only_their_types(build, message):
    with pytest.raises(TypeError) as raised:
        build()
    assert str(raised.value) == message


@pytest.mark.compiled_only
def test_segment_assignment_of_a_wrong_type_keeps_the_field():
    target = Segment()
    with pytest.raises(TypeError):
        target.codes = []
    assert target.codes == {}


def test_conversion_report_is_exact_only_without_diagnostics():
    assert ConversionReport().is_exact
    exact = ConversionDiagnostic("c1", TagSyntax.HTML, TagSyntax.TMX_14, ConversionOutcome.EXACT, "kept")
    assert not ConversionReport((exact,)).is_exact


def test_plain_text_uses_equivalent_texts_and_skips_missing_codes():
    codes = {"a": code("a", equivalent_text="[A]"), "b": code("b"), "e": code("e", equivalent_text="")}
    assert segment("x", ("a",), "y", ("b",), ("e",), ("gone",), "z", codes=codes).plain_text == "x[A]yz"
    assert Segment().plain_text == ""
    assert segment("only", " text").plain_text == "only text"


@pytest.mark.parametrize(
    "target, message",
    [
        (segment(codes={"b": code("b"), "a": code("a")}), "Inline codes are not referenced by parts: a, b"),
        (segment(("x",), "t", ("x",), codes={"x": code("x")}), "Inline code 'x' is referenced more than once"),
        (segment(("x",), ("x",)), "Inline code reference 'x' is dangling"),
        (
            segment(("o",), codes={"o": code("o", OPEN, "p"), "left": code("left")}),
            "Inline codes are not referenced by parts: left",
        ),
        (segment(("o1",), ("o2",), codes={"o1": code("o1", OPEN, "p"), "o2": code("o2", OPEN, "p")}), "Inline pair 'p' is incomplete"),
        (
            segment(("c",), ("o",), codes={"o": code("o", OPEN, "later"), "c": code("c", CLOSE, "first")}),
            "Inline pair 'first' is incomplete",
        ),
    ],
    ids=["unreferenced", "duplicate", "dangling-first", "unreferenced-before-pairs", "two-opens", "first-pair-first"],
)
def test_validate_reports_the_first_fault(target, message):
    before = dataclasses.replace(target, parts=list(target.parts), codes=dict(target.codes))
    with pytest.raises(TagIntegrityError) as raised:
        target.validate()
    assert str(raised.value) == message
    assert isinstance(raised.value, ValueError)
    assert target == before


@pytest.mark.parametrize(
    "kinds",
    [
        (OPEN, CLOSE, CLOSE),
        (OPEN, STANDALONE),
        (STANDALONE,),
        (InlineCodeKind.ISOLATED_OPEN,),
        (InlineCodeKind.ISOLATED_CLOSE,),
        (InlineCodeKind.ANNOTATION_OPEN,),
        (InlineCodeKind.ANNOTATION_CLOSE,),
    ],
)
def test_pairs_are_judged_by_the_set_of_kinds(kinds):
    codes = {f"c{index}": code(f"c{index}", kind, "p") for index, kind in enumerate(kinds)}
    segment(*[(key,) for key in codes], codes=codes).validate()


def test_validate_accepts_unpaired_opens_and_keys_other_than_ids():
    segment(("k",), codes={"k": code("other", OPEN)}).validate()
    Segment().validate()


@pytest.mark.parametrize(
    "target",
    [Segment([3], {}), Segment([CodePart("x")], {"x": "not a code"})],
    ids=["part", "code"],
)
def test_wrong_element_types_raise_type_error(target):
    with pytest.raises(TypeError):
        target.validate()
    with pytest.raises(TypeError):
        target.plain_text
