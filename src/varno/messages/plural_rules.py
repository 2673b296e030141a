"""CLDR plural categories of numbers, and gettext plural forms derived from them."""

from __future__ import annotations

from decimal import Decimal, InvalidOperation
from functools import lru_cache
from typing import ClassVar, Final, final

from varno._data.cldr_plural_rules import CARDINAL_RULES, CLDR_VERSION, ORDINAL_RULES
from varno.compat import StrEnum
from varno.data.structure import PluralCategory
from varno.core.patterns import compiled_pattern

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

_EXPONENT: Final = r"[eE]([+-]?\d+)$"
# The range list admits digits, dots, commas and blanks only, so that a text
# joined by an upper-case "OR" or carrying a sample list is refused as an
# unsupported relation instead of failing later as a malformed bound.
_RELATION: Final = r"([nivwftce])(?:\s*%\s*(\d+))?\s*(!=|=)\s*([0-9.,\s]+)"
_CATEGORIES: Final[dict[str, PluralCategory]] = {c.value: c for c in PluralCategory}

RawRules = tuple[tuple[str, str], ...]


def _type_error(expected: str, value: object) -> TypeError:
    got = "None" if value is None else type(value).__name__
    return TypeError(f"{expected} object expected; got {got}")


@final
class DecimalQuantity:
    """The CLDR operands of one number: an immutable record of eight fields.

    Written out rather than as a frozen dataclass: mypyc compiles this form
    to a native class, which makes building the operands of a number, the
    first step of every ``plural_category`` call, several times cheaper.
    """

    _FIELDS: ClassVar[tuple[str, ...]] = ("value", "i", "v", "w", "f", "t", "c", "e")

    def __init__(self, value: Decimal, i: int, v: int, w: int, f: int, t: int, c: int = 0, e: int = 0) -> None:
        if not isinstance(value, Decimal):
            raise _type_error("decimal.Decimal", value)
        for field_value in (i, v, w, f, t, c, e):
            if not isinstance(field_value, int):
                raise _type_error("int", field_value)
        self._value = value
        self._i = i
        self._v = v
        self._w = w
        self._f = f
        self._t = t
        self._c = c
        self._e = e

    @property
    def value(self) -> Decimal:
        return self._value

    @property
    def i(self) -> int:
        return self._i

    @property
    def v(self) -> int:
        return self._v

    @property
    def w(self) -> int:
        return self._w

    @property
    def f(self) -> int:
        return self._f

    @property
    def t(self) -> int:
        return self._t

    @property
    def c(self) -> int:
        return self._c

    @property
    def e(self) -> int:
        return self._e

    def _key(self) -> tuple[Decimal, int, int, int, int, int, int, int]:
        return (self._value, self._i, self._v, self._w, self._f, self._t, self._c, self._e)

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, DecimalQuantity):
            return NotImplemented
        return self._key() == other._key()

    def __hash__(self) -> int:
        return hash(self._key())

    def __repr__(self) -> str:
        fields = ", ".join(f"{name}={value!r}" for name, value in zip(self._FIELDS, self._key()))
        return f"DecimalQuantity({fields})"

    @classmethod
    def from_value(cls, value: object) -> DecimalQuantity:
        if type(value) is int:
            # The common case: no fraction and no exponent to read.
            magnitude = abs(Decimal(value))
            if magnitude.adjusted() >= _MAX_DIGITS:
                raise ValueError(f"Plural number out of range: {value!r}")
            # Named rather than `cls` (the class is final): the compiled
            # module then builds the record without a generic call.
            return DecimalQuantity(magnitude, int(magnitude), 0, 0, 0, 0, 0, 0)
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
    found = compiled_pattern(_EXPONENT).search(text)
    return int(found.group(1)) if found else 0


def _fraction_text(text: str) -> str:
    mantissa = text.split("e", 1)[0].split("E", 1)[0].lstrip("+-")
    return mantissa.partition(".")[2]


def _integer_operand(quantity: DecimalQuantity, name: str) -> int | None:
    """The operand as an int, or None when only a decimal holds it exactly."""
    if name == "i":
        return quantity._i
    if name == "n":
        # Without fraction digits or exponent in its text, n is its integer part.
        return quantity._i if quantity._v == 0 and quantity._e == 0 else None
    if name == "v":
        return quantity._v
    if name == "f":
        return quantity._f
    if name == "t":
        return quantity._t
    if name == "w":
        return quantity._w
    if name == "e":
        return quantity._e
    if name == "c":
        return quantity._c
    return None


def _whole(value: Decimal) -> int | None:
    if value.is_finite() and value.adjusted() < _MAX_DIGITS and value == value.to_integral_value():
        return int(value)
    return None


@final
class _Range:
    """One value or range of a range list; a single value has start == end."""

    def __init__(self, start: Decimal, end: Decimal) -> None:
        if not isinstance(start, Decimal):
            raise _type_error("decimal.Decimal", start)
        if not isinstance(end, Decimal):
            raise _type_error("decimal.Decimal", end)
        self._start = start
        self._end = end
        # Integer copies of whole bounds: comparing an int with a Decimal
        # converts the int every time, which dominated rule evaluation.
        self._low: int | None = _whole(start)
        self._high: int | None = _whole(end)

    @property
    def start(self) -> Decimal:
        return self._start

    @property
    def end(self) -> Decimal:
        return self._end

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, _Range):
            return NotImplemented
        return self._start == other._start and self._end == other._end

    def __hash__(self) -> int:
        return hash((self._start, self._end))

    def __repr__(self) -> str:
        return f"_Range(start={self._start!r}, end={self._end!r})"

    def contains(self, value: Decimal) -> bool:
        if not self.start <= value <= self.end:
            return False
        return self.start == self.end or value == value.to_integral_value()


@final
class _Relation:
    """One relation: operand, optional modulus, "=" or "!=", and its ranges."""

    def __init__(self, operand: str, modulus: int | None, negated: bool, ranges: tuple[_Range, ...]) -> None:
        if not isinstance(operand, str):
            raise _type_error("str", operand)
        if modulus is not None and not isinstance(modulus, int):
            raise _type_error("int or None", modulus)
        if not isinstance(negated, bool):
            raise _type_error("bool", negated)
        if not isinstance(ranges, tuple):
            raise _type_error("tuple", ranges)
        self._operand = operand
        self._modulus = modulus
        self._negated = negated
        self._ranges = ranges

    @property
    def operand(self) -> str:
        return self._operand

    @property
    def modulus(self) -> int | None:
        return self._modulus

    @property
    def negated(self) -> bool:
        return self._negated

    @property
    def ranges(self) -> tuple[_Range, ...]:
        return self._ranges

    def _key(self) -> tuple[str, int | None, bool, tuple[_Range, ...]]:
        return (self._operand, self._modulus, self._negated, self._ranges)

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, _Relation):
            return NotImplemented
        return self._key() == other._key()

    def __hash__(self) -> int:
        return hash(self._key())

    def __repr__(self) -> str:
        return (
            f"_Relation(operand={self._operand!r}, modulus={self._modulus!r}, "
            f"negated={self._negated!r}, ranges={self._ranges!r})"
        )

    def matches(self, quantity: DecimalQuantity) -> bool:
        if not isinstance(quantity, DecimalQuantity):
            raise _type_error("varno.messages.plural_rules.DecimalQuantity", quantity)
        whole = _integer_operand(quantity, self._operand)
        if whole is not None:
            # Integer operands need no decimal arithmetic: every bound
            # compares exactly with an int, and an int is always whole.
            modulus = self._modulus
            if modulus is not None:
                whole %= modulus
            found = False
            for item in self._ranges:
                low, high = item._low, item._high
                if low is not None and high is not None:
                    if low <= whole <= high:
                        found = True
                        break
                elif item._start <= whole <= item._end:
                    found = True
                    break
            return found != self._negated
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


@final
class _Rule:
    """One category's condition: a disjunction of conjunctions of relations."""

    def __init__(self, alternatives: tuple[tuple[_Relation, ...], ...]) -> None:
        if not isinstance(alternatives, tuple):
            raise _type_error("tuple", alternatives)
        self._alternatives = alternatives

    @property
    def alternatives(self) -> tuple[tuple[_Relation, ...], ...]:
        return self._alternatives

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, _Rule):
            return NotImplemented
        return self._alternatives == other._alternatives

    def __hash__(self) -> int:
        return hash(self._alternatives)

    def __repr__(self) -> str:
        return f"_Rule(alternatives={self._alternatives!r})"

    def matches(self, quantity: DecimalQuantity) -> bool:
        if not isinstance(quantity, DecimalQuantity):
            raise _type_error("varno.messages.plural_rules.DecimalQuantity", quantity)
        for alternative in self._alternatives:
            holds = True
            for relation in alternative:
                if not relation.matches(quantity):
                    holds = False
                    break
            if holds:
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
    found = compiled_pattern(_RELATION).fullmatch(expression.strip())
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


# The script subtags that a POSIX locale modifier names ("sr@latin").
_MODIFIER_SCRIPTS: Final[dict[str, str]] = {"latin": "latn", "cyrillic": "cyrl", "devanagari": "deva", "arabic": "arab"}


def _locale_tag(locale: str) -> str:
    """The lower-case BCP 47 form of a BCP 47, PO or POSIX locale name.

    A POSIX name is language[_territory][.codeset][@modifier]: the codeset
    says nothing of plural rules and goes; a modifier naming a script becomes
    the script subtag, any other (such as "euro") goes too.
    """
    text = locale.strip()
    text, _, modifier = text.partition("@")
    text = text.partition(".")[0]
    subtags = text.replace("_", "-").lower().split("-")
    script = _MODIFIER_SCRIPTS.get(modifier.strip().lower())
    if script is not None and subtags[0]:
        subtags.insert(1, script)
    return "-".join(subtags)


def _raw_locale_rules(locale: str, plural_type: PluralType) -> RawRules:
    if not isinstance(locale, str):
        raise _type_error("str", locale)
    _check_plural_type(plural_type)
    table = CARDINAL_RULES if plural_type is PluralType.CARDINAL else ORDINAL_RULES
    candidate = _locale_tag(locale)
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


@lru_cache(maxsize=512)
def _observed_categories(locale: str) -> frozenset[str]:
    """The categories the sample numbers fall into: the rules are fixed
    tables, so each locale is sampled once, and only until every category
    its rules can give has been seen, as further numbers can add none."""
    possible = {category for category, _text in _raw_locale_rules(locale, PluralType.CARDINAL)}
    possible.add(PluralCategory.OTHER.value)
    observed: set[str] = set()
    for n in _sample_numbers():
        observed.add(plural_category(locale, n).value)
        if observed == possible:
            break
    return frozenset(observed)


def _gettext_categories(locale: str, raw_rules: RawRules) -> list[str]:
    if not isinstance(locale, str):
        raise _type_error("str", locale)
    if not isinstance(raw_rules, tuple):
        raise _type_error("tuple", raw_rules)
    observed = _observed_categories(locale)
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
