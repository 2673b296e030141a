"""Gettext plural expressions and "Plural-Forms" header values."""

from __future__ import annotations

import re
from decimal import Decimal
from functools import lru_cache
from typing import Any, ClassVar, Final, Union

from varno.core.records import FrozenRecord, register_fields_twin

__all__ = ["GettextPluralError", "GettextPluralRule", "parse_gettext_plural_forms"]

DEFAULT_MAXIMUM_TOKENS: Final = 512
_MINIMUM_NPLURALS: Final = 1
_MAXIMUM_NPLURALS: Final = 32
# A literal longer than this is refused: with 512 tokens its products could
# otherwise grow to millions of digits, and no plural rule needs such numbers.
_MAXIMUM_LITERAL_DIGITS: Final = 100
# Parentheses and conditionals recurse in the parser, and the depth of the tree
# in the evaluator; this bound on both keeps them far from the stack's limit
# whatever ``maximum_tokens`` a caller chooses.
_MAXIMUM_DEPTH: Final = 128
_CACHE_SIZE: Final = 256
_INTEGER_TEXT_BITS: Final = 14000

_TOKEN: Final = re.compile(r"\s*(\d+|n|\|\||&&|==|!=|<=|>=|[?:()!%*/+\-<>])")
_PRECEDENCE: Final[dict[str, int]] = {
    "||": 1,
    "&&": 2,
    "==": 3,
    "!=": 3,
    "<": 4,
    "<=": 4,
    ">": 4,
    ">=": 4,
    "+": 5,
    "-": 5,
    "*": 6,
    "/": 6,
    "%": 6,
}
_UNARY: Final = frozenset({"!", "+", "-"})
_NPLURALS_PATTERN: Final = r"(?:^|[;\s])nplurals\s*=\s*(\d+)"
_PLURAL_KEY_PATTERN: Final = r"(?:^|[;\s])plural\s*="
_MISSING_CLAUSE: Final = "Plural-Forms must contain nplurals and a terminated plural expression"


class GettextPluralError(ValueError):
    """A malformed plural expression or header value, or a bad plural index."""


class _Number(FrozenRecord):
    __slots__ = ("value",)
    __match_args__: ClassVar[tuple[str, ...]] = ("value",)

    value: int

    def __new__(cls, *args: object, **kwargs: object) -> _Number:
        # Made without its constructor (as pickle and copy make it), an
        # instance has its fields unset.
        return object.__new__(cls)

    def __init__(self, value: int) -> None:
        object.__setattr__(self, "value", value)


class _Variable(FrozenRecord):
    __slots__ = ()

    __match_args__: ClassVar[tuple[str, ...]] = ()


class _Unary(FrozenRecord):
    __slots__ = ("operator", "operand")
    __match_args__: ClassVar[tuple[str, ...]] = ("operator", "operand")

    operator: str
    operand: _Expression

    def __new__(cls, *args: object, **kwargs: object) -> _Unary:
        # Made without its constructor (as pickle and copy make it), an
        # instance has its fields unset.
        return object.__new__(cls)

    def __init__(self, operator: str, operand: _Expression) -> None:
        object.__setattr__(self, "operator", operator)
        object.__setattr__(self, "operand", operand)


class _Binary(FrozenRecord):
    __slots__ = ("operator", "left", "right")
    __match_args__: ClassVar[tuple[str, ...]] = ("operator", "left", "right")

    operator: str
    left: _Expression
    right: _Expression

    def __new__(cls, *args: object, **kwargs: object) -> _Binary:
        # Made without its constructor (as pickle and copy make it), an
        # instance has its fields unset.
        return object.__new__(cls)

    def __init__(self, operator: str, left: _Expression, right: _Expression) -> None:
        object.__setattr__(self, "operator", operator)
        object.__setattr__(self, "left", left)
        object.__setattr__(self, "right", right)


class _Conditional(FrozenRecord):
    __slots__ = ("condition", "when_true", "when_false")
    __match_args__: ClassVar[tuple[str, ...]] = ("condition", "when_true", "when_false")

    condition: _Expression
    when_true: _Expression
    when_false: _Expression

    def __new__(cls, *args: object, **kwargs: object) -> _Conditional:
        # Made without its constructor (as pickle and copy make it), an
        # instance has its fields unset.
        return object.__new__(cls)

    def __init__(self, condition: _Expression, when_true: _Expression, when_false: _Expression) -> None:
        object.__setattr__(self, "condition", condition)
        object.__setattr__(self, "when_true", when_true)
        object.__setattr__(self, "when_false", when_false)


_Expression = Union[_Number, _Variable, _Unary, _Binary, _Conditional]


def _type_error(expected: str, value: object) -> TypeError:
    got = "None" if value is None else type(value).__name__
    return TypeError(f"{expected} object expected; got {got}")


def _tokenize(expression: str, maximum_tokens: int) -> tuple[str, ...]:
    tokens: list[str] = []
    position = 0
    end = len(expression)
    while position < end:
        found = _TOKEN.match(expression, position)
        if found is None:
            raise GettextPluralError(f"Unsupported token at character {position}")
        token = found.group(1)
        if len(token) > _MAXIMUM_LITERAL_DIGITS:
            raise GettextPluralError(
                f"Number longer than {_MAXIMUM_LITERAL_DIGITS} digits at character {found.start(1)}"
            )
        tokens.append(token)
        if len(tokens) > maximum_tokens:
            raise GettextPluralError(f"Plural expression exceeds {maximum_tokens} tokens")
        position = found.end()
    return tuple(tokens)


def _quoted(token: str | None) -> str:
    return "None" if token is None else f"'{token}'"


class _Parser:
    """Precedence climbing over the tokens of one expression."""

    def __init__(self, expression: str, maximum_tokens: int) -> None:
        self._tokens = _tokenize(expression, maximum_tokens)
        self._position = 0
        self._depth = 0
        # Depth of the tree last returned by a grammar step.
        self._tree_depth = 0

    def parse(self) -> _Expression:
        root = self._conditional()
        token = self._peek()
        if token is not None:
            raise GettextPluralError(f"Unexpected token {_quoted(token)}")
        return root

    def _conditional(self) -> _Expression:
        self._depth += 1
        self._check_depth(self._depth)
        condition = self._binary(1)
        if self._peek() != "?":
            self._depth -= 1
            return condition
        condition_depth = self._tree_depth
        self._position += 1
        when_true = self._conditional()
        true_depth = self._tree_depth
        self._expect(":")
        when_false = self._conditional()
        self._set_tree_depth(max(condition_depth, true_depth, self._tree_depth) + 1)
        self._depth -= 1
        return _Conditional(condition, when_true, when_false)

    def _binary(self, minimum_precedence: int) -> _Expression:
        left = self._unary()
        left_depth = self._tree_depth
        while True:
            token = self._peek()
            level = _PRECEDENCE.get(token) if token is not None else None
            if level is None or level < minimum_precedence:
                self._tree_depth = left_depth
                return left
            self._position += 1
            left = _Binary(token or "", left, self._binary(level + 1))
            # The evaluator walks left operands in a loop: only the right
            # operand deepens its recursion.
            left_depth = max(left_depth, self._tree_depth + 1)
            self._check_depth(left_depth)

    def _check_depth(self, depth: int) -> None:
        if depth > _MAXIMUM_DEPTH:
            raise GettextPluralError(f"Plural expression nests deeper than {_MAXIMUM_DEPTH} levels")

    def _set_tree_depth(self, depth: int) -> None:
        self._check_depth(depth)
        self._tree_depth = depth

    def _unary(self) -> _Expression:
        operators: list[str] = []
        token = self._peek()
        # Iterative: a run of unary operators costs no recursion.
        while token is not None and token in _UNARY:
            operators.append(token)
            self._position += 1
            token = self._peek()
        node = self._primary()
        for operator in reversed(operators):
            node = _Unary(operator, node)
        if operators:
            self._set_tree_depth(self._tree_depth + 1)
        return node

    def _primary(self) -> _Expression:
        token = self._peek()
        if token is None:
            raise GettextPluralError("Unexpected end of plural expression")
        self._position += 1
        if token == "n":
            self._tree_depth = 1
            return _Variable()
        if token.isdigit():
            self._tree_depth = 1
            return _Number(int(token))
        if token == "(":
            inner = self._conditional()
            self._expect(")")
            return inner
        raise GettextPluralError(f"Expected number, n, or parenthesis; got {_quoted(token)}")

    def _expect(self, expected: str) -> None:
        token = self._peek()
        if token != expected:
            raise GettextPluralError(f"Expected {_quoted(expected)}, got {_quoted(token)}")
        self._position += 1

    def _peek(self) -> str | None:
        if self._position < len(self._tokens):
            return self._tokens[self._position]
        return None


def _evaluate(expression: _Expression, n: int) -> int:
    if isinstance(expression, _Number):
        return expression.value
    if isinstance(expression, _Variable):
        return n
    if isinstance(expression, _Unary):
        return _evaluate_unary(expression, n)
    if isinstance(expression, _Conditional):
        if _evaluate(expression.condition, n) != 0:
            return _evaluate(expression.when_true, n)
        return _evaluate(expression.when_false, n)
    return _evaluate_binary(expression, n)


def _evaluate_unary(expression: _Unary, n: int) -> int:
    # Unary chains are folded without recursion, as the parser builds them.
    operators: list[str] = []
    node: _Expression = expression
    while isinstance(node, _Unary):
        operators.append(node.operator)
        node = node.operand
    value = _evaluate(node, n)
    for operator in reversed(operators):
        if operator == "!":
            value = 1 if value == 0 else 0
        elif operator == "-":
            value = -value
    return value


def _evaluate_binary(expression: _Binary, n: int) -> int:
    # A chain such as n+n+...+n nests to the left; walking that spine in a
    # loop keeps long chains from deepening the recursion.
    spine: list[_Binary] = []
    node: _Expression = expression
    while isinstance(node, _Binary):
        spine.append(node)
        node = node.left
    value = _evaluate(node, n)
    for binary in reversed(spine):
        value = _apply_binary(binary, value, n)
    return value


def _apply_binary(expression: _Binary, left: int, n: int) -> int:
    operator = expression.operator
    if operator == "&&" and left == 0:
        return 0
    if operator == "||" and left != 0:
        return 1
    right = _evaluate(expression.right, n)
    if operator in ("&&", "||"):
        return 1 if right != 0 else 0
    if operator == "==":
        return int(left == right)
    if operator == "!=":
        return int(left != right)
    if operator == "<":
        return int(left < right)
    if operator == "<=":
        return int(left <= right)
    if operator == ">":
        return int(left > right)
    if operator == ">=":
        return int(left >= right)
    if operator == "+":
        return left + right
    if operator == "-":
        return left - right
    if operator == "*":
        return _product(left, right)
    if operator == "/":
        if right == 0:
            raise GettextPluralError("Division by zero in plural expression")
        return left // right
    if right == 0:
        raise GettextPluralError("Modulo by zero in plural expression")
    return left % right


def _product(left: Any, right: Any) -> int:
    """`left` times `right`, as exact as Python's integers.

    Operands held untyped make this the interpreter's own multiplication,
    whose failure is an exception of the call. A compiled product of typed
    integers past the small-integer range would call the same code, which
    checks for signals in long products, and take a handler's exception for
    an exhausted memory, ending the process."""
    product: int = left * right
    return product


class GettextPluralRule(FrozenRecord):
    """The plural rule of a "Plural-Forms" header value."""

    __slots__ = ("nplurals", "expression", "_root")
    __match_args__: ClassVar[tuple[str, ...]] = ("nplurals", "expression", "_root")

    nplurals: int
    expression: str
    _root: _Expression

    def __new__(cls, *args: object, **kwargs: object) -> GettextPluralRule:
        # Made without its constructor (as pickle and copy make it), an
        # instance has its fields unset.
        return object.__new__(cls)

    def __init__(self, nplurals: int, expression: str, _root: _Expression) -> None:
        object.__setattr__(self, "nplurals", nplurals)
        object.__setattr__(self, "expression", expression)
        object.__setattr__(self, "_root", _root)
        self.__post_init__()

    def __post_init__(self) -> None:
        if not isinstance(self.nplurals, int):
            raise _type_error("int", self.nplurals)
        if not isinstance(self.expression, str):
            raise _type_error("str", self.expression)
        if not isinstance(self._root, (_Number, _Variable, _Unary, _Binary, _Conditional)):
            raise _type_error("varno.messages.gettext_plural._Expression", self._root)

    def index(self, value: int) -> int:
        """The msgstr index of the count ``value``."""
        if not isinstance(value, int):
            raise _type_error("int", value)
        n = abs(value)
        result = _evaluate(self._root, n)
        if result < 0 or result >= self.nplurals:
            raise GettextPluralError(
                f"Plural expression returned {_integer_text(result)}, outside 0..{self.nplurals - 1}"
                f" for n={_integer_text(n)}"
            )
        return result


def _integer_text(value: int) -> str:
    # The host refuses str() of integers past its digit limit (4300 by
    # default); such a value is shown in exponent form instead.
    if value.bit_length() <= _INTEGER_TEXT_BITS:
        return str(value)
    return format(Decimal(value), ".6e")


def parse_gettext_plural_forms(header: str, *, maximum_tokens: int = DEFAULT_MAXIMUM_TOKENS) -> GettextPluralRule:
    """Parse a "Plural-Forms" header value into a rule."""
    if not isinstance(header, str):
        raise _type_error("str", header)
    if not isinstance(maximum_tokens, int):
        raise _type_error("int", maximum_tokens)
    return _parse_gettext_plural_forms_cached(header, maximum_tokens)


@lru_cache(maxsize=_CACHE_SIZE)
def _parse_gettext_plural_forms_cached(header: str, maximum_tokens: int) -> GettextPluralRule:
    # Read as gettext reads the header: each clause is found wherever it
    # stands, and the expression runs to the next ";" or line end, so the
    # final ";" and the order of the clauses are free.
    nplurals_match = re.search(_NPLURALS_PATTERN, header)
    expression = _find_plural_expression(header)
    if nplurals_match is None or expression is None:
        raise GettextPluralError(_MISSING_CLAUSE)
    nplurals = _nplurals_value(nplurals_match.group(1))
    if not _MINIMUM_NPLURALS <= nplurals <= _MAXIMUM_NPLURALS:
        raise GettextPluralError(f"nplurals must be between {_MINIMUM_NPLURALS} and {_MAXIMUM_NPLURALS}")
    text = expression.strip()
    return GettextPluralRule(nplurals, text, _Parser(text, maximum_tokens).parse())


def _find_plural_expression(header: str) -> str | None:
    """The text after the first "plural=" that is followed by some, up to the next ";" or line end."""
    length = len(header)
    for key in re.finditer(_PLURAL_KEY_PATTERN, header):
        start = key.end()
        end = start
        while end < length and header[end] != ";" and header[end] != "\n":
            end += 1
        if end > start:
            return header[start:end]
    return None


def _nplurals_value(digits: str) -> int:
    try:
        return int(digits)
    except ValueError:
        # Past the host's digit limit for int conversion: far out of range.
        return _MAXIMUM_NPLURALS + 1


# The field tables `dataclasses` reads of these records (`varno.core.records`), made at the first ask.
register_fields_twin(
    "varno.messages.gettext_plural._Number", __name__, "NumberFields",
    [("value", "int")],
    frozen=True, slots=True,
)
register_fields_twin(
    "varno.messages.gettext_plural._Variable", __name__, "VariableFields",
    [],
    frozen=True, slots=True,
)
register_fields_twin(
    "varno.messages.gettext_plural._Unary", __name__, "UnaryFields",
    [("operator", "str"), ("operand", "'_Expression'")],
    frozen=True, slots=True,
)
register_fields_twin(
    "varno.messages.gettext_plural._Binary", __name__, "BinaryFields",
    [("operator", "str"), ("left", "'_Expression'"), ("right", "'_Expression'")],
    frozen=True, slots=True,
)
register_fields_twin(
    "varno.messages.gettext_plural._Conditional", __name__, "ConditionalFields",
    [("condition", "'_Expression'"), ("when_true", "'_Expression'"), ("when_false", "'_Expression'")],
    frozen=True, slots=True,
)
register_fields_twin(
    "varno.messages.gettext_plural.GettextPluralRule", __name__, "GettextPluralRuleFields",
    [("nplurals", "int"), ("expression", "str"), ("_root", "'_Expression'")],
    frozen=True, slots=True,
)
