"""ICU MessageFormat: syntax tree, parser and formatter."""

from __future__ import annotations

from collections.abc import Mapping
from dataclasses import dataclass
from decimal import Decimal, InvalidOperation
from functools import lru_cache
from typing import Final, Union

from varno.compat import StrEnum
from varno.messages.plural_rules import PluralType, plural_category

__all__ = [
    "ArgumentNode",
    "Message",
    "MessageFormatError",
    "MessageNode",
    "MessageOption",
    "MessageParser",
    "MessageValue",
    "PoundNode",
    "SelectNode",
    "SelectorKind",
    "TextNode",
    "format_message",
    "parse_message",
]

DEFAULT_MAXIMUM_NESTING: Final = 64
DEFAULT_MAXIMUM_LENGTH: Final = 1_000_000
# A caller may raise the nesting limit; parsing and formatting recurse once
# per level, so levels beyond this fail cleanly instead of exhausting the stack.
_HARD_MAXIMUM_NESTING: Final = 200
# Only patterns up to this many code points enter the parse cache, so that
# 1024 cached entries stay within tens of megabytes whatever callers send.
_MAXIMUM_CACHED_LENGTH: Final = 4096
_PARSE_CACHE_SIZE: Final = 1024
# Numbers whose integral digits or fraction digits pass this bound are not
# written out: "1e999999" would otherwise become a million-digit text.
_MAXIMUM_NUMBER_DIGITS: Final = 4300
_OFFSET_PREFIX: Final = "offset:"


class MessageFormatError(ValueError):
    """A malformed ICU pattern, or a message that cannot be formatted."""


class SelectorKind(StrEnum):
    SELECT = "select"
    PLURAL = "plural"
    SELECT_ORDINAL = "selectordinal"


_SELECTOR_VALUES: Final = frozenset(kind.value for kind in SelectorKind)


@dataclass(frozen=True, slots=True)
class TextNode:
    value: str


@dataclass(frozen=True, slots=True)
class ArgumentNode:
    name: str
    format_type: str | None = None
    style: str | None = None


@dataclass(frozen=True, slots=True)
class PoundNode:
    pass


@dataclass(frozen=True, slots=True)
class MessageOption:
    selector: str
    message: Message


@dataclass(frozen=True, slots=True)
class SelectNode:
    name: str
    kind: SelectorKind
    offset: Decimal
    options: tuple[MessageOption, ...]


MessageNode = Union[TextNode, ArgumentNode, PoundNode, SelectNode]
Message = tuple[MessageNode, ...]
MessageValue = Union[str, int, float, Decimal, bool]


def _type_error(expected: str, value: object) -> TypeError:
    got = "None" if value is None else type(value).__name__
    return TypeError(f"{expected} object expected; got {got}")


def _check_int(value: object) -> int:
    if not isinstance(value, int):
        raise _type_error("int", value)
    return value


class MessageParser:
    """One left-to-right parse of one pattern, one character of look-ahead."""

    def __init__(
        self,
        pattern: str,
        *,
        maximum_nesting: int = DEFAULT_MAXIMUM_NESTING,
        maximum_length: int = DEFAULT_MAXIMUM_LENGTH,
    ) -> None:
        if not isinstance(pattern, str):
            raise _type_error("str", pattern)
        _check_int(maximum_nesting)
        _check_int(maximum_length)
        if len(pattern) > maximum_length:
            raise MessageFormatError(f"Message pattern exceeds {maximum_length} characters")
        if maximum_nesting < 1:
            raise ValueError("maximum_nesting must be at least 1")
        self._pattern = pattern
        self._position = 0
        self._maximum_nesting = maximum_nesting

    def parse(self) -> Message:
        return self._parse_message(0, False, None)

    def _parse_message(self, depth: int, in_plural: bool, terminator: str | None) -> Message:
        if depth > self._maximum_nesting:
            raise MessageFormatError(f"Message nesting exceeds {self._maximum_nesting}")
        if depth > _HARD_MAXIMUM_NESTING:
            raise MessageFormatError(f"Message nesting exceeds {_HARD_MAXIMUM_NESTING}")
        nodes: list[MessageNode] = []
        text: list[str] = []
        pattern = self._pattern
        end = len(pattern)
        while self._position < end:
            char = pattern[self._position]
            if terminator is not None and char == terminator:
                break
            if char == "{":
                self._flush_text(nodes, text)
                nodes.append(self._parse_argument(depth + 1))
            elif char == "#" and in_plural:
                self._flush_text(nodes, text)
                nodes.append(PoundNode())
                self._position += 1
            elif char == "'":
                text.append(self._parse_apostrophe(in_plural))
            else:
                text.append(char)
                self._position += 1
        self._flush_text(nodes, text)
        return tuple(nodes)

    def _parse_argument(self, depth: int) -> ArgumentNode | SelectNode:
        self._expect("{")
        name = self._read_until({",", "}"}).strip()
        if not name:
            raise MessageFormatError(f"Empty argument name at character {self._position}")
        if self._peek() == "}":
            self._position += 1
            return ArgumentNode(name)
        self._expect(",")
        format_type = self._read_until({",", "}"}).strip()
        if self._peek() == "}":
            self._position += 1
            return ArgumentNode(name, format_type)
        self._expect(",")
        if format_type in _SELECTOR_VALUES:
            return self._parse_select(name, SelectorKind(format_type), depth)
        return ArgumentNode(name, format_type, self._read_balanced_style().strip())

    def _parse_select(self, name: str, kind: SelectorKind, depth: int) -> SelectNode:
        self._skip_space()
        offset = Decimal(0)
        if kind is not SelectorKind.SELECT and self._pattern.startswith(_OFFSET_PREFIX, self._position):
            self._position += len(_OFFSET_PREFIX)
            self._skip_space()
            token = self._read_until_space_or("{")
            try:
                offset = Decimal(token)
            except (InvalidOperation, ValueError):
                raise MessageFormatError(f"Invalid plural offset {token!r}") from None
        options: list[MessageOption] = []
        seen: set[str] = set()
        while True:
            self._skip_space()
            if self._peek() == "}":
                self._position += 1
                if not any(option.selector == "other" for option in options):
                    raise MessageFormatError(f"{kind.value} argument {name!r} requires an 'other' option")
                return SelectNode(name, kind, offset, tuple(options))
            selector = self._read_until_space_or("{")
            self._skip_space()
            self._expect("{")
            if selector in seen:
                raise MessageFormatError(f"Duplicate {kind.value} option {selector!r} in argument {name!r}")
            message = self._parse_message(depth, kind is not SelectorKind.SELECT, "}")
            self._expect("}")
            seen.add(selector)
            options.append(MessageOption(selector, message))

    def _parse_apostrophe(self, in_plural: bool) -> str:
        pattern = self._pattern
        self._position += 1
        following = self._peek()
        if following == "'":
            self._position += 1
            return "'"
        if following is None or not (following in "{}" or (following == "#" and in_plural)):
            return "'"
        run: list[str] = []
        end = len(pattern)
        while self._position < end:
            char = pattern[self._position]
            self._position += 1
            if char != "'":
                run.append(char)
            elif self._peek() == "'":
                run.append("'")
                self._position += 1
            else:
                break
        return "".join(run)

    def _read_balanced_style(self) -> str:
        pattern = self._pattern
        start = self._position
        depth = 0
        for index in range(start, len(pattern)):
            char = pattern[index]
            if char == "{":
                depth += 1
            elif char == "}":
                if depth == 0:
                    self._position = index + 1
                    return pattern[start:index]
                depth -= 1
        self._position = len(pattern)
        raise MessageFormatError("Unterminated argument style")

    def _read_until(self, delimiters: set[str]) -> str:
        pattern = self._pattern
        start = self._position
        for index in range(start, len(pattern)):
            if pattern[index] in delimiters:
                self._position = index
                return pattern[start:index]
        self._position = len(pattern)
        raise MessageFormatError("Unterminated argument")

    def _read_until_space_or(self, delimiter: str) -> str:
        pattern = self._pattern
        start = index = self._position
        end = len(pattern)
        while index < end and pattern[index] != delimiter and not pattern[index].isspace():
            index += 1
        if index == start:
            raise MessageFormatError(f"Expected token at character {start}")
        self._position = index
        return pattern[start:index]

    def _expect(self, value: str) -> None:
        if self._peek() != value:
            raise MessageFormatError(f"Expected {value!r} at character {self._position}")
        self._position += 1

    def _peek(self) -> str | None:
        if self._position < len(self._pattern):
            return self._pattern[self._position]
        return None

    def _skip_space(self) -> None:
        pattern = self._pattern
        end = len(pattern)
        while self._position < end and pattern[self._position].isspace():
            self._position += 1

    def _flush_text(self, nodes: list[MessageNode], text: list[str]) -> None:
        if text:
            nodes.append(TextNode("".join(text)))
            text.clear()


def parse_message(
    pattern: str,
    *,
    maximum_nesting: int = DEFAULT_MAXIMUM_NESTING,
    maximum_length: int = DEFAULT_MAXIMUM_LENGTH,
) -> Message:
    """Parse an ICU MessageFormat pattern into its syntax tree."""
    return MessageParser(pattern, maximum_nesting=maximum_nesting, maximum_length=maximum_length).parse()


@lru_cache(maxsize=_PARSE_CACHE_SIZE)
def _parse_default_message(pattern: str) -> Message:
    return MessageParser(pattern).parse()


def format_message(message: Message | str, arguments: Mapping[str, MessageValue], *, locale: str) -> str:
    """Format an ICU message (a tree or a pattern) with named arguments for ``locale``."""
    if isinstance(message, str):
        if len(message) <= _MAXIMUM_CACHED_LENGTH:
            message = _parse_default_message(message)
        else:
            message = MessageParser(message).parse()
    elif not isinstance(message, tuple):
        raise _type_error("union[tuple, str]", message)
    if not isinstance(locale, str):
        raise _type_error("str", locale)
    return _format_nodes(message, arguments, locale, None)


def _format_nodes(
    message: Message, arguments: Mapping[str, MessageValue], locale: str, pound_value: Decimal | None
) -> str:
    pieces: list[str] = []
    for node in message:
        if isinstance(node, TextNode):
            pieces.append(node.value)
        elif isinstance(node, ArgumentNode):
            pieces.append(_format_value(_argument(arguments, node.name)))
        elif isinstance(node, PoundNode):
            pieces.append("#" if pound_value is None else _format_decimal(pound_value))
        elif isinstance(node, SelectNode):
            pieces.append(_format_select(node, arguments, locale))
        else:
            raise _type_error("varno.messages.message_format.MessageNode", node)
    return "".join(pieces)


def _format_select(node: SelectNode, arguments: Mapping[str, MessageValue], locale: str) -> str:
    value = _argument(arguments, node.name)
    choices: dict[str, Message] = {}
    for option in node.options:
        if not isinstance(option, MessageOption):
            raise _type_error("varno.messages.message_format.MessageOption", option)
        choices[option.selector] = option.message
    if node.kind is SelectorKind.SELECT:
        fallback = choices["other"]
        return _format_nodes(choices.get(str(value), fallback), arguments, locale, None)
    number = _number(value, node.name)
    chosen = choices.get("=" + _format_decimal(number))
    relative = number - node.offset
    if chosen is None:
        plural_type = PluralType.ORDINAL if node.kind is SelectorKind.SELECT_ORDINAL else PluralType.CARDINAL
        fallback = choices["other"]
        chosen = choices.get(plural_category(locale, relative, plural_type).value, fallback)
    return _format_nodes(chosen, arguments, locale, relative)


def _argument(arguments: Mapping[str, MessageValue], name: str) -> MessageValue:
    try:
        return arguments[name]
    except KeyError:
        raise MessageFormatError(f"Missing message argument {name!r}") from None


def _number(value: object, name: str) -> Decimal:
    if isinstance(value, bool):
        raise MessageFormatError(f"Plural argument {name!r} must be numeric")
    if isinstance(value, (int, float, Decimal)):
        return Decimal(str(value))
    if isinstance(value, str):
        try:
            return Decimal(value)
        except Exception:
            raise MessageFormatError(f"Plural argument {name!r} must be numeric") from None
    raise MessageFormatError(f"Plural argument {name!r} must be numeric")


def _format_value(value: object) -> str:
    if isinstance(value, Decimal):
        return _format_decimal(value)
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, (str, int, float)):
        return str(value)
    raise _type_error("union[str, int, float, decimal.Decimal, bool]", value)


def _format_decimal(value: Decimal) -> str:
    _check_number_size(value)
    if value == value.to_integral():
        return str(int(value))
    return format(value, "f")


def _check_number_size(value: Decimal) -> None:
    if not value.is_finite():
        return
    exponent = value.as_tuple().exponent
    too_long = value.adjusted() >= _MAXIMUM_NUMBER_DIGITS
    if isinstance(exponent, int) and -exponent > _MAXIMUM_NUMBER_DIGITS and value != value.to_integral():
        too_long = True
    if too_long:
        raise MessageFormatError(f"Number too long to format: {value!r}")
