"""The base of the extractors whose `extract` takes the six reader options:
it gives each of them `extract_async`, the same pass run on an asynchronous
bridge's worker thread.

`extract_async` checks the options at the call (TypeError as `extract`
raises it) and opens nothing; the subclass's `extract`, file opening
included, runs on the bridge's worker, and its errors reach the awaiting
caller unchanged.
"""

from __future__ import annotations

from collections.abc import Iterator
from typing import Any

from varno.data.structure import Data
from varno.parsers.async_bridge import AsyncExtractionBridge
from varno.parsers.projection import bridge_extract
from varno.types.content import TagSyntax, UnsupportedTagPolicy


class BridgedExtractor:
    """An extractor with one `extract` pass and its asynchronous twin."""

    def extract(
        self,
        *,
        include_tags: bool = False,
        tag_syntax: TagSyntax = TagSyntax.NATIVE,
        unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
        runtime_placeholders: bool = True,
        inline_placeholders: bool = True,
        placeholder_syntaxes: Any = None,
    ) -> Iterator[tuple[str, Data]]:
        raise NotImplementedError

    def extract_async(
        self,
        *,
        include_tags: bool = False,
        tag_syntax: TagSyntax = TagSyntax.NATIVE,
        unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
        runtime_placeholders: bool = True,
        inline_placeholders: bool = True,
        placeholder_syntaxes: Any = None,
    ) -> AsyncExtractionBridge[tuple[str, Data]]:
        """`extract` with these options, run on the bridge's worker thread."""
        return bridge_extract(
            self.extract,
            include_tags=include_tags,
            tag_syntax=tag_syntax,
            unsupported_tags=unsupported_tags,
            runtime_placeholders=runtime_placeholders,
            inline_placeholders=inline_placeholders,
            placeholder_syntaxes=placeholder_syntaxes,
        )
