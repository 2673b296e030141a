"""Portable, collision-free output file names, one per target locale.

Names stay valid on Windows and on case-insensitive file systems: no
forbidden characters or device names, no leading or trailing dots, and at
most 255 bytes (also decomposed) and 255 UTF-16 units.
"""

from __future__ import annotations

import unicodedata
from collections.abc import Iterable
from typing import Final

MAX_LOCALE_OUTPUTS: Final = 256
MAX_PORTABLE_FILENAME_BYTES: Final = 255
MAX_PORTABLE_FILENAME_UTF16_UNITS: Final = 255

UNSAFE_LOCALE: Final = "unsafe"
RESERVED_LOCALE: Final = "reserved"
FILENAME_TOO_LONG: Final = "too_long"
FILENAME_COLLISION: Final = "collision"
TOO_MANY_OUTPUTS: Final = "too_many"

_WINDOWS_FORBIDDEN_CHARACTERS: Final = frozenset('<>:"/\\|?*')

_WINDOWS_RESERVED_STEMS: Final = frozenset(
    ["aux", "clock$", "con", "conin$", "conout$", "nul", "prn"]
    + [f"com{digit}" for digit in "123456789\u00b9\u00b2\u00b3"]
    + [f"lpt{digit}" for digit in "123456789\u00b9\u00b2\u00b3"]
)


class LocaleFilenameError(ValueError):
    """A locale cannot be named safely; ``reason`` tells why."""

    reason: str
    locale: str | None
    filename: str | None

    def __init__(self, reason: str, *, locale: str | None = None, filename: str | None = None) -> None:
        super().__init__(reason)
        self.reason = reason
        self.locale = locale
        self.filename = filename


def _require_str(name: str, value: object) -> str:
    if not isinstance(value, str):
        raise TypeError(f"{name} must be str, not {type(value).__name__}")
    return value


def locale_output_names(
    locales: Iterable[str], *, prefix: str = "", suffix: str
) -> tuple[tuple[str, str], ...]:
    """Pairs of (locale, prefix + portable locale + suffix), first-seen order."""
    prefix = _require_str("prefix", prefix)
    suffix = _require_str("suffix", suffix)
    fixed_length = len(prefix) + len(suffix)
    if fixed_length > MAX_PORTABLE_FILENAME_UTF16_UNITS:
        raise LocaleFilenameError(FILENAME_TOO_LONG, filename=prefix + suffix)
    pairs: list[tuple[str, str]] = []
    seen: set[str] = set()
    keys: set[str] = set()
    count = 0
    for item in locales:
        count += 1
        if count > MAX_LOCALE_OUTPUTS:
            raise LocaleFilenameError(TOO_MANY_OUTPUTS)
        locale = _require_str("locale", item)
        # Measured before any Unicode work so that huge inputs cost nothing.
        if len(locale) + fixed_length > MAX_PORTABLE_FILENAME_UTF16_UNITS:
            raise LocaleFilenameError(FILENAME_TOO_LONG, locale=locale)
        if locale in seen:
            continue
        seen.add(locale)
        filename = prefix + _portable_locale(locale) + suffix
        _validate_filename_size(filename, locale)
        key = _collision_key(filename)
        if key in keys:
            raise LocaleFilenameError(FILENAME_COLLISION, locale=locale, filename=filename)
        keys.add(key)
        pairs.append((locale, filename))
    return tuple(pairs)


def _portable_locale(locale: str) -> str:
    """The locale in NFC, refused when no file system can hold it safely."""
    if not locale:
        raise LocaleFilenameError(UNSAFE_LOCALE, locale=locale)
    text = unicodedata.normalize("NFC", locale)
    try:
        text.encode("utf-8")
    except UnicodeEncodeError:
        raise LocaleFilenameError(UNSAFE_LOCALE, locale=locale) from None
    if not text or text in (".", "..") or text.startswith(".") or text.endswith((" ", ".")):
        raise LocaleFilenameError(UNSAFE_LOCALE, locale=locale)
    for character in text:
        if character in _WINDOWS_FORBIDDEN_CHARACTERS or unicodedata.category(character)[0] in "CZ":
            raise LocaleFilenameError(UNSAFE_LOCALE, locale=locale)
    stem = text.split(".", 1)[0].rstrip(" .").casefold()
    if stem in _WINDOWS_RESERVED_STEMS:
        raise LocaleFilenameError(RESERVED_LOCALE, locale=locale)
    return text


def _validate_filename_size(filename: str, locale: str) -> None:
    """Refuse a complete name that exceeds a byte or UTF-16 limit."""
    try:
        plain_bytes = len(filename.encode("utf-8"))
        decomposed_bytes = len(unicodedata.normalize("NFD", filename).encode("utf-8"))
        utf16_units = len(filename.encode("utf-16-le")) // 2
    except UnicodeEncodeError:
        raise LocaleFilenameError(UNSAFE_LOCALE, locale=locale, filename=filename) from None
    if (
        max(plain_bytes, decomposed_bytes) > MAX_PORTABLE_FILENAME_BYTES
        or utf16_units > MAX_PORTABLE_FILENAME_UTF16_UNITS
    ):
        raise LocaleFilenameError(FILENAME_TOO_LONG, locale=locale, filename=filename)


def _collision_key(filename: str) -> str:
    """Names with equal keys land on one file on a case-insensitive system."""
    return unicodedata.normalize("NFC", filename.casefold())
