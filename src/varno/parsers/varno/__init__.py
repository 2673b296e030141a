"""Reader of the package's own text document format."""

from __future__ import annotations

from varno.parsers.varno.extraction import VarnoExtractor

__all__ = ["VarnoExtractor"]
