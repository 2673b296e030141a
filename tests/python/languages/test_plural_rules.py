import json
import threading
from decimal import Decimal, InvalidOperation
from pathlib import Path

import pytest

import varno.messages
from varno.data.structure import PluralCategory
from varno.messages import plural_rules
from varno.messages.plural_rules import DecimalQuantity, PluralType, plural_category

C = PluralCategory
SAMPLES = json.loads((Path(__file__).parent / "cldr_samples.json").read_text(encoding="utf-8"))


@pytest.mark.parametrize(
    ("value", "n", "operands"),
    [
        (Decimal("1.50"), "1.50", (1, 2, 1, 50, 5, 0, 0)),
        ("1.50", "1.50", (1, 2, 1, 50, 5, 0, 0)),
        (Decimal("-2.300"), "2.300", (2, 3, 1, 300, 3, 0, 0)),
        (1.0, "1.0", (1, 1, 0, 0, 0, 0, 0)),
        ("1e3", "1000", (1000, 0, 0, 0, 0, 0, 3)),
        (Decimal("1E+3"), "1000", (1000, 0, 0, 0, 0, 0, 3)),
        (1000, "1000", (1000, 0, 0, 0, 0, 0, 0)),
        (0.00001, "0.00001", (0, 0, 0, 0, 0, 0, -5)),
        ("1.5e3", "1500", (1500, 1, 1, 5, 5, 0, 3)),
        (" 1_000 ", "1000", (1000, 0, 0, 0, 0, 0, 0)),
        (10**30 + 1, "1E+30", (10**30, 0, 0, 0, 0, 0, 0)),
    ],
)
def test_operands(value: object, n: str, operands: tuple[int, ...]) -> None:
    q = DecimalQuantity.from_value(value)
    assert q.value == Decimal(n)
    assert (q.i, q.v, q.w, q.f, q.t, q.c, q.e) == operands
    assert q.operand("n") is q.value
    assert q.operand("e") == Decimal(q.e)


def test_operand_errors() -> None:
    q = DecimalQuantity.from_value(1)
    with pytest.raises(ValueError, match=r"^Unknown CLDR plural operand 'x'$"):
        q.operand("x")
    with pytest.raises(TypeError, match="^str object expected; got int$"):
        q.operand(1)  # type: ignore[arg-type]


@pytest.mark.parametrize(
    ("locale", "value", "plural_type", "category"),
    [
        ("en", 1, PluralType.CARDINAL, C.ONE),
        ("en", "1", PluralType.CARDINAL, C.ONE),
        ("en", 1.0, PluralType.CARDINAL, C.OTHER),
        ("en", Decimal("1.00"), PluralType.CARDINAL, C.OTHER),
        ("en", 1, PluralType.ORDINAL, C.ONE),
        ("en", 22, PluralType.ORDINAL, C.TWO),
        ("en", 23, PluralType.ORDINAL, C.FEW),
        ("en", 11, PluralType.ORDINAL, C.OTHER),
        ("en", 113, PluralType.ORDINAL, C.OTHER),
        ("ru", 21, PluralType.CARDINAL, C.ONE),
        ("ru", 22, PluralType.CARDINAL, C.FEW),
        ("ru", 11, PluralType.CARDINAL, C.MANY),
        ("ru", 1.5, PluralType.CARDINAL, C.OTHER),
        ("fr", 1.5, PluralType.CARDINAL, C.ONE),
        ("fr", 1000000, PluralType.CARDINAL, C.MANY),
        ("fr", "1e6", PluralType.CARDINAL, C.MANY),
        ("fr", "1e3", PluralType.CARDINAL, C.OTHER),
        ("ar", 103, PluralType.CARDINAL, C.FEW),
        ("ar", 3.5, PluralType.CARDINAL, C.OTHER),
        ("ak", 0, PluralType.CARDINAL, C.ONE),
        ("ak", 1.0, PluralType.CARDINAL, C.ONE),
        ("ak", 0.5, PluralType.CARDINAL, C.OTHER),
        ("pt", 1.5, PluralType.CARDINAL, C.ONE),
        ("pt_PT", 1.5, PluralType.CARDINAL, C.OTHER),
        ("PT-br", 0, PluralType.CARDINAL, C.ONE),
        ("zh-Hant-TW", 1, PluralType.CARDINAL, C.OTHER),
        ("EN_us", 1, PluralType.CARDINAL, C.ONE),
        ("xx", 1, PluralType.CARDINAL, C.OTHER),
        ("", 1, PluralType.CARDINAL, C.OTHER),
        ("-en", 1, PluralType.CARDINAL, C.OTHER),
        ("ja", 1, PluralType.CARDINAL, C.OTHER),
    ],
)
def test_plural_category(locale: str, value: object, plural_type: PluralType, category: C) -> None:
    assert plural_category(locale, value, plural_type) is category


@pytest.mark.parametrize("plural_type", ["cardinal", "ordinal"])
def test_every_cldr_sample(plural_type: str) -> None:
    wrong = []
    for locale, categories in SAMPLES[plural_type].items():
        for category, samples in categories.items():
            for sample in samples:
                # CLDR writes the compact exponent as "c"; the operand e is
                # read from an "e" exponent in the number's text.
                got = plural_category(locale, sample.replace("c", "e"), PluralType(plural_type))
                if got.value != category:
                    wrong.append((locale, sample, category, got.value))
    assert wrong == []
    assert len(SAMPLES[plural_type]) == (227 if plural_type == "cardinal" else 110)


@pytest.mark.parametrize(
    ("value", "error", "message"),
    [
        ("abc", ValueError, r"^Invalid plural number 'abc'$"),
        (True, ValueError, r"^Invalid plural number True$"),
        ("sNaN", ValueError, r"^Invalid plural number 'sNaN'$"),
        ("NaN", ValueError, "NaN"),
        ("Infinity", OverflowError, "Infinity"),
        # Bounded: an exponent this large must not build a million-digit int.
        ("1e999999", ValueError, r"^Plural number out of range: '1e999999'$"),
        ("0." + "1" * 5000, ValueError, r"^Plural number out of range: "),
        ("1e" + "9" * 40, ValueError, r"^Invalid plural number "),
    ],
)
def test_invalid_numbers_fail_even_for_unknown_locales(value: object, error: type, message: str) -> None:
    for locale in ("en", "xx"):
        with pytest.raises(error, match=message):
            plural_category(locale, value)


def test_decimal_overflow_beyond_context() -> None:
    import decimal

    with decimal.localcontext() as context:
        context.Emax = 10
        with pytest.raises(decimal.Overflow):
            plural_category("en", "1e20")


@pytest.mark.parametrize(
    ("args", "message"),
    [
        ((1, 1), "^str object expected; got int$"),
        (("en", 1, "cardinal"), "PluralType object expected; got str$"),
        (("en", 1, None), "PluralType object expected; got None$"),
    ],
)
def test_argument_types(args: tuple[object, ...], message: str) -> None:
    with pytest.raises(TypeError, match=message):
        plural_category(*args)  # type: ignore[arg-type]


def test_rule_parsing() -> None:
    rule = plural_rules._parse_rule("n = 1 and v = 0 or i = 2 and f = 3")
    assert [len(a) for a in rule.alternatives] == [2, 2]
    relation = plural_rules._parse_relation("n % 100 != 10..19,70..79,90..99")
    assert (relation.operand, relation.modulus, relation.negated) == ("n", 100, True)
    assert [(r.start, r.end) for r in relation.ranges] == [(10, 19), (70, 79), (90, 99)]
    assert plural_rules._parse_relation("  i%10=3..4,9 ").ranges[1].start == 9
    assert plural_rules._parse_rule("n = 1") is plural_rules._parse_rule("n = 1")


@pytest.mark.parametrize("text", ["n = 1 OR n = 2", "n in 1..2", "", "n is 1", "n = 1 @integer 1", "n = x", "n mod 10 = 1"])
def test_unsupported_relations(text: str) -> None:
    with pytest.raises(ValueError, match=r"^Unsupported CLDR 48\.2 plural relation: "):
        plural_rules._parse_rule(text)


@pytest.mark.parametrize("text", ["n = 1,,2", "n = 1..2..3", "n = 1.2.3", "n = ,"])
def test_bad_bounds_are_decimal_errors(text: str) -> None:
    with pytest.raises(InvalidOperation):
        plural_rules._parse_relation(text)


def test_ranges_and_moduli() -> None:
    relation = plural_rules._parse_relation("n % 10 = 2..4")
    assert relation.matches(DecimalQuantity.from_value("12.0"))
    assert not relation.matches(DecimalQuantity.from_value("12.5"))
    assert plural_rules._parse_relation("n % 10 = 2.5").matches(DecimalQuantity.from_value("12.5"))
    assert plural_rules._Range(Decimal(2), Decimal(4)).contains(Decimal("2.0"))
    with pytest.raises(TypeError, match="DecimalQuantity object expected; got int$"):
        relation.matches(3)  # type: ignore[arg-type]


def test_locale_lookup() -> None:
    assert plural_rules._raw_locale_rules("pt_PT", PluralType.CARDINAL)[0] == ("one", "i = 1 and v = 0")
    assert plural_rules._raw_locale_rules("pt_PT", PluralType.ORDINAL) == ()
    assert plural_rules._raw_locale_rules("KOK_Latn_IN", PluralType.ORDINAL) != ()
    assert plural_rules._locale_rules("pt_PT", PluralType.CARDINAL) == plural_rules._locale_rules(
        "pt-pt", PluralType.CARDINAL
    )


def test_concurrent_callers_agree() -> None:
    numbers = list(range(300))
    expected = [plural_category("ru", n) for n in numbers]
    results: list[list[C]] = []

    def work() -> None:
        results.append([plural_category("ru", n) for n in numbers])

    threads = [threading.Thread(target=work) for _ in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert results == [expected] * 8


def test_package_reexports() -> None:
    assert set(varno.messages.__all__) >= set(plural_rules.__all__)
    assert plural_rules.__all__ == [
        "CLDR_VERSION",
        "DecimalQuantity",
        "PluralType",
        "gettext_category_indexes",
        "gettext_plural_forms",
        "plural_category",
    ]
    assert varno.messages.CLDR_VERSION == "48.2"


@pytest.mark.parametrize(
    ("fields", "message"),
    [
        (("1", 1, 0, 0, 0, 0), "^decimal.Decimal object expected; got str$"),
        ((Decimal(1), 1, 0, 0, 0, None), "^int object expected; got None$"),
    ],
)
def test_quantity_fields_are_type_checked(fields: tuple[object, ...], message: str) -> None:
    with pytest.raises(TypeError, match=message):
        DecimalQuantity(*fields)  # type: ignore[arg-type]
    assert DecimalQuantity(Decimal(1), 1, 0, 0, 0, 0, c=0, e=2).e == 2


def test_records_are_immutable_values() -> None:
    q = DecimalQuantity.from_value("1.50")
    assert q == DecimalQuantity(Decimal("1.50"), 1, 2, 1, 50, 5) and hash(q) == hash(DecimalQuantity.from_value("1.50"))
    assert q != DecimalQuantity.from_value("1.5")
    assert repr(q) == "DecimalQuantity(value=Decimal('1.50'), i=1, v=2, w=1, f=50, t=5, c=0, e=0)"
    relation = plural_rules._parse_relation("n % 10 = 2..4")
    assert relation == plural_rules._parse_relation("n%10=2..4") and len({relation, plural_rules._parse_relation("n%10=2..4")}) == 1
    assert repr(relation) == (
        "_Relation(operand='n', modulus=10, negated=False, "
        "ranges=(_Range(start=Decimal('2'), end=Decimal('4')),))"
    )
    for record, name in ((q, "i"), (relation, "modulus"), (relation.ranges[0], "start"), (plural_rules._parse_rule("n = 1"), "alternatives")):
        with pytest.raises(AttributeError):
            setattr(record, name, 0)


def test_fractional_and_huge_bounds_take_the_decimal_path() -> None:
    assert plural_rules._parse_relation("n = 2.5").matches(DecimalQuantity.from_value("2.5"))
    assert not plural_rules._parse_relation("i = 2.5").matches(DecimalQuantity.from_value("2.5"))
    huge = plural_rules._parse_relation("i = 0..1" + "0" * 5000)
    assert huge.matches(DecimalQuantity.from_value(10**40))
