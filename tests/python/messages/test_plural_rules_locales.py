"""Plural categories of locale names as PO headers and POSIX systems write them."""

import pytest

from varno.data.structure import PluralCategory
from varno.messages.plural_rules import gettext_plural_forms, plural_category


@pytest.mark.parametrize(
    ("locale", "count", "expected"),
    [
        ("sr@latin", 1, PluralCategory.ONE),
        ("sr_RS@latin", 3, PluralCategory.FEW),
        ("sr@cyrillic", 5, PluralCategory.OTHER),
        ("en.UTF-8", 1, PluralCategory.ONE),
        ("en@euro", 1, PluralCategory.ONE),
        ("de_DE.UTF-8@euro", 1, PluralCategory.ONE),
        (" en", 1, PluralCategory.ONE),
        ("ru_RU.KOI8-R", 2, PluralCategory.FEW),
        ("xx@latin", 1, PluralCategory.OTHER),
    ],
)
def test_po_and_posix_locale_names(locale, count, expected):
    assert plural_category(locale, count) == expected


def test_gettext_forms_of_a_posix_name():
    assert gettext_plural_forms("pl_PL.UTF-8") == gettext_plural_forms("pl")
