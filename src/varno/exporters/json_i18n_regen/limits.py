"""Limits of JSON i18n regeneration; inclusive, characters counted as code points."""

from __future__ import annotations

_MAX_JSON_DEPTH = 256
_MAX_CAPTURE_CHARS = 67_108_864
_MAX_TARGET_LOCALES = 256
_MAX_LOCALE_CHARS = 1024
_MAX_INDENT = 32
