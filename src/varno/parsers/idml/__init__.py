"""IDML reading."""

from varno.parsers.idml.extraction import IdmlExtractor

__all__ = ["IdmlExtractor"]
