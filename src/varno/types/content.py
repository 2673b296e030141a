"""Inline content: segments of text and typed inline codes, their validation,
their construction from a unit's legacy tag data, and their rendering to the
markup of each tag syntax."""

from __future__ import annotations

from collections.abc import Iterator, Mapping, Sequence
from typing import ClassVar, Final, overload

from varno.compat import StrEnum
from varno.core.records import FrozenRecord, Record
from varno.type_checks import expected_type_error
from varno.data.structure import CodePart, SegmentPart, TextPart
from varno.data.tag_types import TieData, TieType
from varno.core.patterns import compiled_pattern

_PART_TYPE = "union[varno.data.structure.TextPart, varno.data.structure.CodePart]"


class TagSyntax(StrEnum):
    NATIVE = "native"
    HTML = "html"
    XLIFF_12 = "xliff-1.2"
    XLIFF_20 = "xliff-2.0"
    XLIFF_21 = "xliff-2.1"
    TMX_14 = "tmx-1.4"
    IDML = "idml"
    DOCX = "docx"
    PPTX = "pptx"


class InlineCodeKind(StrEnum):
    OPEN = "open"
    CLOSE = "close"
    STANDALONE = "standalone"
    ISOLATED_OPEN = "isolated-open"
    ISOLATED_CLOSE = "isolated-close"
    ANNOTATION_OPEN = "annotation-open"
    ANNOTATION_CLOSE = "annotation-close"


class InlineSemantic(StrEnum):
    GENERIC = "generic"
    EMPHASIS = "emphasis"
    STRONG = "strong"
    LINK = "link"
    LINE_BREAK = "line-break"
    IMAGE = "image"
    VARIABLE = "variable"
    ANNOTATION = "annotation"


class UnsupportedTagPolicy(StrEnum):
    ERROR = "error"
    PLACEHOLDER = "placeholder"
    DROP = "drop"


class ConversionOutcome(StrEnum):
    EXACT = "exact"
    PLACEHOLDER = "placeholder"
    DROPPED = "dropped"


class TagIntegrityError(ValueError):
    """A segment's parts and codes do not agree, or a code cannot be written."""


# The record constructors are written out and check their `object`
# parameters themselves, so that a wrong tuple is named "tuple" as in every
# record message (the compiled argument check names it by its items).
# Callers are checked against the typed overload; a lone overload is what
# mypy calls an error, hence its ignore. The immutable records set their
# fields through `object.__setattr__`, past the refusal of assignment.


class TagAttribute(FrozenRecord):
    __slots__ = ("namespace", "name", "value")
    __match_args__: ClassVar[tuple[str, ...]] = ("namespace", "name", "value")

    namespace: str | None
    name: str
    value: str

    def __new__(cls, *args: object, **kwargs: object) -> TagAttribute:
        # Made without its constructor, an instance has its fields unset.
        return object.__new__(cls)

    @overload  # type: ignore[misc]
    def __init__(self, namespace: str | None, name: str, value: str) -> None: ...

    def __init__(self, namespace: object, name: object, value: object) -> None:
        if namespace is not None and not isinstance(namespace, str):
            raise expected_type_error("str or None", namespace)
        object.__setattr__(self, "namespace", namespace)
        if not isinstance(name, str):
            raise expected_type_error("str", name)
        object.__setattr__(self, "name", name)
        if not isinstance(value, str):
            raise expected_type_error("str", value)
        object.__setattr__(self, "value", value)


class NativeCode(FrozenRecord):
    __slots__ = ("syntax", "name", "namespace", "attributes", "payload", "equivalent_text")
    __match_args__: ClassVar[tuple[str, ...]] = (
        "syntax", "name", "namespace", "attributes", "payload", "equivalent_text",
    )

    syntax: TagSyntax
    name: str
    namespace: str | None
    attributes: tuple[TagAttribute, ...]
    payload: str | None
    equivalent_text: str | None

    def __new__(cls, *args: object, **kwargs: object) -> NativeCode:
        # Made without its constructor, an instance has its fields unset.
        return object.__new__(cls)

    @overload  # type: ignore[misc]
    def __init__(
        self,
        syntax: TagSyntax,
        name: str,
        namespace: str | None = None,
        attributes: tuple[TagAttribute, ...] = (),
        payload: str | None = None,
        equivalent_text: str | None = None,
    ) -> None: ...

    def __init__(
        self,
        syntax: object,
        name: object,
        namespace: object = None,
        attributes: object = (),
        payload: object = None,
        equivalent_text: object = None,
    ) -> None:
        if not isinstance(syntax, TagSyntax):
            raise expected_type_error("varno.types.content.TagSyntax", syntax)
        object.__setattr__(self, "syntax", syntax)
        if not isinstance(name, str):
            raise expected_type_error("str", name)
        object.__setattr__(self, "name", name)
        if namespace is not None and not isinstance(namespace, str):
            raise expected_type_error("str or None", namespace)
        object.__setattr__(self, "namespace", namespace)
        if not isinstance(attributes, tuple):
            raise expected_type_error("tuple", attributes)
        object.__setattr__(self, "attributes", attributes)
        if payload is not None and not isinstance(payload, str):
            raise expected_type_error("str or None", payload)
        object.__setattr__(self, "payload", payload)
        if equivalent_text is not None and not isinstance(equivalent_text, str):
            raise expected_type_error("str or None", equivalent_text)
        object.__setattr__(self, "equivalent_text", equivalent_text)


class InlineCode(FrozenRecord):
    __slots__ = ("id", "kind", "semantic", "pair_id", "alignment_id", "text_offset", "order", "native")
    __match_args__: ClassVar[tuple[str, ...]] = (
        "id", "kind", "semantic", "pair_id", "alignment_id", "text_offset", "order", "native",
    )

    id: str
    kind: InlineCodeKind
    semantic: InlineSemantic
    pair_id: str | None
    alignment_id: str | None
    text_offset: int
    order: int
    native: NativeCode

    def __new__(cls, *args: object, **kwargs: object) -> InlineCode:
        # Made without its constructor, an instance has its fields unset.
        return object.__new__(cls)

    @overload  # type: ignore[misc]
    def __init__(
        self,
        id: str,
        kind: InlineCodeKind,
        semantic: InlineSemantic,
        pair_id: str | None,
        alignment_id: str | None,
        text_offset: int,
        order: int,
        native: NativeCode,
    ) -> None: ...

    def __init__(
        self,
        id: object,
        kind: object,
        semantic: object,
        pair_id: object,
        alignment_id: object,
        text_offset: object,
        order: object,
        native: object,
    ) -> None:
        if not isinstance(id, str):
            raise expected_type_error("str", id)
        object.__setattr__(self, "id", id)
        if not isinstance(kind, InlineCodeKind):
            raise expected_type_error("varno.types.content.InlineCodeKind", kind)
        object.__setattr__(self, "kind", kind)
        if not isinstance(semantic, InlineSemantic):
            raise expected_type_error("varno.types.content.InlineSemantic", semantic)
        object.__setattr__(self, "semantic", semantic)
        if pair_id is not None and not isinstance(pair_id, str):
            raise expected_type_error("str or None", pair_id)
        object.__setattr__(self, "pair_id", pair_id)
        if alignment_id is not None and not isinstance(alignment_id, str):
            raise expected_type_error("str or None", alignment_id)
        object.__setattr__(self, "alignment_id", alignment_id)
        if not isinstance(text_offset, int):
            raise expected_type_error("int", text_offset)
        object.__setattr__(self, "text_offset", text_offset)
        if not isinstance(order, int):
            raise expected_type_error("int", order)
        object.__setattr__(self, "order", order)
        if not isinstance(native, NativeCode):
            raise expected_type_error("varno.types.content.NativeCode", native)
        object.__setattr__(self, "native", native)


class ConversionDiagnostic(FrozenRecord):
    __slots__ = ("code_id", "source_syntax", "destination_syntax", "outcome", "message")
    __match_args__: ClassVar[tuple[str, ...]] = ("code_id", "source_syntax", "destination_syntax", "outcome", "message")

    code_id: str
    source_syntax: TagSyntax
    destination_syntax: TagSyntax
    outcome: ConversionOutcome
    message: str

    def __new__(cls, *args: object, **kwargs: object) -> ConversionDiagnostic:
        # Made without its constructor, an instance has its fields unset.
        return object.__new__(cls)

    @overload  # type: ignore[misc]
    def __init__(
        self,
        code_id: str,
        source_syntax: TagSyntax,
        destination_syntax: TagSyntax,
        outcome: ConversionOutcome,
        message: str,
    ) -> None: ...

    def __init__(
        self, code_id: object, source_syntax: object, destination_syntax: object, outcome: object, message: object
    ) -> None:
        if not isinstance(code_id, str):
            raise expected_type_error("str", code_id)
        object.__setattr__(self, "code_id", code_id)
        if not isinstance(source_syntax, TagSyntax):
            raise expected_type_error("varno.types.content.TagSyntax", source_syntax)
        object.__setattr__(self, "source_syntax", source_syntax)
        if not isinstance(destination_syntax, TagSyntax):
            raise expected_type_error("varno.types.content.TagSyntax", destination_syntax)
        object.__setattr__(self, "destination_syntax", destination_syntax)
        if not isinstance(outcome, ConversionOutcome):
            raise expected_type_error("varno.types.content.ConversionOutcome", outcome)
        object.__setattr__(self, "outcome", outcome)
        if not isinstance(message, str):
            raise expected_type_error("str", message)
        object.__setattr__(self, "message", message)


class ConversionReport(FrozenRecord):
    __slots__ = ("diagnostics",)
    __match_args__: ClassVar[tuple[str, ...]] = ("diagnostics",)

    diagnostics: tuple[ConversionDiagnostic, ...]

    def __new__(cls, *args: object, **kwargs: object) -> ConversionReport:
        # Made without its constructor, an instance has its fields unset.
        return object.__new__(cls)

    @overload  # type: ignore[misc]
    def __init__(self, diagnostics: tuple[ConversionDiagnostic, ...] = ()) -> None: ...

    def __init__(self, diagnostics: object = ()) -> None:
        if not isinstance(diagnostics, tuple):
            raise expected_type_error("tuple", diagnostics)
        object.__setattr__(self, "diagnostics", diagnostics)

    @property
    def is_exact(self) -> bool:
        return not self.diagnostics


def _expected(expected: str, value: object) -> str:
    got = "None" if value is None else type(value).__name__
    return f"{expected} object expected; got {got}"


def _code_ref(part: object) -> str | None:
    """The ref of a code part, None for a text part, TypeError for anything else."""
    if isinstance(part, CodePart):
        return part.ref
    if isinstance(part, TextPart):
        return None
    raise TypeError(_expected(_PART_TYPE, part))


def _lookup(codes: Mapping[str, InlineCode], ref: str) -> InlineCode | None:
    code: object = codes.get(ref)
    if code is None or isinstance(code, InlineCode):
        return code
    raise TypeError(_expected("varno.types.content.InlineCode", code))


# Marks an omitted container of a `Segment`: each segment gets its own.
_FRESH_LIST: Final[list[SegmentPart]] = []
_FRESH_DICT: Final[dict[str, InlineCode]] = {}


class Segment(Record):
    __slots__ = ("parts", "codes")
    __match_args__: ClassVar[tuple[str, ...]] = ("parts", "codes")

    parts: list[SegmentPart]
    codes: dict[str, InlineCode]

    def __new__(cls, *args: object, **kwargs: object) -> Segment:
        # Made without its constructor, an instance has its fields unset.
        return object.__new__(cls)

    @overload  # type: ignore[misc]
    def __init__(self, parts: list[SegmentPart] = ..., codes: dict[str, InlineCode] = ...) -> None: ...

    def __init__(self, parts: object = _FRESH_LIST, codes: object = _FRESH_DICT) -> None:
        if parts is _FRESH_LIST:
            self.parts = []
        elif isinstance(parts, list):
            self.parts = parts
        else:
            raise expected_type_error("list", parts)
        if codes is _FRESH_DICT:
            self.codes = {}
        elif isinstance(codes, dict):
            self.codes = codes
        else:
            raise expected_type_error("dict", codes)

    @property
    def plain_text(self) -> str:
        pieces: list[str] = []
        for part in self.parts:
            ref = _code_ref(part)
            if ref is None:
                assert isinstance(part, TextPart)
                pieces.append(part.value)
                continue
            code = _lookup(self.codes, ref)
            if code is not None and code.native.equivalent_text is not None:
                pieces.append(code.native.equivalent_text)
        return "".join(pieces)

    def validate(self) -> None:
        seen: set[str] = set()
        # Dicts keep first-insertion order, so pair faults are reported in
        # reading order.
        pair_kinds: dict[str, set[InlineCodeKind]] = {}
        for part in self.parts:
            ref = _code_ref(part)
            if ref is None:
                continue
            if ref in seen:
                raise TagIntegrityError(f"Inline code {ref!r} is referenced more than once")
            code = _lookup(self.codes, ref)
            if code is None:
                raise TagIntegrityError(f"Inline code reference {ref!r} is dangling")
            seen.add(ref)
            if code.pair_id is not None:
                pair_kinds.setdefault(code.pair_id, set()).add(code.kind)
        unreferenced = [key for key in self.codes if key not in seen]
        if unreferenced:
            raise TagIntegrityError("Inline codes are not referenced by parts: " + ", ".join(sorted(unreferenced)))
        for pair_id, kinds in pair_kinds.items():
            if kinds == {InlineCodeKind.OPEN} or kinds == {InlineCodeKind.CLOSE}:
                raise TagIntegrityError(f"Inline pair {pair_id!r} is incomplete")


# --- Segments from legacy tag data -------------------------------------------

_TOKEN_ATTRIBUTE = "varno.placeholder.token"
_ENGINE_ATTRIBUTE_PREFIX = "varno.placeholder."


def _optional_text(attributes: Mapping[str, str], name: str) -> str | None:
    value: object = attributes.get(name)
    if value is None or isinstance(value, str):
        return value
    raise TypeError(_expected("str or None", value))


def _tie_data(value: object) -> TieData:
    if isinstance(value, TieData):
        return value
    raise TypeError(_expected("varno.data.tag_types.TieData", value))


def legacy_parts_match_text(
    text: str, parts: Sequence[SegmentPart], tag_map: Mapping[str, TieData] | None = None
) -> bool:
    """Whether the parts spell the text exactly: markup codes take no room in
    the legacy text, a placeholder code takes exactly its token."""
    pieces: list[str] = []
    for part in parts:
        ref = _code_ref(part)
        if ref is None:
            assert isinstance(part, TextPart)
            pieces.append(part.value)
        elif tag_map is not None:
            entry: object = tag_map.get(ref)
            if entry is not None:
                token = _optional_text(_tie_data(entry).attributes, _TOKEN_ATTRIBUTE)
                if token is not None:
                    pieces.append(token)
    return "".join(pieces) == text


def _kind(tie_type: TieType) -> InlineCodeKind:
    value = tie_type.value
    if value.endswith(".open"):
        return InlineCodeKind.OPEN
    if value.endswith(".close"):
        return InlineCodeKind.CLOSE
    return InlineCodeKind.STANDALONE


def _semantic(tie_type: TieType) -> InlineSemantic:
    value = tie_type.value
    if value.startswith(("b.", "strong.")):
        return InlineSemantic.STRONG
    if value.startswith(("i.", "em.")):
        return InlineSemantic.EMPHASIS
    if value.startswith("a."):
        return InlineSemantic.LINK
    if tie_type is TieType.BR:
        return InlineSemantic.LINE_BREAK
    if tie_type is TieType.IMG:
        return InlineSemantic.IMAGE
    if value.startswith("var."):
        return InlineSemantic.VARIABLE
    return InlineSemantic.GENERIC


def _default_name(tie_type: TieType) -> str:
    value = tie_type.value
    dot = value.find(".")
    return value[:dot] if dot >= 0 else "ph"


def _inline_code(code: TieData, syntax: TagSyntax) -> InlineCode:
    attributes = code.attributes
    xid = _optional_text(attributes, "xid")
    alignment_id = xid if xid else _optional_text(attributes, "i")
    native = NativeCode(
        syntax,
        code.original_name if code.original_name else _default_name(code.type),
        None,
        tuple(
            TagAttribute(None, name, value)
            for name, value in attributes.items()
            if not name.startswith(_ENGINE_ATTRIBUTE_PREFIX)
        ),
        code.original_text,
        _optional_text(attributes, "equiv-text"),
    )
    return InlineCode(
        code.id,
        _kind(code.type),
        _semantic(code.type),
        code.pair_id,
        alignment_id,
        code.position,
        code.order,
        native,
    )


def _text_segment(text: str) -> Segment:
    return Segment([TextPart(text)] if text else [], {})


def segment_from_legacy(
    text: str, parts: Sequence[SegmentPart], tag_map: Mapping[str, TieData], *, syntax: TagSyntax
) -> Segment:
    """The segment of a unit text; parts that do not spell the text are not
    trusted, and the text then stands alone."""
    if not parts or not legacy_parts_match_text(text, parts, tag_map):
        return _text_segment(text)
    return segment_of_parts(parts, tag_map, syntax=syntax)


def segment_of_parts(parts: Sequence[SegmentPart], tag_map: Mapping[str, TieData], *, syntax: TagSyntax) -> Segment:
    """The segment of parts whose codes the tag map holds."""
    codes = {key: _inline_code(_tie_data(entry), syntax) for key, entry in tag_map.items()}
    segment = Segment(list(parts), codes)
    segment.validate()
    return segment


# --- Rendering ----------------------------------------------------------------

_ESCAPED_SYNTAXES = frozenset(
    {TagSyntax.HTML, TagSyntax.TMX_14, TagSyntax.XLIFF_12, TagSyntax.XLIFF_20, TagSyntax.XLIFF_21}
)
_PAIRED_SYNTAXES = frozenset({TagSyntax.TMX_14, TagSyntax.XLIFF_12, TagSyntax.XLIFF_20, TagSyntax.XLIFF_21})
_SEMANTIC_HTML_NAMES: dict[InlineSemantic, str] = {
    InlineSemantic.STRONG: "strong",
    InlineSemantic.EMPHASIS: "em",
    InlineSemantic.LINK: "a",
    InlineSemantic.LINE_BREAK: "br",
    InlineSemantic.IMAGE: "img",
    InlineSemantic.VARIABLE: "var",
}
_WRAPPER_NAMES = frozenset({"bpt", "bx", "ec", "ept", "ex", "it", "ph", "sc", "ut", "x"})
_WRAPPED_TAG_SOURCE: Final = r"\s*</?([A-Za-z][A-Za-z0-9:-]*)[^>]*>\s*"
_SAFE_HTML_NAMES = frozenset(
    {
        "abbr", "b", "bdi", "bdo", "cite", "code", "data", "dfn", "i", "kbd", "mark", "q", "rp",
        "rt", "ruby", "s", "samp", "small", "span", "sub", "sup", "time", "u", "wbr",
    }
)
# A code read from HTML is written back under its own element name, so a page
# keeps its `font`, `tt` or `button` elements; only a plain element name is
# written, and never one that runs or embeds content or swallows the rest of
# the page as text.
_HTML_NATIVE_NAME_SOURCE: Final = r"[a-z][a-z0-9._:-]*"
_UNSAFE_HTML_NAMES = frozenset(
    {
        "applet", "base", "basefont", "body", "embed", "form", "frame", "frameset", "head", "html", "iframe",
        "link", "math", "meta", "noembed", "noframes", "noscript", "object", "plaintext", "script", "style",
        "svg", "template", "textarea", "title", "xmp",
    }
)
# An attribute name is written only when it cannot break out of its place in
# the tag: a name with a blank, slash, quote or equals sign would let the rest
# of it be read as further attributes, such as an event handler.
_SAFE_ATTRIBUTE_NAME_SOURCE: Final = r"[a-z_][a-z0-9_.:-]*"
_IDML_NATIVE_NAME_SOURCE: Final = r"[A-Za-z_][A-Za-z0-9_.-]*"
_UNSAFE_SCHEMES = ("javascript:", "vbscript:", "data:text/html")
_OPENING_KINDS = frozenset({InlineCodeKind.OPEN, InlineCodeKind.ISOLATED_OPEN})
_CLOSING_KINDS = frozenset({InlineCodeKind.CLOSE, InlineCodeKind.ISOLATED_CLOSE})
# Element markup has one form for every end of a span: an end written as a
# start tag would turn the formatting on where the source turns it off.
_END_TAG_KINDS = frozenset({InlineCodeKind.CLOSE, InlineCodeKind.ISOLATED_CLOSE, InlineCodeKind.ANNOTATION_CLOSE})


class _Pairing:
    """The opening and closing codes of a segment that close each other.

    The interchange formats tie both ends of a pair together inside one
    segment (TMX by a shared `i`, XLIFF 1.2 by `rid`, XLIFF 2.x by
    `startRef`), so an end whose partner is not in the segment must be
    written as an isolated code to keep the markup valid.
    """

    __slots__ = ("numbers", "start_ids", "rids")

    def __init__(self) -> None:
        self.numbers: dict[str, int] = {}
        self.start_ids: dict[str, str] = {}
        # XLIFF 1.2 names a pair by `rid`, which must be unique in the segment.
        # A pair keeps its pair id as rid; a later pair reusing that id gets a
        # suffixed one that no pair id of the segment has, so it cannot collide.
        self.rids: dict[str, str] = {}


def _pairing(segment: Segment) -> _Pairing:
    pending: dict[str, list[str]] = {}
    closed_by: dict[str, str] = {}
    for part in segment.parts:
        ref = _code_ref(part)
        if ref is None:
            continue
        code = segment.codes[ref]
        if code.pair_id is None:
            continue
        if code.kind is InlineCodeKind.OPEN:
            pending.setdefault(code.pair_id, []).append(ref)
        elif code.kind is InlineCodeKind.CLOSE and pending.get(code.pair_id):
            closed_by[pending[code.pair_id].pop()] = ref
    pairing = _Pairing()
    pair_ids = {code.pair_id for code in segment.codes.values() if code.pair_id is not None}
    given_rids: set[str] = set()
    for part in segment.parts:
        ref = _code_ref(part)
        if ref is not None and ref in closed_by:
            number = len(pairing.start_ids) + 1
            close_ref = closed_by[ref]
            pairing.numbers[ref] = number
            pairing.numbers[close_ref] = number
            pairing.start_ids[close_ref] = segment.codes[ref].id
            rid = _unique_rid(segment.codes[ref].pair_id, pair_ids, given_rids)
            pairing.rids[ref] = rid
            pairing.rids[close_ref] = rid
    return pairing


def _unique_rid(pair_id: str | None, pair_ids: set[str], given_rids: set[str]) -> str:
    assert pair_id is not None  # only codes with a pair id are matched
    rid = pair_id
    suffix = 1
    while rid in given_rids or (suffix > 1 and rid in pair_ids):
        suffix += 1
        rid = f"{pair_id}-{suffix}"
    given_rids.add(rid)
    return rid



def _escape(value: str, quote: bool) -> str:
    # The stdlib module and its entity table load with the first markup
    # written, not with the data model.
    from html import escape

    return escape(value, quote=quote)

def _attribute(name: str, value: str) -> str:
    return f' {name}="{_escape(value, quote=True)}"'


def _escape_text(value: str, syntax: TagSyntax) -> str:
    if syntax in _ESCAPED_SYNTAXES:
        return _escape(value, quote=False)
    return value


def _payload(code: InlineCode) -> str:
    return _escape(code.native.payload or "", quote=False)


def _unsupported(code: InlineCode, syntax: TagSyntax, policy: UnsupportedTagPolicy) -> str:
    if policy is UnsupportedTagPolicy.DROP:
        return ""
    if policy is UnsupportedTagPolicy.PLACEHOLDER:
        return f'&lt;varno-code id="{_escape(code.id, quote=True)}"/&gt;'
    raise TagIntegrityError(
        f"Inline code {code.id!r} ({code.native.name!r}) cannot be represented as {syntax.value}"
    )


def _unsafe_url(value: str) -> bool:
    # Browsers skip leading control characters and blanks and drop tabs and
    # line breaks anywhere before they read a URL's scheme; every such
    # character is taken out here, so none can hide a script scheme.
    squeezed = "".join(char for char in value.lower() if char > " " and not char.isspace())
    return squeezed.startswith(_UNSAFE_SCHEMES)


def _native_attributes(code: InlineCode) -> tuple[TagAttribute, ...]:
    for attribute in code.native.attributes:
        if not isinstance(attribute, TagAttribute):
            raise TypeError(_expected("varno.types.content.TagAttribute", attribute))
    return code.native.attributes


def writable_attribute_name(name: str) -> bool:
    """Whether an attribute of this lower-cased name is written in HTML at
    all: a name the HTML parser takes leniently (`laws"`, `a<b`) is not."""
    return compiled_pattern(_SAFE_ATTRIBUTE_NAME_SOURCE).fullmatch(name) is not None


def _html_attributes(attributes: Sequence[TagAttribute]) -> str:
    written: list[str] = []
    for attribute in attributes:
        name = attribute.name.lower()
        if name.startswith(("on", "xmlns")) or name == "style":
            continue
        if name in ("href", "src") and _unsafe_url(attribute.value):
            continue
        if not writable_attribute_name(name):
            continue
        written.append(_attribute(_escape(name, quote=True), attribute.value))
    return "".join(written)


def _safe_html_name(code: InlineCode) -> str:
    by_semantic = _SEMANTIC_HTML_NAMES.get(code.semantic)
    if by_semantic is not None:
        return by_semantic
    name = code.native.name.lower()
    if name in _WRAPPER_NAMES:
        wrapped = compiled_pattern(_WRAPPED_TAG_SOURCE).fullmatch(code.native.payload or "")
        if wrapped is not None:
            name = wrapped.group(1).lower()
    if name in _SAFE_HTML_NAMES:
        return name
    if (
        code.native.syntax is TagSyntax.HTML
        and name not in _UNSAFE_HTML_NAMES
        and compiled_pattern(_HTML_NATIVE_NAME_SOURCE).fullmatch(name) is not None
    ):
        return name
    return ""


def _render_html(code: InlineCode, policy: UnsupportedTagPolicy) -> str:
    name = _safe_html_name(code)
    if not name:
        return _unsupported(code, TagSyntax.HTML, policy)
    if code.kind in _END_TAG_KINDS:
        return f"</{name}>"
    attributes = _html_attributes(_native_attributes(code)) if code.native.syntax is TagSyntax.HTML else ""
    return f"<{name}{attributes}>"


def _render_tmx(code: InlineCode, ref: str, pairing: _Pairing) -> str:
    # TMX 1.4 pairs bpt and ept by the integer `i` and knows neither `id`,
    # `rid` nor `equiv-text` on its inline elements.
    number = pairing.numbers.get(ref)
    payload = _payload(code)
    if number is not None and code.kind is InlineCodeKind.OPEN:
        return f'<bpt i="{number}">{payload}</bpt>'
    if number is not None and code.kind is InlineCodeKind.CLOSE:
        return f'<ept i="{number}">{payload}</ept>'
    if code.kind in _OPENING_KINDS:
        return f'<it pos="begin">{payload}</it>'
    if code.kind in _CLOSING_KINDS:
        return f'<it pos="end">{payload}</it>'
    return f"<ph>{payload}</ph>"


def _xml_attributes(code: InlineCode, *, rid: str | None) -> str:
    pair = "" if rid is None else _attribute("rid", rid)
    equivalent = code.native.equivalent_text
    return _attribute("id", code.id) + pair + ("" if equivalent is None else _attribute("equiv-text", equivalent))


def _render_xliff_12(code: InlineCode, ref: str, pairing: _Pairing) -> str:
    # XLIFF 1.2 requires every ept rid to name a bpt of the same segment and
    # allows no rid on ph.
    payload = _payload(code)
    rid = pairing.rids.get(ref)
    if rid is not None and code.kind is InlineCodeKind.OPEN:
        return f"<bpt{_xml_attributes(code, rid=rid)}>{payload}</bpt>"
    if rid is not None and code.kind is InlineCodeKind.CLOSE:
        return f"<ept{_xml_attributes(code, rid=rid)}>{payload}</ept>"
    if code.kind in _OPENING_KINDS or code.kind in _CLOSING_KINDS:
        position = "open" if code.kind in _OPENING_KINDS else "close"
        return f'<it{_xml_attributes(code, rid=code.pair_id)} pos="{position}">{payload}</it>'
    return f"<ph{_xml_attributes(code, rid=None)}>{payload}</ph>"


def _render_xliff_2(code: InlineCode, ref: str, pairing: _Pairing) -> str:
    # XLIFF 2.x: an ec names its sc by startRef and has no id of its own; an
    # end without its partner in the segment is isolated and keeps its id.
    # The equivalent text is the `equiv` attribute there; there is no rid.
    equivalent = code.native.equivalent_text
    equiv = "" if equivalent is None else _attribute("equiv", equivalent)
    start_id = pairing.start_ids.get(ref)
    if start_id is not None:
        return f"<ec{_attribute('startRef', start_id)}{equiv}/>"
    if ref in pairing.numbers:
        return f"<sc{_attribute('id', code.id)}{equiv}/>"
    if code.kind in _OPENING_KINDS:
        return f'<sc{_attribute("id", code.id)} isolated="yes"{equiv}/>'
    if code.kind in _CLOSING_KINDS:
        return f'<ec{_attribute("id", code.id)} isolated="yes"{equiv}/>'
    return f"<ph{_attribute('id', code.id)}{equiv}/>"


def _render_idml(code: InlineCode) -> str:
    name = _idml_name(code)
    if code.kind in _END_TAG_KINDS:
        return "</" + name + ">"
    styles = "".join(
        _attribute(_escape(attribute.name, quote=True), attribute.value)
        for attribute in _native_attributes(code)
        if attribute.name == "style"
    )
    end = "/>" if code.kind is InlineCodeKind.STANDALONE else ">"
    return f"<{name}{styles}{end}"


def _idml_name(code: InlineCode) -> str:
    """An IDML inline object (a footnote, a hyperlink's source text) is
    written as its own element; every other code as a character range."""
    native = code.native
    pattern = compiled_pattern(_IDML_NATIVE_NAME_SOURCE)
    if native.syntax is TagSyntax.IDML and pattern.fullmatch(native.name) is not None:
        return native.name
    return "CharacterStyleRange"


def _render_code(
    code: InlineCode, ref: str, syntax: TagSyntax, unsupported_tags: UnsupportedTagPolicy, pairing: _Pairing
) -> str:
    if syntax is code.native.syntax and code.native.payload is not None:
        return code.native.payload
    if syntax is TagSyntax.HTML:
        return _render_html(code, unsupported_tags)
    if syntax is TagSyntax.TMX_14:
        return _render_tmx(code, ref, pairing)
    if syntax is TagSyntax.XLIFF_12:
        return _render_xliff_12(code, ref, pairing)
    if syntax is TagSyntax.XLIFF_20 or syntax is TagSyntax.XLIFF_21:
        return _render_xliff_2(code, ref, pairing)
    if syntax is TagSyntax.IDML:
        return _render_idml(code)
    return _unsupported(code, syntax, unsupported_tags)


def iter_rendered(
    segment: Segment,
    syntax: TagSyntax,
    *,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    native_syntax: TagSyntax,
) -> Iterator[str]:
    """The segment's parts written in the syntax, one text per part, lazily."""
    segment.validate()
    destination = native_syntax if syntax is TagSyntax.NATIVE else syntax
    pairing = _pairing(segment) if destination in _PAIRED_SYNTAXES else _Pairing()
    for part in segment.parts:
        ref = _code_ref(part)
        if ref is None:
            assert isinstance(part, TextPart)
            yield _escape_text(part.value, destination)
        else:
            yield _render_code(segment.codes[ref], ref, destination, unsupported_tags, pairing)


def render_segment(
    segment: Segment,
    syntax: TagSyntax,
    *,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    native_syntax: TagSyntax,
) -> str:
    return "".join(iter_rendered(segment, syntax, unsupported_tags=unsupported_tags, native_syntax=native_syntax))


# The URL rule the HTML writer shares with the content checks.
unsafe_url = _unsafe_url
