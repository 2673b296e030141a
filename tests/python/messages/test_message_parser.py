from decimal import Decimal

import pytest

import varno.messages
from varno.messages import (
    ArgumentNode,
    MessageFormatError,
    MessageOption,
    MessageParser,
    PoundNode,
    SelectNode,
    SelectorKind,
    TextNode,
    parse_message,
)

P = SelectorKind.PLURAL


@pytest.mark.parametrize(
    ("pattern", "expected"),
    [
        ("", ()),
        ("Hello", (TextNode("Hello"),)),
        ("It''s {n}", (TextNode("It's "), ArgumentNode("n"))),
        ("'{x}'", (TextNode("{x}"),)),
        ("don't", (TextNode("don't"),)),
        ("'", (TextNode("'"),)),
        ("'{never closed", (TextNode("{never closed"),)),
        ("'{a''b}' c", (TextNode("{a'b} c"),)),
        ("a '#' b", (TextNode("a '#' b"),)),
        ("# {n}", (TextNode("# "), ArgumentNode("n"))),
        ("{ n }", (ArgumentNode("n"),)),
        ("{n,}", (ArgumentNode("n", ""),)),
        ("{n, number, }", (ArgumentNode("n", "number", ""),)),
        ("{n, date, {a{b}}}", (ArgumentNode("n", "date", "{a{b}}"),)),
        ("{n, number, 'x'}", (ArgumentNode("n", "number", "'x'"),)),
        ("{n, plural}", (ArgumentNode("n", "plural"),)),
        ("{n, Plural, one {x}}", (ArgumentNode("n", "Plural", "one {x}"),)),
        ("{a b'#{, x}", (ArgumentNode("a b'#{", "x"),)),
    ],
)
def test_text_and_arguments(pattern: str, expected: tuple[object, ...]) -> None:
    assert parse_message(pattern) == expected


def test_plural_with_offset_and_pound() -> None:
    parsed = parse_message("{n, plural, offset:1 one {# item} other {# items}}")
    assert parsed == (
        SelectNode(
            "n",
            P,
            Decimal(1),
            (
                MessageOption("one", (PoundNode(), TextNode(" item"))),
                MessageOption("other", (PoundNode(), TextNode(" items"))),
            ),
        ),
    )
    assert parse_message("{n, plural, offset: 2 other {x}}")[0].offset == 2  # type: ignore[union-attr]
    assert parse_message("{n, plural, offset:-1.5e1 other {x}}")[0].offset == Decimal("-15")  # type: ignore[union-attr]


@pytest.mark.parametrize(
    ("pattern", "option_message"),
    [
        ("{n, plural, one {'#'} other {#}}", (TextNode("#"),)),
        ("{n, plural, other {{m, select, other {#}}}}", (SelectNode("m", SelectorKind.SELECT, Decimal(0), (MessageOption("other", (TextNode("#"),)),)),)),
        ("{n, plural, one { x } other {y}}", (TextNode(" x "),)),
        ("{n, selectordinal, one {#st} other {#th}}", (PoundNode(), TextNode("st"))),
    ],
)
def test_option_messages(pattern: str, option_message: tuple[object, ...]) -> None:
    node = parse_message(pattern)[0]
    assert isinstance(node, SelectNode)
    assert node.options[0].message == option_message


def test_selectors_are_kept_as_written() -> None:
    node = parse_message("{n, plural, =0 {none} one {a} =1 {b} other {#}}")[0]
    assert isinstance(node, SelectNode)
    assert [o.selector for o in node.options] == ["=0", "one", "=1", "other"]
    select = parse_message("{g, select, offset:1 {a} other {b}}")[0]
    assert isinstance(select, SelectNode)
    assert select.offset == 0 and select.options[0].selector == "offset:1"


@pytest.mark.parametrize(
    ("pattern", "message"),
    [
        ("{n, plural, = 0 {x} other {y}}", "Expected '{' at character 14"),
        ("{}", "Empty argument name at character 1"),
        ("{ , x}", "Empty argument name at character 2"),
        ("{n", "Unterminated argument"),
        ("{n, number", "Unterminated argument"),
        ("{n, number, x", "Unterminated argument style"),
        ("{n, plural, one {a} one {b} other {c}}", "Duplicate plural option 'one' in argument 'n'"),
        ("{n, plural, =1 {a} other {b} =1 {c}}", "Duplicate plural option '=1' in argument 'n'"),
        ("{g, select, a {x} a {y} other {z}}", "Duplicate select option 'a' in argument 'g'"),
        ("{n, select, a {x}}", "select argument 'n' requires an 'other' option"),
        ("{n, select,}", "select argument 'n' requires an 'other' option"),
        ("{count, plural, one {x}}", "plural argument 'count' requires an 'other' option"),
        ("{n, plural, offset:x other {y}}", "Invalid plural offset 'x'"),
        ("{n, plural, offset:{x} other {y}}", "Expected token at character 19"),
        ("{n, plural, other {x}", "Expected token at character 21"),
        ("{n, select, other {x", "Expected '}' at character 20"),
        ("{n, plural, other", "Expected '{' at character 17"),
    ],
)
def test_errors(pattern: str, message: str) -> None:
    with pytest.raises(MessageFormatError) as caught:
        parse_message(pattern)
    assert str(caught.value) == message
    assert isinstance(caught.value, ValueError)


def test_limits() -> None:
    nested = "{a, select, other {{b, select, other {x}}}}"
    assert parse_message("{a, select, other {x}}", maximum_nesting=1)
    with pytest.raises(MessageFormatError, match="^Message nesting exceeds 1$"):
        parse_message(nested, maximum_nesting=1)
    assert parse_message(nested, maximum_nesting=2)
    with pytest.raises(ValueError, match="^maximum_nesting must be at least 1$") as caught:
        parse_message("x", maximum_nesting=0)
    assert type(caught.value) is ValueError
    assert parse_message("abcde", maximum_length=5) == (TextNode("abcde"),)
    with pytest.raises(MessageFormatError, match="^Message pattern exceeds 5 characters$"):
        parse_message("abcdef", maximum_length=5, maximum_nesting=0)
    with pytest.raises(MessageFormatError, match="^Message pattern exceeds -1 characters$"):
        parse_message("", maximum_length=-1)


def test_default_nesting_is_64_levels() -> None:
    def nest(levels: int) -> str:
        return "{a, select, other {" * levels + "x" + "}}" * levels

    assert parse_message(nest(64))
    with pytest.raises(MessageFormatError, match="^Message nesting exceeds 64$"):
        parse_message(nest(65))
    # A caller's very high limit fails cleanly instead of exhausting the stack.
    with pytest.raises(MessageFormatError, match="^Message nesting exceeds 200$"):
        parse_message(nest(5000), maximum_nesting=10**9)


def test_parser_state_and_types() -> None:
    parser = MessageParser("a{b}")
    assert parser.parse() == (TextNode("a"), ArgumentNode("b"))
    assert parser.parse() == ()
    with pytest.raises(TypeError, match="^str object expected; got int$"):
        parse_message(5)  # type: ignore[arg-type]
    with pytest.raises(TypeError):
        parse_message("x", maximum_length="9")  # type: ignore[arg-type]


def test_nodes_are_immutable_values() -> None:
    node = ArgumentNode("n", "number")
    assert node == ArgumentNode(name="n", format_type="number") and hash(node) == hash(ArgumentNode("n", "number"))
    assert repr(node) == "ArgumentNode(name='n', format_type='number', style=None)"
    with pytest.raises(AttributeError):
        node.name = "m"  # type: ignore[misc]
    assert not hasattr(node, "__dict__")
    assert [k.value for k in SelectorKind] == ["select", "plural", "selectordinal"]


def test_public_names() -> None:
    from varno.messages import message_format

    assert message_format.__all__ == [
        "ArgumentNode", "Message", "MessageFormatError", "MessageNode", "MessageOption", "MessageParser",
        "MessageValue", "PoundNode", "SelectNode", "SelectorKind", "TextNode", "format_message", "parse_message",
    ]
    assert len(varno.messages.__all__) == 22
    assert all(hasattr(varno.messages, name) for name in varno.messages.__all__)
