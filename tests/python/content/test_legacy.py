import pytest

from varno.data.structure import CodePart, TextPart
from varno.data.tag_types import TieData, TieType
from varno.types.content import (
    InlineCodeKind,
    InlineSemantic,
    TagAttribute,
    TagIntegrityError,
    TagSyntax,
    legacy_parts_match_text,
    segment_from_legacy,
)

PLACEHOLDER_ATTRIBUTES = {
    "varno.placeholder.token": "\ue000ph1\ue001",
    "varno.placeholder.syntax": "c-printf",
    "Data-X": "Kept",
}


def bold_pair():
    parts = [TextPart("Hello "), CodePart("1"), TextPart("world"), CodePart("2")]
    tag_map = {
        "1": TieData("1", TieType.B_OPEN, position=6, order=0, pair_id="p1"),
        "2": TieData("2", TieType.B_CLOSE, position=11, order=1, pair_id="p1"),
    }
    return parts, tag_map


def placeholder_unit():
    parts = [TextPart("Count: "), CodePart("ph1")]
    tag_map = {"ph1": TieData("ph1", TieType.PLACEHOLDER_STANDALONE, attributes=dict(PLACEHOLDER_ATTRIBUTES))}
    return "Count: \ue000ph1\ue001", parts, tag_map


def test_paired_codes_become_open_and_close():
    parts, tag_map = bold_pair()
    result = segment_from_legacy("Hello world", parts, tag_map, syntax=TagSyntax.XLIFF_12)
    assert result.parts == parts and result.parts is not parts
    assert result.parts[1] is parts[1]
    opening, closing = result.codes["1"], result.codes["2"]
    assert (opening.kind, closing.kind) == (InlineCodeKind.OPEN, InlineCodeKind.CLOSE)
    assert opening.semantic is closing.semantic is InlineSemantic.STRONG
    assert (opening.native.name, closing.native.name) == ("b", "b")
    assert (opening.pair_id, opening.text_offset, closing.order) == ("p1", 6, 1)
    assert opening.native.syntax is TagSyntax.XLIFF_12
    assert result.plain_text == "Hello world"


@pytest.mark.parametrize(
    "text, parts",
    [
        ("", []),
        ("Hello", []),
        ("Hello world", [TextPart("Goodbye"), CodePart("1"), CodePart("2")]),
    ],
    ids=["empty", "no-parts", "parts-spell-other-text"],
)
def test_untrusted_parts_leave_the_text_alone(text, parts):
    _, tag_map = bold_pair()
    result = segment_from_legacy(text, parts, tag_map, syntax=TagSyntax.HTML)
    assert result.parts == ([TextPart(text)] if text else [])
    assert result.codes == {}


def test_placeholder_code_matches_by_its_token_and_drops_engine_attributes():
    text, parts, tag_map = placeholder_unit()
    assert legacy_parts_match_text(text, parts, tag_map)
    # Without the map every code is empty, so the token is not expected.
    assert not legacy_parts_match_text(text, parts)
    assert legacy_parts_match_text("Count: ", parts, None)
    native = segment_from_legacy(text, parts, tag_map, syntax=TagSyntax.TMX_14).codes["ph1"].native
    assert native.name == "placeholder"
    assert native.attributes == (TagAttribute(None, "Data-X", "Kept"),)


def test_match_ignores_codes_missing_from_the_map_and_compares_exactly():
    parts = [TextPart("a"), CodePart("nowhere"), TextPart("b")]
    assert legacy_parts_match_text("ab", parts, {})
    assert not legacy_parts_match_text("ab ", parts, {})
    assert not legacy_parts_match_text("e\u0301", [TextPart("\u00e9")])


@pytest.mark.parametrize(
    "parts, tag_map, message",
    [
        ([TextPart("x")], {"1": TieData("1", TieType.BR)}, "Inline codes are not referenced by parts: 1"),
        ([TextPart("x"), CodePart("9")], {}, "Inline code reference '9' is dangling"),
        (
            [TextPart("x"), CodePart("1")],
            {"1": TieData("1", TieType.B_OPEN, pair_id="p")},
            "Inline pair 'p' is incomplete",
        ),
    ],
    ids=["extra-entry", "missing-entry", "half-pair"],
)
def test_inconsistent_tag_data_is_refused(parts, tag_map, message):
    with pytest.raises(TagIntegrityError) as raised:
        segment_from_legacy("x", parts, tag_map, syntax=TagSyntax.HTML)
    assert str(raised.value) == message


@pytest.mark.parametrize(
    "tie_type, kind, semantic, name",
    [
        (TieType.BR, InlineCodeKind.STANDALONE, InlineSemantic.LINE_BREAK, "br"),
        (TieType.IMG, InlineCodeKind.STANDALONE, InlineSemantic.IMAGE, "img"),
        (TieType.WBR, InlineCodeKind.STANDALONE, InlineSemantic.GENERIC, "wbr"),
        (TieType.VAR_OPEN, InlineCodeKind.OPEN, InlineSemantic.VARIABLE, "var"),
        (TieType.EM_CLOSE, InlineCodeKind.CLOSE, InlineSemantic.EMPHASIS, "em"),
        (TieType.STRONG_OPEN, InlineCodeKind.OPEN, InlineSemantic.STRONG, "strong"),
        (TieType.A_OPEN, InlineCodeKind.OPEN, InlineSemantic.LINK, "a"),
        (TieType.BDI_OPEN, InlineCodeKind.OPEN, InlineSemantic.GENERIC, "bdi"),
        (TieType.ABBR_OPEN, InlineCodeKind.OPEN, InlineSemantic.GENERIC, "abbr"),
        (TieType.CUSTOM_CLOSE, InlineCodeKind.CLOSE, InlineSemantic.GENERIC, "custom"),
        (TieType.PLACEHOLDER_STANDALONE, InlineCodeKind.STANDALONE, InlineSemantic.GENERIC, "placeholder"),
    ],
)
def test_kind_semantic_and_default_name_follow_the_type(tie_type, kind, semantic, name):
    tag_map = {"c": TieData("c", tie_type, original_name="", pair_id=None)}
    result = segment_from_legacy("", [CodePart("c")], tag_map, syntax=TagSyntax.HTML).codes["c"]
    assert (result.kind, result.semantic, result.native.name) == (kind, semantic, name)


@pytest.mark.parametrize(
    "attributes, original_name, alignment_id, equivalent_text, name",
    [
        ({"xid": "", "i": "7"}, "Strong", "7", None, "Strong"),
        ({"xid": "x1", "i": "7"}, None, "x1", None, "br"),
        ({"i": ""}, None, "", None, "br"),
        ({"equiv-text": "\n"}, None, None, "\n", "br"),
    ],
)
def test_alignment_id_name_and_equivalent_text(attributes, original_name, alignment_id, equivalent_text, name):
    tag_map = {"c": TieData("c", TieType.BR, attributes=attributes, original_name=original_name, original_text="<br/>")}
    result = segment_from_legacy("", [CodePart("c")], tag_map, syntax=TagSyntax.HTML).codes["c"]
    assert result.alignment_id == alignment_id
    assert result.native.equivalent_text == equivalent_text
    assert result.native.name == name
    assert result.native.payload == "<br/>"
    assert [attribute.name for attribute in result.native.attributes] == list(attributes)


@pytest.mark.parametrize(
    "call",
    [
        lambda: segment_from_legacy("x", [TextPart("x"), 5], {}, syntax=TagSyntax.HTML),
        lambda: segment_from_legacy("", [CodePart("c")], {"c": "not tie data"}, syntax=TagSyntax.HTML),
        lambda: legacy_parts_match_text("x", [CodePart("c")], {"c": TieData("c", TieType.BR, {"varno.placeholder.token": 1})}),
    ],
    ids=["part", "entry", "token"],
)
def test_wrong_element_types_raise_type_error(call):
    with pytest.raises(TypeError):
        call()
