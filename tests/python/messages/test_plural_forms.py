import random
import re

import pytest

from varno._data.cldr_plural_rules import CARDINAL_RULES
from varno.messages import (
    GettextPluralError,
    GettextPluralRule,
    gettext_category_indexes,
    gettext_plural_forms,
    parse_gettext_plural_forms,
    plural_category,
)
from varno.messages import gettext_plural
from varno.messages.gettext_plural import _Binary, _Number, _Variable

MISSING = "Plural-Forms must contain nplurals and a terminated plural expression"
PLURAL_PATTERN = r"(?:^|[;\s])plural\s*=([^;\n]+)"


@pytest.mark.parametrize(
    ("header", "nplurals", "expression"),
    [
        ("nplurals=2; plural=n != 1;", 2, "n != 1"),
        ("nplurals = 2 ;plural = (n%10==1) ;  ", 2, "(n%10==1)"),
        ("nplurals=2;\nplural=n!=1;", 2, "n!=1"),
        ("nplurals=2; plural=n != 1;\nmore text", 2, "n != 1"),
        ("nplurals=032; plural=0;", 32, "0"),
        ("nplurals=1; plural=0;", 1, "0"),
        ("nplurals=\u0662; plural=n;", 2, "n"),
        ("nplurals=3; plural=(n%10==1 && n%100!=11 ? 0 : n != 0 ? 1 : 2);", 3, "(n%10==1 && n%100!=11 ? 0 : n != 0 ? 1 : 2)"),
        # msgfmt reads these too: no final ";", clauses in either order, text around them.
        ("nplurals=2; plural=n != 1", 2, "n != 1"),
        ("nplurals=2; plural=(n != 1) ", 2, "(n != 1)"),
        ("nplurals=2; plural=n != 1; x", 2, "n != 1"),
        ("Plural-Forms: nplurals=2; plural=n != 1;", 2, "n != 1"),
        ("plural=n != 1; nplurals=2;", 2, "n != 1"),
        ("nplurals=2; plural=n != 1;;", 2, "n != 1"),
    ],
)
def test_accepted_headers(header: str, nplurals: int, expression: str) -> None:
    rule = parse_gettext_plural_forms(header)
    assert (rule.nplurals, rule.expression) == (nplurals, expression)


@pytest.mark.parametrize(
    ("header", "message"),
    [
        ("nplurals=2; plural=;", MISSING),
        ("NPLURALS=2; PLURAL=n != 1;", MISSING),
        ("nplurals=INTEGER; plural=EXPRESSION;", MISSING),
        ("nplurals=2;", MISSING),
        ("", MISSING),
        ("nplurals=2; plural= ;", "Unexpected end of plural expression"),
        ("nplurals=0; plural=0;", "nplurals must be between 1 and 32"),
        ("nplurals=33; plural=x;", "nplurals must be between 1 and 32"),
        ("nplurals=" + "1" * 5000 + "; plural=n;", "nplurals must be between 1 and 32"),
        ("nplurals=2; plural=n = 1;", "Unsupported token at character 1"),
    ],
)
def test_rejected_headers(header: str, message: str) -> None:
    with pytest.raises(GettextPluralError) as caught:
        parse_gettext_plural_forms(header)
    assert str(caught.value) == message


def test_index() -> None:
    rule = parse_gettext_plural_forms("nplurals=2; plural=n != 1;")
    assert [rule.index(n) for n in (1, 0, 2, 5)] == [0, 1, 1, 1]
    assert rule.index(True) == 0
    assert parse_gettext_plural_forms("nplurals=1; plural=0;").index(10**40) == 0
    assert parse_gettext_plural_forms("nplurals=2; plural=n > 1;").index(10**30) == 1
    identity = parse_gettext_plural_forms("nplurals=2; plural=n;")
    assert identity.index(1) == 1 and identity.index(-1) == 1
    for count in (5, -5):
        with pytest.raises(GettextPluralError) as caught:
            identity.index(count)
        assert str(caught.value) == "Plural expression returned 5, outside 0..1 for n=5"
    assert parse_gettext_plural_forms("nplurals=2; plural=(n-7)%2;").index(0) == 1
    product = parse_gettext_plural_forms("nplurals=2; plural=" + "*".join(["9" * 100] * 60) + ";")
    with pytest.raises(GettextPluralError, match=r"^Plural expression returned 1\.000000e\+6000, outside 0\.\.1 for n=1$"):
        product.index(1)
    modulo = parse_gettext_plural_forms("nplurals=2; plural=n%0;")
    with pytest.raises(GettextPluralError, match="^Modulo by zero in plural expression$"):
        modulo.index(3)
    with pytest.raises(TypeError, match="^int object expected; got float$"):
        identity.index(1.0)  # type: ignore[arg-type]


def test_token_limit_and_cache() -> None:
    assert parse_gettext_plural_forms("nplurals=2; plural=n != 1;", maximum_tokens=3).expression == "n != 1"
    with pytest.raises(GettextPluralError, match="^Plural expression exceeds 3 tokens$"):
        parse_gettext_plural_forms("nplurals=2; plural=(n != 1);", maximum_tokens=3)
    first = parse_gettext_plural_forms("nplurals=2; plural=n>1;")
    assert parse_gettext_plural_forms(header="nplurals=2; plural=n>1;") is first
    other_limit = parse_gettext_plural_forms("nplurals=2; plural=n>1;", maximum_tokens=100)
    assert other_limit is not first and other_limit == first
    respelled = parse_gettext_plural_forms("nplurals=2;  plural=n>1;")
    assert respelled == first and hash(respelled) == hash(first)
    assert gettext_plural._parse_gettext_plural_forms_cached.cache_info().maxsize == 256
    with pytest.raises(TypeError):
        parse_gettext_plural_forms(b"nplurals=1; plural=0;")  # type: ignore[arg-type]
    with pytest.raises(TypeError):
        parse_gettext_plural_forms("nplurals=1; plural=0;", maximum_tokens="5")  # type: ignore[arg-type]


def test_rule_record() -> None:
    rule = GettextPluralRule(2, "n > 1", _Binary(">", _Variable(), _Number(1)))
    assert rule == parse_gettext_plural_forms("nplurals=2; plural=n > 1;")
    assert repr(rule).startswith("GettextPluralRule(nplurals=2, expression='n > 1', _root=")
    with pytest.raises(AttributeError):
        rule.nplurals = 3  # type: ignore[misc]
    with pytest.raises(TypeError):
        GettextPluralRule(2, "n", "n")  # type: ignore[arg-type]
    assert gettext_plural.__all__ == ["GettextPluralError", "GettextPluralRule", "parse_gettext_plural_forms"]


def test_plural_clause_matches_the_reference_pattern() -> None:
    # The search must find exactly what the plain pattern finds.
    pieces = [" ", "\n", ";", "plural", "=", "n", "x", "\t", "plural=", "; plural =", "\u00a0"]
    rng = random.Random(8)
    for _ in range(20_000):
        text = "".join(rng.choice(pieces) for _ in range(rng.randrange(12)))
        found = re.search(PLURAL_PATTERN, text)
        assert gettext_plural._find_plural_expression(text) == (found.group(1) if found else None), repr(text)


@pytest.mark.parametrize(
    "header",
    [
        "nplurals=2; " + "; plural=x" * 100_000,
        "nplurals=2; plural=" + " " * 1_000_000 + "x",
        "nplurals=2; plural=(n" + " " * 1_000_000 + "x",
        ";plural=" + " \n" * 500_000,
        "nplurals=" + "1" * 1_000_000 + "x",
    ],
)
def test_long_hostile_headers_fail_in_linear_time(header: str) -> None:
    # Speed is measured in bench/; here the inputs that made the plain
    # pattern quadratic only have to come back with the ordinary error.
    with pytest.raises(GettextPluralError):
        parse_gettext_plural_forms(header)


@pytest.mark.parametrize("locale", sorted(CARDINAL_RULES))
def test_derived_header_agrees_with_category_indexes(locale: str) -> None:
    rule = parse_gettext_plural_forms(gettext_plural_forms(locale))
    indexes = gettext_category_indexes(locale)
    assert rule.nplurals == len(indexes)
    for count in [*range(0, 230), 1000, 10000, 100000, 1000000, 2000000, 10000000]:
        category = plural_category(locale, count)
        if category in indexes:
            assert rule.index(count) == indexes[category], (locale, count)


def test_sampling_stopped_once_every_category_is_seen_finds_what_every_sample_finds() -> None:
    # The header's categories come from sampling counts until no category the
    # rules can give is left unseen; sampling every count finds the same set
    # in every locale, and a category that only a large count reaches (French
    # "many") is still found.
    from varno.messages import plural_rules

    for locale in sorted(CARDINAL_RULES):
        every = frozenset(plural_category(locale, n).value for n in plural_rules._sample_numbers())
        assert plural_rules._observed_categories(locale) == every, locale
    assert "many" in plural_rules._observed_categories("fr")
