"""CLDR plural categories of numbers, and gettext plural forms derived from them."""

from __future__ import annotations

import re
from dataclasses import dataclass
from decimal import Decimal, InvalidOperation
from functools import lru_cache
from typing import Final

from varno._data.cldr_plural_rules import CARDINAL_RULES, CLDR_VERSION, ORDINAL_RULES
from varno.compat import StrEnum
from varno.data.structure import PluralCategory

__all__ = [
    "CLDR_VERSION",
    "DecimalQuantity",
    "PluralType",
    "gettext_category_indexes",
    "gettext_plural_forms",
    "plural_category",
]


class PluralType(StrEnum):
    CARDINAL = "cardinal"
    ORDINAL = "ordinal"


_DEFAULT_PLURAL_TYPE: Final = PluralType.CARDINAL

# Integer parts and fraction texts longer than this are refused: turning
# "1e999999" into an int takes half a minute, and no count has such digits.
# The bound is Python's own default limit for int/str conversion.
_MAX_DIGITS: Final = 4300

_EXPONENT: Final = re.compile(r"[eE]([+-]?\d+)$")
# The range list admits digits, dots, commas and blanks only, so that a text
# joined by an upper-case "OR" or carrying a sample list is refused as an
# unsupported relation instead of failing later as a malformed bound.
_RELATION: Final = re.compile(r"([nivwftce])(?:\s*%\s*(\d+))?\s*(!=|=)\s*([0-9.,\s]+)")
_INTEGER_OPERANDS: Final = frozenset("ivwftce")
_CATEGORIES: Final[dict[str, PluralCategory]] = {c.value: c for c in PluralCategory}

RawRules = tuple[tuple[str, str], ...]


def _type_error(expected: str, value: object) -> TypeError:
    got = "None" if value is None else type(value).__name__
    return TypeError(f"{expected} object expected; got {got}")


@dataclass(frozen=True, slots=True)
class DecimalQuantity:
    """The CLDR operands of one number."""

    value: Decimal
    i: int
    v: int
    w: int
    f: int
    t: int
    c: int = 0
    e: int = 0

    def __post_init__(self) -> None:
        if not isinstance(self.value, Decimal):
            raise _type_error("decimal.Decimal", self.value)
        for field_value in (self.i, self.v, self.w, self.f, self.t, self.c, self.e):
            if not isinstance(field_value, int):
                raise _type_error("int", field_value)

    @classmethod
    def from_value(cls, value: object) -> DecimalQuantity:
        text = str(value)
        magnitude = _magnitude(text, value)
        fraction = _fraction_text(text)
        if magnitude.adjusted() >= _MAX_DIGITS or len(fraction) > _MAX_DIGITS:
            raise ValueError(f"Plural number out of range: {value!r}")
        trimmed = fraction.rstrip("0")
        return cls(
            magnitude,
            int(magnitude),
            len(fraction),
            len(trimmed),
            int(fraction) if fraction else 0,
            int(trimmed) if trimmed else 0,
            0,
            _exponent(text),
        )

    def operand(self, name: str) -> Decimal:
        if not isinstance(name, str):
            raise _type_error("str", name)
        if name == "n":
            return self.value
        if name == "i":
            return Decimal(self.i)
        if name == "v":
            return Decimal(self.v)
        if name == "w":
            return Decimal(self.w)
        if name == "f":
            return Decimal(self.f)
        if name == "t":
            return Decimal(self.t)
        if name == "c":
            return Decimal(self.c)
        if name == "e":
            return Decimal(self.e)
        raise ValueError(f"Unknown CLDR plural operand {name!r}")


def _magnitude(text: str, value: object) -> Decimal:
    try:
        number = Decimal(text)
    except InvalidOperation:
        raise ValueError(f"Invalid plural number {value!r}") from None
    if number.is_snan():
        raise ValueError(f"Invalid plural number {value!r}")
    return abs(number)


def _exponent(text: str) -> int:
    if "e" not in text and "E" not in text:
        return 0
    found = _EXPONENT.search(text)
    return int(found.group(1)) if found else 0


def _fraction_text(text: str) -> str:
    mantissa = text.split("e", 1)[0].split("E", 1)[0].lstrip("+-")
    return mantissa.partition(".")[2]


@dataclass(frozen=True, slots=True)
class _Range:
    start: Decimal
    end: Decimal

    def contains(self, value: Decimal) -> bool:
        if not self.start <= value <= self.end:
            return False
        return self.start == self.end or value == value.to_integral_value()


@dataclass(frozen=True, slots=True)
class _Relation:
    operand: str
    modulus: int | None
    negated: bool
    ranges: tuple[_Range, ...]

    def matches(self, quantity: DecimalQuantity) -> bool:
        if not isinstance(quantity, DecimalQuantity):
            raise _type_error("varno.messages.plural_rules.DecimalQuantity", quantity)
        x = quantity.operand(self.operand)
        if self.modulus is not None:
            x = x % self.modulus
        found = False
        for item in self.ranges:
            if item.contains(x):
                found = True
                break
        return found != self.negated

    def gettext_expression(self) -> str:
        if self.operand in ("n", "i"):
            value = "n" if self.modulus is None else f"(n % {self.modulus})"
        else:
            # gettext counts are integers: every fraction or exponent operand is 0.
            value = "0"
        parts: list[str] = []
        for item in self.ranges:
            start = _decimal_literal(item.start)
            if item.start == item.end:
                parts.append(f"{value} == {start}")
            else:
                parts.append(f"({value} >= {start} && {value} <= {_decimal_literal(item.end)})")
        joined = " || ".join(parts)
        return f"!({joined})" if self.negated else f"({joined})"


@dataclass(frozen=True, slots=True)
class _Rule:
    alternatives: tuple[tuple[_Relation, ...], ...]

    def matches(self, quantity: DecimalQuantity) -> bool:
        if not isinstance(quantity, DecimalQuantity):
            raise _type_error("varno.messages.plural_rules.DecimalQuantity", quantity)
        for alternative in self.alternatives:
            if all(relation.matches(quantity) for relation in alternative):
                return True
        return False

    def gettext_expression(self) -> str:
        wrapped = ["(" + " && ".join(r.gettext_expression() for r in alt) + ")" for alt in self.alternatives]
        return "(" + " || ".join(wrapped) + ")"


def _decimal_literal(value: Decimal) -> str:
    if value == value.to_integral_value():
        return str(int(value))
    return format(value, "f")


def _parse_relation(expression: str) -> _Relation:
    if not isinstance(expression, str):
        raise _type_error("str", expression)
    found = _RELATION.fullmatch(expression.strip())
    if found is None:
        raise ValueError(f"Unsupported CLDR {CLDR_VERSION} plural relation: {expression!r}")
    operand, modulus, operator, range_list = found.groups()
    ranges: list[_Range] = []
    for item in range_list.split(","):
        start, separator, end = item.strip().partition("..")
        low = Decimal(start.strip())
        ranges.append(_Range(low, Decimal(end.strip()) if separator else low))
    return _Relation(operand, None if modulus is None else int(modulus), operator == "!=", tuple(ranges))


@lru_cache(maxsize=1024)
def _parse_rule(expression: str) -> _Rule:
    if not isinstance(expression, str):
        raise _type_error("str", expression)
    return _Rule(
        tuple(
            tuple(_parse_relation(relation) for relation in alternative.split(" and "))
            for alternative in expression.split(" or ")
        )
    )


def _check_plural_type(plural_type: object) -> None:
    if not isinstance(plural_type, PluralType):
        raise _type_error("varno.messages.plural_rules.PluralType", plural_type)


def _raw_locale_rules(locale: str, plural_type: PluralType) -> RawRules:
    if not isinstance(locale, str):
        raise _type_error("str", locale)
    _check_plural_type(plural_type)
    table = CARDINAL_RULES if plural_type is PluralType.CARDINAL else ORDINAL_RULES
    candidate = locale.replace("_", "-").lower()
    while candidate:
        found = table.get(candidate)
        if found is not None:
            return found
        candidate = candidate.rpartition("-")[0]
    return ()


@lru_cache(maxsize=512)
def _locale_rules(locale: str, plural_type: PluralType) -> tuple[tuple[str, _Rule], ...]:
    return tuple((category, _parse_rule(text)) for category, text in _raw_locale_rules(locale, plural_type))


def plural_category(
    locale: str, value: object, plural_type: PluralType = _DEFAULT_PLURAL_TYPE
) -> PluralCategory:
    """The CLDR plural category of ``value`` in ``locale``; OTHER when no rule matches."""
    quantity = DecimalQuantity.from_value(value)
    if not isinstance(locale, str):
        raise _type_error("str", locale)
    _check_plural_type(plural_type)
    for category, rule in _locale_rules(locale, plural_type):
        if rule.matches(quantity):
            return _CATEGORIES[category]
    return PluralCategory.OTHER


def _sample_numbers() -> list[int]:
    return [*range(2001), 10000, 100000, 1000000, 2000000, 10000000]


def _gettext_categories(locale: str, raw_rules: RawRules) -> list[str]:
    if not isinstance(locale, str):
        raise _type_error("str", locale)
    if not isinstance(raw_rules, tuple):
        raise _type_error("tuple", raw_rules)
    observed = {plural_category(locale, n).value for n in _sample_numbers()}
    categories: list[str] = []
    for pair in raw_rules:
        if not (isinstance(pair, tuple) and len(pair) == 2 and all(isinstance(x, str) for x in pair)):
            raise _type_error("tuple[str, str]", pair)
        if pair[0] in observed:
            categories.append(pair[0])
    if "other" in observed or not categories:
        categories.append("other")
    return categories


def gettext_plural_forms(locale: str) -> str:
    """The gettext "Plural-Forms" header value for the cardinal rules of ``locale``."""
    raw_rules = _raw_locale_rules(locale, PluralType.CARDINAL)
    categories = _gettext_categories(locale, raw_rules)
    count = len(categories)
    texts = dict(raw_rules)
    expression = str(count - 1)
    for index in range(count - 2, -1, -1):
        condition = _parse_rule(texts[categories[index]]).gettext_expression()
        expression = f"({condition} ? {index} : {expression})"
    return f"nplurals={count}; plural={expression};"


def gettext_category_indexes(locale: str) -> dict[PluralCategory, int]:
    """The msgstr index of each plural category of ``locale``, in index order."""
    raw_rules = _raw_locale_rules(locale, PluralType.CARDINAL)
    categories = _gettext_categories(locale, raw_rules)
    return {_CATEGORIES[category]: index for index, category in enumerate(categories)}
