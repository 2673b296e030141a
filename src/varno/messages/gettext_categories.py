"""The CLDR plural category of each gettext plural index of a catalog.

A catalog's Plural-Forms rule maps counts to msgstr indexes; the CLDR rules
of its locale map the same counts to categories. An index gets the category
that every sampled count choosing it shares, and none when the counts of an
index fall into several categories or the locale or rule is unknown. Both PO
readers take their categories from here, so they cannot disagree.

Errors: `plural_forms_rule` raises `GettextPluralError` for a rule that does
not parse; `gettext_form_categories` then gives no categories instead.
"""

from __future__ import annotations

from functools import lru_cache
from typing import Final

from varno.type_checks import expected_type_error as _type_error
from varno.data.structure import PluralCategory
from varno.messages.gettext_plural import GettextPluralError, GettextPluralRule, parse_gettext_plural_forms
from varno.messages.plural_rules import plural_category
from varno.core.patterns import compiled_pattern

__all__ = ["gettext_form_categories", "plural_forms_rule"]

# The counts whose plural forms decide the CLDR category of a form index.
_CATEGORY_SAMPLES: Final = (*range(1001), 10000, 100000, 1000000)

# xgettext writes this placeholder into the header of a template.
_TEMPLATE_RULE: Final = r"nplurals\s*=\s*INTEGER"


def plural_forms_rule(plural_forms: str) -> GettextPluralRule | None:
    """The rule of a Plural-Forms value; None for an empty value or a template's placeholder."""
    checked: object = plural_forms
    if not isinstance(checked, str):
        raise _type_error("str", checked)
    if not plural_forms.strip() or compiled_pattern(_TEMPLATE_RULE).search(plural_forms) is not None:
        return None
    return parse_gettext_plural_forms(plural_forms)


def gettext_form_categories(locale: str, plural_forms: str) -> tuple[PluralCategory | None, ...]:
    """The category of the indexes 0 to nplurals - 1; empty when there are none to tell."""
    checked_locale: object = locale
    if not isinstance(checked_locale, str):
        raise _type_error("str", checked_locale)
    checked_forms: object = plural_forms
    if not isinstance(checked_forms, str):
        raise _type_error("str", checked_forms)
    return _categories(locale, plural_forms)


@lru_cache(maxsize=256)
def _categories(locale: str, plural_forms: str) -> tuple[PluralCategory | None, ...]:
    if not locale.strip():
        return ()
    try:
        rule = plural_forms_rule(plural_forms)
    except GettextPluralError:
        return ()
    if rule is None:
        return ()
    found: list[set[PluralCategory]] = [set() for _ in range(rule.nplurals)]
    for n in _CATEGORY_SAMPLES:
        try:
            index = rule.index(n)
        except GettextPluralError:
            continue  # a count the rule sends past nplurals tells nothing
        found[index].add(plural_category(locale, n))
    return tuple(next(iter(seen)) if len(seen) == 1 else None for seen in found)
