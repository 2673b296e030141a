"""The extractor classes of all readable formats, and a registry by format name.

The extractor classes live in the per-format packages and are resolved when
first asked for: the registry instance `extractors`, a registry built with
default fields, a star import and each class name import the extractor
module at that moment. A format whose module cannot be imported raises that
`ImportError`, naming the module, where it is asked for.
"""

from __future__ import annotations

import importlib
from collections.abc import Callable
from dataclasses import dataclass, field
from typing import Any

# Public name to the module that defines it, in the order of `__all__`.
_EXPORTS: dict[str, str] = {
    "CsvExtractor": "varno.parsers.csv.extraction",
    "HtmlExtractor": "varno.parsers.html.extraction",
    "IdmlExtractor": "varno.parsers.idml.extraction",
    "JsonI18nExtractor": "varno.parsers.json_i18n.extraction",
    "VarnoExtractor": "varno.parsers.varno.extraction",
    "PoExtractor": "varno.parsers.po.extraction",
    "TmxExtractor": "varno.parsers.tmx.extraction",
    "TmxParseMode": "varno.parsers.tmx.models",
    "TmxParallelOptions": "varno.parsers.tmx.parallel",
    "XliffExtractor": "varno.parsers.xliff.extraction",
    "XlsxExtractor": "varno.parsers.xlsx.extraction",
}

# Names a star import offers beside the extractor classes.
_ALWAYS_PUBLIC = ("ExtractorNamespace", "extractors")


def _resolve(name: str) -> Any:
    """The public class `name`, imported from its module now."""
    module = importlib.import_module(_EXPORTS[name])
    return getattr(module, name)


def _default(name: str) -> Callable[[], Any]:
    def factory() -> Any:
        return _resolve(name)

    return factory


@dataclass(frozen=True)
class ExtractorNamespace:
    """Extractor class by format name; fields left out take the standard class."""

    csv: Any = field(default_factory=_default("CsvExtractor"))
    html: Any = field(default_factory=_default("HtmlExtractor"))
    idml: Any = field(default_factory=_default("IdmlExtractor"))
    json: Any = field(default_factory=_default("JsonI18nExtractor"))
    json_i18n: Any = field(default_factory=_default("JsonI18nExtractor"))
    varno: Any = field(default_factory=_default("VarnoExtractor"))
    po: Any = field(default_factory=_default("PoExtractor"))
    tmx: Any = field(default_factory=_default("TmxExtractor"))
    xliff: Any = field(default_factory=_default("XliffExtractor"))
    xlsx: Any = field(default_factory=_default("XlsxExtractor"))


# The one standard registry, built at first use.
_REGISTRY: list[ExtractorNamespace] = []


def _extractors() -> ExtractorNamespace:
    if not _REGISTRY:
        _REGISTRY.append(ExtractorNamespace())
    return _REGISTRY[0]


def _available_names() -> list[str]:
    """The public names whose modules are present, for `__all__`.

    A star import takes whatever exists, so one reader that is not installed
    does not break the import of all the others.
    """
    names = list(_ALWAYS_PUBLIC)
    for name, module in _EXPORTS.items():
        try:
            importlib.import_module(module)
        except ImportError:
            continue
        names.append(name)
    return sorted(names)


def __getattr__(name: str) -> Any:
    if name == "__all__":
        return _available_names()
    if name == "extractors":
        return _extractors()
    if name in _EXPORTS:
        return _resolve(name)
    raise AttributeError(f"module 'varno.parsers' has no attribute {name!r}")


def __dir__() -> list[str]:
    return sorted(set(globals()) | set(_available_names()))
