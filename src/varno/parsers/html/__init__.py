"""HTML reading."""

from varno.parsers.html.extraction import HtmlExtractor

__all__ = ["HtmlExtractor"]
