"""The asynchronous translation-memory entry point."""

from __future__ import annotations

from varno.database import TranslationMemory, connect

__all__ = ["TranslationMemory", "connect"]
