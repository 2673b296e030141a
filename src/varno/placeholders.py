"""The package's face of the native placeholder engine: the names of syntaxes,
roles and value types, the result records, and typed fronts over the engine's
functions.

The engine lives in `varno._interchange_native`, which is imported only when
an operation runs, so that the names and records can be used without it.
"""

from __future__ import annotations

from collections.abc import Callable, Iterable
from typing import Any, ClassVar

from varno.compat import StrEnum
from varno.core.records import FrozenRecord, register_fields_twin
from varno.data.structure import Data, SegmentPart
from varno.data.tag_types import TieData
from varno.core.native_binding import NATIVE_MODULE as _NATIVE_MODULE, loaded_native_module, native_module


class PlaceholderSyntax(StrEnum):
    # The engine numbers its syntaxes in this order.
    C_PRINTF = "c-printf"
    OBJECTIVE_C_PRINTF = "objective-c-printf"
    CXX_PRINTF = "cxx-printf"
    CXX_STD_FORMAT = "cxx-std-format"
    PYTHON_PERCENT = "python-percent"
    PYTHON_BRACE = "python-brace"
    JAVA_MESSAGE_FORMAT = "java-message-format"
    JAVA_FORMATTER = "java-formatter"
    ICU_MESSAGE_FORMAT_1 = "icu-message-format-1"
    UNICODE_MESSAGE_FORMAT_2 = "unicode-message-format-2"
    DOTNET_COMPOSITE = "dotnet-composite"
    JAVASCRIPT_PRINTF = "javascript-printf"
    ECMASCRIPT_TEMPLATE = "ecmascript-template"
    RUST_FORMAT = "rust-format"
    GO_FORMAT = "go-format"
    RUBY_FORMAT = "ruby-format"
    PHP_PRINTF = "php-printf"
    SHELL_PRINTF = "shell-printf"
    AWK_PRINTF = "awk-printf"
    LUA_PRINTF = "lua-printf"
    OBJECT_PASCAL = "object-pascal"
    MODULA2_PRINTF = "modula2-printf"
    D_FORMAT = "d-format"
    OCAML_PRINTF = "ocaml-printf"
    QT_ARG = "qt-arg"
    QT_PLURAL = "qt-plural"
    KDE = "kde"
    KDE_KUIT = "kde-kuit"
    BOOST = "boost"
    TCL_PRINTF = "tcl-printf"
    PERL_PRINTF = "perl-printf"
    PERL_BRACE = "perl-brace"
    SCHEME = "scheme"
    LISP = "lisp"
    ELISP = "elisp"
    LIBREP = "librep"
    SMALLTALK = "smalltalk"
    FLUENT = "fluent"
    MUSTACHE = "mustache"
    HANDLEBARS = "handlebars"
    SHELL_PARAMETER = "shell-parameter"
    SWIFT_INTERPOLATION = "swift-interpolation"
    GCC_INTERNAL = "gcc-internal"
    GFC_INTERNAL = "gfc-internal"
    YCP = "ycp"


class PlaceholderRole(StrEnum):
    VALUE = "value"
    WIDTH = "width"
    PRECISION = "precision"
    SELECTOR = "selector"
    MARKUP = "markup"


class PlaceholderValueType(StrEnum):
    ANY = "any"
    STRING = "string"
    INTEGER = "integer"
    NUMBER = "number"
    FLOAT = "float"
    CHARACTER = "character"
    DATE = "date"
    TIME = "time"
    POINTER = "pointer"
    COUNT = "count"


class PlaceholderOccurrence(FrozenRecord):
    __slots__ = (
        "syntax", "role", "value_type", "key", "start_byte", "end_byte", "key_start_byte", "key_end_byte",
        "original_text",
    )
    __match_args__: ClassVar[tuple[str, ...]] = (
        "syntax", "role", "value_type", "key", "start_byte", "end_byte", "key_start_byte", "key_end_byte",
        "original_text",
    )
    syntax: PlaceholderSyntax
    role: PlaceholderRole
    value_type: PlaceholderValueType
    key: str
    start_byte: int
    end_byte: int
    key_start_byte: int | None
    key_end_byte: int | None
    original_text: str

    def __new__(cls, *args: object, **kwargs: object) -> PlaceholderOccurrence:
        # Made without its constructor (as pickle and copy make it), an
        # instance has its fields unset.
        return object.__new__(cls)

    def __init__(
        self,
        syntax: PlaceholderSyntax,
        role: PlaceholderRole,
        value_type: PlaceholderValueType,
        key: str,
        start_byte: int,
        end_byte: int,
        key_start_byte: int | None,
        key_end_byte: int | None,
        original_text: str,
    ) -> None:
        object.__setattr__(self, "syntax", syntax)
        object.__setattr__(self, "role", role)
        object.__setattr__(self, "value_type", value_type)
        object.__setattr__(self, "key", key)
        object.__setattr__(self, "start_byte", start_byte)
        object.__setattr__(self, "end_byte", end_byte)
        object.__setattr__(self, "key_start_byte", key_start_byte)
        object.__setattr__(self, "key_end_byte", key_end_byte)
        object.__setattr__(self, "original_text", original_text)


class PlaceholderProjection(FrozenRecord):
    __slots__ = ("text", "tag_map", "parts", "token_prefix")
    __match_args__: ClassVar[tuple[str, ...]] = ("text", "tag_map", "parts", "token_prefix")

    text: str
    tag_map: dict[str, TieData]
    parts: list[SegmentPart]
    token_prefix: str

    def __new__(cls, *args: object, **kwargs: object) -> PlaceholderProjection:
        # Made without its constructor (as pickle and copy make it), an
        # instance has its fields unset.
        return object.__new__(cls)

    def __init__(self, text: str, tag_map: dict[str, TieData], parts: list[SegmentPart], token_prefix: str) -> None:
        object.__setattr__(self, "text", text)
        object.__setattr__(self, "tag_map", tag_map)
        object.__setattr__(self, "parts", parts)
        object.__setattr__(self, "token_prefix", token_prefix)


class CanonicalPlaceholderText(FrozenRecord):
    __slots__ = ("text", "signature")
    __match_args__: ClassVar[tuple[str, ...]] = ("text", "signature")

    text: str
    signature: str

    def __new__(cls, *args: object, **kwargs: object) -> CanonicalPlaceholderText:
        # Made without its constructor (as pickle and copy make it), an
        # instance has its fields unset.
        return object.__new__(cls)

    def __init__(self, text: str, signature: str) -> None:
        object.__setattr__(self, "text", text)
        object.__setattr__(self, "signature", signature)


class ReformedTarget(FrozenRecord):
    __slots__ = ("text", "changed", "signature")
    __match_args__: ClassVar[tuple[str, ...]] = ("text", "changed", "signature")

    text: str
    changed: bool
    signature: str

    def __new__(cls, *args: object, **kwargs: object) -> ReformedTarget:
        # Made without its constructor (as pickle and copy make it), an
        # instance has its fields unset.
        return object.__new__(cls)

    def __init__(self, text: str, changed: bool, signature: str) -> None:
        object.__setattr__(self, "text", text)
        object.__setattr__(self, "changed", changed)
        object.__setattr__(self, "signature", signature)


__all__ = [
    "CanonicalPlaceholderText",
    "PlaceholderOccurrence",
    "PlaceholderProjection",
    "PlaceholderRole",
    "PlaceholderSyntax",
    "PlaceholderValueType",
    "ReformedTarget",
    "canonicalize",
    "detect",
    "literalize_data",
    "project",
    "project_data",
    "reform",
    "resolve_data",
]



def _expected(expected: str, value: object) -> TypeError:
    got = "None" if value is None else type(value).__name__
    return TypeError(f"{expected} object expected; got {got}")


def _syntax_values(syntaxes: Iterable[PlaceholderSyntax | str] | None) -> tuple[str, ...] | None:
    if syntaxes is None:
        return None
    values: list[str] = []
    item: object
    for item in syntaxes:
        if isinstance(item, PlaceholderSyntax):
            values.append(item.value)
        elif isinstance(item, str):
            values.append(item)
        else:
            raise _expected("union[varno.placeholders.PlaceholderSyntax, str]", item)
    return tuple(values)


def _engine(name: str) -> Callable[..., object]:
    # Imported at each call: the module cache makes repeats cheap, and a
    # failed import is tried again by the next call. A loaded module is
    # taken from the cache directly, which costs a short call far less.
    module: object = native_module()
    function: object = getattr(module, name, None)
    if not callable(function):
        raise ImportError(f"cannot import name {name!r} from {_NATIVE_MODULE!r}", name=_NATIVE_MODULE)
    return function


# The record detector and the module it was taken from: taken again only
# when the module the cache holds is another one (a module imported anew,
# or a stand-in).
_detector: tuple[object, Callable[..., object]] | None = None


def _detect_engine() -> Callable[..., object]:
    global _detector
    module: object = loaded_native_module()
    held = _detector
    if held is not None and module is not None and held[0] is module:
        return held[1]
    function = _engine("detect_placeholder_records")
    _detector = (loaded_native_module(), function)
    return function


def _shaped(result: object, types: tuple[type, ...], shape: str) -> tuple[Any, ...]:
    if (
        isinstance(result, tuple)
        and len(result) == len(types)
        and all(isinstance(value, kind) for value, kind in zip(result, types))
    ):
        return result
    raise _expected(shape, result)


def _data(result: object) -> Data:
    if isinstance(result, Data):
        return result
    raise _expected("varno.data.structure.Data", result)


def _text_call(
    name: str,
    texts: tuple[str, ...],
    syntaxes: Iterable[PlaceholderSyntax | str] | None,
    gettext_flags: object,
    auto_detect: bool,
    limits: tuple[int | None, int | None, int | None, int | None],
) -> object:
    engine = _engine(name)
    return engine(*texts, _syntax_values(syntaxes), gettext_flags, auto_detect, *limits)


def detect(
    text: str,
    syntaxes: Iterable[PlaceholderSyntax | str] | None = None,
    gettext_flags: object = None,
    *,
    auto_detect: bool = True,
    max_input_bytes: int | None = None,
    max_occurrences: int | None = None,
    max_placeholder_bytes: int | None = None,
    max_nesting: int | None = None,
) -> tuple[PlaceholderOccurrence, ...]:
    # The engine builds the records itself, storing each field through the
    # record's own typed fields, so the result needs no check per item. A
    # list or tuple goes to it as given: it checks the items as
    # `_syntax_values` does and keeps the options it resolved them to for
    # the next call with the same selection, so detecting message by
    # message resolves the selection once.
    engine = _detect_engine()
    selection: object = syntaxes
    if selection is not None and type(selection) is not list and type(selection) is not tuple:
        selection = _syntax_values(syntaxes)
    raw = engine(text, selection, gettext_flags, auto_detect, max_input_bytes, max_occurrences,
                 max_placeholder_bytes, max_nesting)
    if not isinstance(raw, tuple):
        raise _expected("tuple", raw)
    return raw


def project(
    text: str,
    syntaxes: Iterable[PlaceholderSyntax | str] | None = None,
    gettext_flags: object = None,
    *,
    auto_detect: bool = True,
    max_input_bytes: int | None = None,
    max_occurrences: int | None = None,
    max_placeholder_bytes: int | None = None,
    max_nesting: int | None = None,
) -> PlaceholderProjection:
    limits = (max_input_bytes, max_occurrences, max_placeholder_bytes, max_nesting)
    raw = _text_call("project_placeholders", (text,), syntaxes, gettext_flags, auto_detect, limits)
    projected, tag_map, parts, token_prefix = _shaped(raw, (str, dict, list, str), "tuple[str, dict, list, str]")
    return PlaceholderProjection(projected, tag_map, parts, token_prefix)


def canonicalize(
    text: str,
    syntaxes: Iterable[PlaceholderSyntax | str] | None = None,
    gettext_flags: object = None,
    *,
    auto_detect: bool = True,
    max_input_bytes: int | None = None,
    max_occurrences: int | None = None,
    max_placeholder_bytes: int | None = None,
    max_nesting: int | None = None,
) -> CanonicalPlaceholderText:
    limits = (max_input_bytes, max_occurrences, max_placeholder_bytes, max_nesting)
    raw = _text_call("canonicalize_placeholders", (text,), syntaxes, gettext_flags, auto_detect, limits)
    canonical, signature = _shaped(raw, (str, str), "tuple[str, str]")
    return CanonicalPlaceholderText(canonical, signature)


def reform(
    candidate_source: str,
    candidate_target: str,
    query_source: str,
    syntaxes: Iterable[PlaceholderSyntax | str] | None = None,
    gettext_flags: object = None,
    *,
    auto_detect: bool = True,
    max_input_bytes: int | None = None,
    max_occurrences: int | None = None,
    max_placeholder_bytes: int | None = None,
    max_nesting: int | None = None,
) -> ReformedTarget:
    limits = (max_input_bytes, max_occurrences, max_placeholder_bytes, max_nesting)
    texts = (candidate_source, candidate_target, query_source)
    raw = _text_call("reform_placeholders", texts, syntaxes, gettext_flags, auto_detect, limits)
    reformed, changed, signature = _shaped(raw, (str, bool, str), "tuple[str, bool, str]")
    return ReformedTarget(reformed, changed, signature)


def project_data(
    data: Data,
    *,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    project_targets: bool = True,
    syntaxes: Iterable[PlaceholderSyntax | str] | None = None,
    gettext_flags: object = None,
    auto_detect: bool = True,
    max_input_bytes: int | None = None,
    max_occurrences: int | None = None,
    max_placeholder_bytes: int | None = None,
    max_nesting: int | None = None,
) -> Data:
    engine = _engine("project_data_placeholders")
    result = engine(
        data,
        runtime_placeholders,
        inline_placeholders,
        project_targets,
        _syntax_values(syntaxes),
        gettext_flags,
        auto_detect,
        max_input_bytes,
        max_occurrences,
        max_placeholder_bytes,
        max_nesting,
    )
    return _data(result)


def resolve_data(data: Data) -> Data:
    return _data(_engine("resolve_data_placeholders")(data))


def literalize_data(data: Data) -> Data:
    return _data(_engine("literalize_data_placeholders")(data))


def _reported(result: object) -> tuple[Data, int, int, int, int, int]:
    if isinstance(result, tuple) and len(result) == 6:
        unit, stale, dropping, inventing, unpairing, closing = result
        if (
            isinstance(stale, int)
            and isinstance(dropping, int)
            and isinstance(inventing, int)
            and isinstance(unpairing, int)
            and isinstance(closing, int)
        ):
            return _data(unit), stale, dropping, inventing, unpairing, closing
    raise _expected("tuple[varno.data.structure.Data, int, int, int, int, int]", result)


def resolve_data_reporting(data: Data, keep_unpaired: bool = False) -> tuple[Data, int, int, int, int, int]:
    """`resolve_data`, with five counts: the texts whose parts no longer
    spelled them and whose text was taken instead; and of the translations
    resolved from their text, the ones that leave out a code or placeholder
    of the unit, the ones that hold a token naming no code of the unit (kept
    as text) or repeat a code, and the ones that leave out one code of a pair
    or put its end before its start. Such an unpaired code is left out, or
    with `keep_unpaired` kept, for a writer that writes it as a code alone.
    Last, the ones that kept one end of an annotation only (a segment
    marker, a marked span): its other end is put back around the text."""
    return _reported(_engine("resolve_data_placeholders")(data, True, keep_unpaired))


def literalize_data_reporting(data: Data, keep_unpaired: bool = False) -> tuple[Data, int, int, int, int, int]:
    """`literalize_data`, with the counts of `resolve_data_reporting`; the
    texts taken are kept as they stand."""
    return _reported(_engine("literalize_data_placeholders")(data, True, keep_unpaired))


# The field tables `dataclasses` reads of these records (`varno.core.records`), made at the first ask.
register_fields_twin(
    "varno.placeholders.PlaceholderOccurrence", __name__, "PlaceholderOccurrenceFields",
    [("syntax", "'PlaceholderSyntax'"), ("role", "'PlaceholderRole'"), ("value_type", "'PlaceholderValueType'"),
     ("key", "str"), ("start_byte", "int"), ("end_byte", "int"), ("key_start_byte", "int | None"),
     ("key_end_byte", "int | None"), ("original_text", "str")],
    frozen=True, slots=True,
)
register_fields_twin(
    "varno.placeholders.PlaceholderProjection", __name__, "PlaceholderProjectionFields",
    [("text", "str"), ("tag_map", "dict[str, TieData]"), ("parts", "list[SegmentPart]"), ("token_prefix", "str")],
    frozen=True, slots=True,
)
register_fields_twin(
    "varno.placeholders.CanonicalPlaceholderText", __name__, "CanonicalPlaceholderTextFields",
    [("text", "str"), ("signature", "str")],
    frozen=True, slots=True,
)
register_fields_twin(
    "varno.placeholders.ReformedTarget", __name__, "ReformedTargetFields",
    [("text", "str"), ("changed", "bool"), ("signature", "str")],
    frozen=True, slots=True,
)
