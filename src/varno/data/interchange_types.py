"""Vocabulary of the flat dictionary view of a document."""

from __future__ import annotations

from varno.compat import StrEnum


class StringMode(StrEnum):
    """Whether the text columns keep their inline markup."""

    SANITIZED = "sanitized"
    RAW = "raw"


class DictField(StrEnum):
    """The columns a flat row may have; the value is the row key."""

    SOURCE_LANGUAGE = "source_language"
    TARGET_LANGUAGE = "target_language"
    SOURCE = "source"
    TARGET = "target"
    DOMAIN = "domain"
    UNIT_ID = "unit_id"
    SOURCE_LOCALE = "source_locale"
    TARGET_LOCALE = "target_locale"
    STATUS = "status"
    RESOURCE = "resource"
    PROJECT = "project"


TranslationRow = dict[str, str]

DEFAULT_DICT_FIELDS: tuple[DictField, ...] = (
    DictField.SOURCE_LANGUAGE,
    DictField.TARGET_LANGUAGE,
    DictField.SOURCE,
    DictField.TARGET,
    DictField.DOMAIN,
)
