from decimal import Decimal

import pytest

from varno.data.structure import PluralCategory as C
from varno.messages import gettext_category_indexes, gettext_plural_forms
from varno.messages import plural_rules

EN = "nplurals=2; plural=((((n == 1) && (0 == 0))) ? 0 : 1);"
RU = (
    "nplurals=3; plural=((((0 == 0) && ((n % 10) == 1) && !((n % 100) == 11))) ? 0 : "
    "((((0 == 0) && (((n % 10) >= 2 && (n % 10) <= 4)) && !(((n % 100) >= 12 && (n % 100) <= 14)))) ? 1 : 2));"
)
AR = (
    "nplurals=6; plural=((((n == 0))) ? 0 : ((((n == 1))) ? 1 : ((((n == 2))) ? 2 : "
    "((((((n % 100) >= 3 && (n % 100) <= 10)))) ? 3 : ((((((n % 100) >= 11 && (n % 100) <= 99)))) ? 4 : 5)))));"
)
FR = (
    "nplurals=3; plural=((((n == 0 || n == 1))) ? 0 : ((((0 == 0) && !(n == 0) && ((n % 1000000) == 0) "
    "&& (0 == 0)) || (!((0 >= 0 && 0 <= 5)))) ? 1 : 2));"
)


@pytest.mark.parametrize(
    ("locale", "header", "indexes"),
    [
        ("en", EN, {C.ONE: 0, C.OTHER: 1}),
        ("en_US", EN, {C.ONE: 0, C.OTHER: 1}),
        ("EN", EN, {C.ONE: 0, C.OTHER: 1}),
        ("ja", "nplurals=1; plural=0;", {C.OTHER: 0}),
        ("root", "nplurals=1; plural=0;", {C.OTHER: 0}),
        ("xx-unknown", "nplurals=1; plural=0;", {C.OTHER: 0}),
        ("", "nplurals=1; plural=0;", {C.OTHER: 0}),
        ("ru", RU, {C.ONE: 0, C.FEW: 1, C.MANY: 2}),
        ("ar", AR, {C.ZERO: 0, C.ONE: 1, C.TWO: 2, C.FEW: 3, C.MANY: 4, C.OTHER: 5}),
        ("fr", FR, {C.ONE: 0, C.MANY: 1, C.OTHER: 2}),
    ],
)
def test_header_and_indexes(locale: str, header: str, indexes: dict[C, int]) -> None:
    assert gettext_plural_forms(locale) == header
    got = gettext_category_indexes(locale=locale)
    assert got == indexes and list(got.items()) == list(indexes.items())


def test_fraction_only_categories_are_left_out() -> None:
    assert gettext_category_indexes("cs") == {C.ONE: 0, C.FEW: 1, C.OTHER: 2}
    assert gettext_plural_forms("cs").startswith("nplurals=3; ")
    assert C.MANY not in gettext_category_indexes("lt")
    for locale in ("be", "pl", "ru", "uk"):
        assert C.OTHER not in gettext_category_indexes(locale)


def test_constant_conditions_stay_unsimplified() -> None:
    relation = plural_rules._parse_relation
    assert relation("v = 0").gettext_expression() == "(0 == 0)"
    assert relation("v != 0").gettext_expression() == "!(0 == 0)"
    assert relation("e != 0..5").gettext_expression() == "!((0 >= 0 && 0 <= 5))"
    assert relation("i % 10 = 3,5..6").gettext_expression() == "((n % 10) == 3 || ((n % 10) >= 5 && (n % 10) <= 6))"
    assert plural_rules._decimal_literal(Decimal("1.0")) == "1"
    assert plural_rules._decimal_literal(Decimal("1.50")) == "1.50"


def test_category_list_arguments() -> None:
    assert plural_rules._gettext_categories("en", (("one", "i = 1 and v = 0"),)) == ["one", "other"]
    with pytest.raises(TypeError, match="^tuple object expected; got list$"):
        plural_rules._gettext_categories("en", [])  # type: ignore[arg-type]
    with pytest.raises(TypeError):
        plural_rules._gettext_categories("en", (("one", 1),))  # type: ignore[arg-type]
    with pytest.raises(TypeError, match="^str object expected; got None$"):
        gettext_plural_forms(None)  # type: ignore[arg-type]
