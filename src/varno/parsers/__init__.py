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
from typing import Any, ClassVar

from varno.core.records import FrozenRecord, register_twin

# Public name to the module that defines it, in the order of `__all__`.
_EXPORTS: dict[str, str] = {
    "CsvExtractor": "varno.parsers.csv.extraction",
    "HtmlExtractor": "varno.parsers.html.extraction",
    "IdmlExtractor": "varno.parsers.idml.extraction",
    "JsonI18nExtractor": "varno.parsers.json_i18n.extraction",
    "VarnoExtractor": "varno.parsers.varno.extraction",
    "PoExtractor": "varno.po.reader.extraction",
    "TmxExtractor": "varno.tmx.reader.extraction",
    "TmxParseMode": "varno.tmx.reader.models",
    "TmxParallelOptions": "varno.tmx.reader.parallel",
    "XliffExtractor": "varno.xliff.reader.extraction",
    "XlsxExtractor": "varno.parsers.xlsx.extraction",
}

# Names a star import offers beside the extractor classes.
_ALWAYS_PUBLIC = ("ExtractorNamespace", "extractors")


def _resolve(name: str) -> Any:
    """The public class `name`, imported from its module now."""
    module = importlib.import_module(_EXPORTS[name])
    return getattr(module, name)


def standard_extractor(name: str) -> Callable[[], Any]:
    """The default factory of a registry field: the class `name`, imported
    when the registry is built."""

    def factory() -> Any:
        return _resolve(name)

    return factory


# Marks a registry field left out: it takes the standard class.
_STANDARD: Any = object()


class ExtractorNamespace(FrozenRecord):
    """Extractor class by format name; fields left out take the standard class."""

    __match_args__: ClassVar[tuple[str, ...]] = (
        "csv", "html", "idml", "json", "json_i18n", "varno", "po", "tmx", "xliff", "xlsx"
    )

    csv: Any
    html: Any
    idml: Any
    json: Any
    json_i18n: Any
    varno: Any
    po: Any
    tmx: Any
    xliff: Any
    xlsx: Any

    def __init__(
        self,
        csv: Any = _STANDARD,
        html: Any = _STANDARD,
        idml: Any = _STANDARD,
        json: Any = _STANDARD,
        json_i18n: Any = _STANDARD,
        varno: Any = _STANDARD,
        po: Any = _STANDARD,
        tmx: Any = _STANDARD,
        xliff: Any = _STANDARD,
        xlsx: Any = _STANDARD,
    ) -> None:
        object.__setattr__(self, "csv", _resolve("CsvExtractor") if csv is _STANDARD else csv)
        object.__setattr__(self, "html", _resolve("HtmlExtractor") if html is _STANDARD else html)
        object.__setattr__(self, "idml", _resolve("IdmlExtractor") if idml is _STANDARD else idml)
        object.__setattr__(self, "json", _resolve("JsonI18nExtractor") if json is _STANDARD else json)
        object.__setattr__(self, "json_i18n", _resolve("JsonI18nExtractor") if json_i18n is _STANDARD else json_i18n)
        object.__setattr__(self, "varno", _resolve("VarnoExtractor") if varno is _STANDARD else varno)
        object.__setattr__(self, "po", _resolve("PoExtractor") if po is _STANDARD else po)
        object.__setattr__(self, "tmx", _resolve("TmxExtractor") if tmx is _STANDARD else tmx)
        object.__setattr__(self, "xliff", _resolve("XliffExtractor") if xliff is _STANDARD else xliff)
        object.__setattr__(self, "xlsx", _resolve("XlsxExtractor") if xlsx is _STANDARD else xlsx)


def _namespace_twin() -> type:
    """The dataclass `ExtractorNamespace` was: its fields default to the
    standard classes, resolved when a registry is built."""
    import dataclasses

    fields = [(name, Any, dataclasses.field(default_factory=standard_extractor(_FIELD_CLASSES[name])))
              for name in ExtractorNamespace.__match_args__]
    return dataclasses.make_dataclass("ExtractorNamespaceFields", fields, frozen=True)


_FIELD_CLASSES: dict[str, str] = {
    "csv": "CsvExtractor",
    "html": "HtmlExtractor",
    "idml": "IdmlExtractor",
    "json": "JsonI18nExtractor",
    "json_i18n": "JsonI18nExtractor",
    "varno": "VarnoExtractor",
    "po": "PoExtractor",
    "tmx": "TmxExtractor",
    "xliff": "XliffExtractor",
    "xlsx": "XlsxExtractor",
}
_NAMESPACE_TWIN: list[type] = []


def _cached_namespace_twin() -> type:
    if not _NAMESPACE_TWIN:
        _NAMESPACE_TWIN.append(_namespace_twin())
    return _NAMESPACE_TWIN[0]


register_twin("varno.parsers.ExtractorNamespace", _cached_namespace_twin)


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
