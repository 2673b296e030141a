"""The lazy public namespace of the package root, and the first-call import of
back ends that every public entry point shares.

Loading this module imports nothing of the package: `get_attribute` imports a
public module, the facade or the home module of an older type name only when
that name is asked for, and `load_back_end` imports a back end at the first
call that needs it. A name outside the tables raises AttributeError whose
message is the name; a back end that is not installed raises
ModuleNotFoundError naming it; any other import error propagates unchanged
and the next call tries again.
"""

from __future__ import annotations

import importlib
from importlib.machinery import ModuleSpec
from collections.abc import Callable
from types import ModuleType
from typing import TYPE_CHECKING, Any, cast

if TYPE_CHECKING:
    from importlib.abc import Loader

PUBLIC_NAMES: list[str] = [
    "Varno",
    "async_",
    "convert",
    "database",
    "export",
    "parse",
    "placeholders",
    "stream",
    "types",
    "write",
]

_PUBLIC_MODULES: frozenset[str] = frozenset(
    ["async_", "convert", "database", "export", "parse", "placeholders", "stream", "types", "write"]
)

_LEGACY_MODULES: frozenset[str] = frozenset(["db", "exporters", "io", "office", "parsers", "quick_parse"])

_STRUCTURE = "varno.data.structure"
_TAG_TYPES = "varno.data.tag_types"

_LEGACY_TYPES: dict[str, tuple[str, str]] = {
    "AdjacentContext": (_STRUCTURE, "AdjacentContext"),
    "BaseStructure": (_STRUCTURE, "BaseStructure"),
    "CodePart": (_STRUCTURE, "CodePart"),
    "Comment": (_STRUCTURE, "Comment"),
    "ConversionStats": (_STRUCTURE, "ConversionStats"),
    "Data": (_STRUCTURE, "Data"),
    "MatchResult": ("varno.facade", "MatchResult"),
    "Meta": (_STRUCTURE, "Meta"),
    "Origin": (_STRUCTURE, "Origin"),
    "Plural": (_STRUCTURE, "Plural"),
    "PluralCategory": (_STRUCTURE, "PluralCategory"),
    "SegmentPart": (_STRUCTURE, "SegmentPart"),
    "StreamingStructure": (_STRUCTURE, "StreamingStructure"),
    "Tags": (_STRUCTURE, "Tags"),
    "TargetData": (_STRUCTURE, "TargetData"),
    "TargetTags": (_STRUCTURE, "TargetTags"),
    "TextPart": (_STRUCTURE, "TextPart"),
    "TieData": (_TAG_TYPES, "TieData"),
    "TieType": (_TAG_TYPES, "TieType"),
    "TranslationStatus": (_STRUCTURE, "TranslationStatus"),
}


# The upward homes: what the records offer although it lives above them
# (`varno.core.upward`), by name: a document's `export` and `regen`
# proxies, a target split's spool reader and writer, and the records'
# field-table twins. The records name nothing above them; the package root
# binds each as a loader that imports its home at the first use (a home
# that loads first binds its name itself). `tools/import_layers.py` holds
# this set: a binding to a module above the records that it does not hold
# fails the guard.
UPWARD_HOMES: dict[str, tuple[str, str]] = {
    "export": ("varno.parse.write", "ExportProxy"),
    "regen": ("varno.parse.write.regen", "RegenProxy"),
    "varno_spool_reader": ("varno.parsers.varno.extraction", "VarnoExtractor"),
    "varno_spool_writer": ("varno.exporters.varno", "_write_varno_spool"),
    "record_twins": ("varno.data.record_fields", "TWINS"),
}


def _home_loader(module_name: str, attribute: str) -> Callable[[], Any]:
    def load() -> Any:
        module = importlib.import_module(module_name)
        try:
            return getattr(module, attribute)
        except AttributeError:
            raise ImportError(f"cannot import name {attribute!r} from {module_name!r}", name=module_name) from None

    return load


def bind_upward_homes() -> None:
    """Bind every name of `UPWARD_HOMES`, and every moved name of
    `MOVED_NAMES`, to the loader of its home."""
    from varno.core import upward

    for name, (module_name, attribute) in UPWARD_HOMES.items():
        upward.bind_loader(name, _home_loader(module_name, attribute))
    for offering, names in MOVED_NAMES.items():
        for name, (module_name, attribute) in names.items():
            upward.bind_loader(offering + "." + name, _home_loader(module_name, attribute))


def bind_record_roads() -> None:
    """The older name of `bind_upward_homes`."""
    bind_upward_homes()


# Names that moved out of a module of the records to a home above them, by
# the module that still offers them: its attribute hook asks for the name
# from above (`varno.core.upward.moved_attribute`), and the package root
# binds each here, so the records name nothing above them.
MOVED_NAMES: dict[str, dict[str, tuple[str, str]]] = {
    "varno.data.dict_projection": {"iter_file_rows": ("varno.formats", "iter_file_rows")},
    "varno.io.stream_json": {
        "write_varno_json_stream": ("varno.stream.json_lines", "write_varno_json_stream"),
    },
}


# Modules that moved to a name for what they hold, by their older names:
# only the older names that callers outside were given. The package itself
# imports every module by its own name (the import guard fails an older one).
_MOVED_MODULES: dict[str, str] = {
    "varno.io.legacy_json_stream": "varno.io.json_stream_reader",
    "varno.logic": "varno.facade",
    "varno.office.protocols": "varno.office.backend_interface",
    "varno.parsers.tmx.xml_utils": "varno.io.xml_reading",
    "varno.exporters.po": "varno.po.writer",
    "varno.parsers.po": "varno.po.reader",
    "varno.parsers.po.extraction": "varno.po.reader.extraction",
    "varno.parsers.po.stream": "varno.po.reader.stream",
    "varno.exporters.tmx": "varno.tmx.writer",
    "varno.exporters.xliff": "varno.xliff.writer",
    "varno.parsers.tmx": "varno.tmx.reader",
    "varno.parsers.tmx.base": "varno.tmx.reader.base",
    "varno.parsers.tmx.extraction": "varno.tmx.reader.extraction",
    "varno.parsers.tmx.header": "varno.tmx.reader.header",
    "varno.parsers.tmx.helpers": "varno.tmx.tag_kinds",
    "varno.parsers.tmx.models": "varno.tmx.reader.models",
    "varno.parsers.tmx.parallel": "varno.tmx.reader.parallel",
    "varno.parsers.tmx.props": "varno.tmx.reader.props",
    "varno.parsers.tmx.tags": "varno.tmx.tags",
    "varno.parsers.xliff": "varno.xliff.reader",
    "varno.parsers.xliff.extraction": "varno.xliff.reader.extraction",
    "varno.parsers.xliff.tags": "varno.xliff.reader.tags",
}


class MovedModuleFinder:
    """The import finder of the older module names: importing one gives the
    module it moved to, the very object, so its names, and values assigned
    to its attributes, are the same under both names."""

    def __init__(self) -> None:
        self._home_specs: dict[str, Any] = {}

    def find_spec(self, fullname: str, path: object = None, target: object = None) -> ModuleSpec | None:
        if fullname not in _MOVED_MODULES:
            if fullname.rpartition(".")[0] in _MOVED_MODULES:
                raise ModuleNotFoundError(f"No module named {fullname!r}", name=fullname)
            return None
        # The finder is its own loader (the two methods below).
        return ModuleSpec(fullname, cast("Loader", self))

    def create_module(self, spec: ModuleSpec) -> ModuleType:
        module = importlib.import_module(_MOVED_MODULES[spec.name])
        self._home_specs[module.__name__] = module.__spec__
        return module

    def exec_module(self, module: ModuleType) -> None:
        # Loading under the older name replaced the module's spec; the module
        # keeps its own, so it reloads and reports as what it is.
        module.__spec__ = self._home_specs.pop(module.__name__)


def get_attribute(name: str) -> Any:
    """The package root's attribute hook: a public or older name, loaded now."""
    if not isinstance(name, str):
        raise TypeError(f"str object expected; got {type(name).__name__}")
    if name == "Varno":
        return getattr(importlib.import_module("varno.facade"), name)
    if name in _PUBLIC_MODULES or name in _LEGACY_MODULES:
        return _loaded("varno." + name)
    entry = _LEGACY_TYPES.get(name)
    if entry is not None:
        return getattr(importlib.import_module(entry[0]), entry[1])
    raise AttributeError(name)


def _loaded(module_name: str) -> ModuleType:
    """`module_name` imported with the cyclic collector paused: a public
    module loads hundreds of classes and tables and makes no cycle worth
    collecting, and walking them all is a good part of a first call."""
    from varno.core.collection import collection_paused

    with collection_paused():
        return importlib.import_module(module_name)


def public_dir() -> list[str]:
    """The package root's listing hook: the ten public names."""
    return list(PUBLIC_NAMES)


def load_back_end(module_name: str) -> ModuleType:
    """Import the back end of an entry point at its first call.

    The interpreter's module table keeps a loaded back end; a failed import
    leaves nothing behind, so the next call imports again. When the back end
    itself (or its package) is not installed, the error says which one.
    """
    try:
        return importlib.import_module(module_name)
    except ModuleNotFoundError as error:
        missing = error.name or ""
        if missing and (module_name == missing or module_name.startswith(missing + ".")):
            raise ModuleNotFoundError(
                f"back end {module_name!r} is not available in this installation (no module named {missing!r})",
                name=module_name,
            ) from error
        raise


def back_end_function(module_name: str, function_name: str) -> Any:
    """A function of a back end, its module imported at the first call."""
    return getattr(load_back_end(module_name), function_name)


def expect_optional_back_end_instance(value: object, module_name: str, class_name: str, expected: str) -> None:
    """None, or an instance of a class of a back end.

    The back end is imported only when a value is given, so an omitted option
    loads nothing; a value of another type raises the usual TypeError.
    """
    if value is None:
        return
    kind: Any = back_end_function(module_name, class_name)
    if not isinstance(value, kind):
        from varno.type_checks import argument_error

        raise argument_error(expected, value)
