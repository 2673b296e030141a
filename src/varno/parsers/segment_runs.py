"""A segment's text as the XLIFF and TMX tag parsers gather it: each piece
of text read is kept for the plain text, and joins the text run before it in
the parts, so that only a code parts two runs."""

from __future__ import annotations

from varno.data.structure import SegmentPart, TextPart

__all__ = ["append_text"]


def append_text(text_chunks: list[str], parts: list[SegmentPart], text: str) -> None:
    text_chunks.append(text)
    if parts:
        last = parts[-1]
        if isinstance(last, TextPart):
            # Only a skipped comment or processing instruction stands between
            # two pieces of text: they are one run of the segment's text.
            parts[-1] = TextPart(last.value + text)
            return
    parts.append(TextPart(text))
