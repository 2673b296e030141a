"""Which HTML elements are what to the reader and the HTML exporter alike:
translation blocks and flow containers, inline phrasing, standalone and
opaque elements, the tie types of each inline element, and the whitespace
stripped at the ends of a text."""

from __future__ import annotations

from typing import Final

from varno.data.tag_types import TieType

BLOCK_TAGS: Final[frozenset[str]] = frozenset(
    {
        "p",
        "h1",
        "h2",
        "h3",
        "h4",
        "h5",
        "h6",
        "li",
        "td",
        "th",
        "caption",
        "dt",
        "dd",
        "figcaption",
        "blockquote",
        "label",
        "option",
        "title",
    }
)

INLINE_TAGS: Final[frozenset[str]] = frozenset(
    {
        "b",
        "i",
        "em",
        "strong",
        "a",
        "span",
        "u",
        "s",
        "small",
        "mark",
        "code",
        "sub",
        "sup",
        "abbr",
        "q",
        "cite",
        "dfn",
        "kbd",
        "samp",
        "var",
        "br",
        "img",
        "wbr",
    }
)

STANDALONE_TAGS: Final[frozenset[str]] = frozenset({"br", "img", "wbr"})

# Elements that hold flow content rather than a text of their own. Text
# directly inside one is a unit of its own, as for a block: a page whose
# text sits straight in a `div` (or a `div` inside a cell or list item)
# must not lose it. `body` and `html` are left out, so that the units of a
# page still stream out as its top-level elements end.
CONTAINER_TAGS: Final[frozenset[str]] = frozenset(
    {
        "address",
        "article",
        "aside",
        "center",
        "details",
        "dialog",
        "div",
        "dl",
        "fieldset",
        "figure",
        "footer",
        "form",
        "header",
        "hgroup",
        "legend",
        "main",
        "menu",
        "nav",
        "ol",
        "optgroup",
        "search",
        "section",
        "select",
        "summary",
        "table",
        "tbody",
        "tfoot",
        "thead",
        "tr",
        "ul",
    }
)

# Elements whose content is never translatable text: scripts, styles,
# embedded documents and the document's own frame. Inside a block each is
# one code at its place; the exporter copies it as it stands.
OPAQUE_TAGS: Final[frozenset[str]] = frozenset(
    {
        "applet",
        "base",
        "body",
        "canvas",
        "embed",
        "frame",
        "frameset",
        "head",
        "html",
        "iframe",
        "link",
        "math",
        "meta",
        "noembed",
        "noframes",
        "object",
        "plaintext",
        "script",
        "style",
        "svg",
        "template",
        "textarea",
        "xmp",
    }
)

# Void elements beyond the three of the table: each is one standalone code.
VOID_TAGS: Final[frozenset[str]] = frozenset(
    {"area", "col", "hr", "input", "keygen", "param", "source", "track"}
)


def is_block_tag(name: str) -> bool:
    """Whether an element's own text is a unit: a block or a flow container."""
    return name in BLOCK_TAGS or name in CONTAINER_TAGS


def is_inline_tag(name: str) -> bool:
    """Whether a child element of a block is part of the block's inline text.

    Every element that is neither a block nor opaque counts: the phrasing
    elements of the table, and any other name a page uses inside its text
    (`tt`, `font`, `button`, `time`, custom elements ...), so no text is
    lost for an unknown name. The one rule for the reader and the HTML
    exporter alike: the exporter replaces exactly the children this names,
    so both must ask here.
    """
    if name in INLINE_TAGS:
        return True
    return not is_block_tag(name) and name not in OPAQUE_TAGS


def is_opaque_tag(name: str) -> bool:
    """Whether an element's content is never translatable text (scripts,
    styles, embedded documents, svg and math): inside a block it is one
    code at its place, its content as the source has it."""
    return name in OPAQUE_TAGS


def is_standalone_tag(name: str) -> bool:
    """Whether an inline element gives one standalone code (a void element)."""
    return name in STANDALONE_TAGS or name in VOID_TAGS


TAG_TYPE_MAP: Final[dict[str, tuple[TieType, TieType | None]]] = {
    "a": (TieType.A_OPEN, TieType.A_CLOSE),
    "abbr": (TieType.ABBR_OPEN, TieType.ABBR_CLOSE),
    "b": (TieType.B_OPEN, TieType.B_CLOSE),
    "br": (TieType.BR, None),
    "cite": (TieType.CITE_OPEN, TieType.CITE_CLOSE),
    "code": (TieType.CODE_OPEN, TieType.CODE_CLOSE),
    "dfn": (TieType.DFN_OPEN, TieType.DFN_CLOSE),
    "em": (TieType.EM_OPEN, TieType.EM_CLOSE),
    "i": (TieType.I_OPEN, TieType.I_CLOSE),
    "img": (TieType.IMG, None),
    "kbd": (TieType.KBD_OPEN, TieType.KBD_CLOSE),
    "mark": (TieType.MARK_OPEN, TieType.MARK_CLOSE),
    "q": (TieType.Q_OPEN, TieType.Q_CLOSE),
    "s": (TieType.S_OPEN, TieType.S_CLOSE),
    "samp": (TieType.SAMP_OPEN, TieType.SAMP_CLOSE),
    "small": (TieType.SMALL_OPEN, TieType.SMALL_CLOSE),
    "span": (TieType.SPAN_OPEN, TieType.SPAN_CLOSE),
    "strong": (TieType.STRONG_OPEN, TieType.STRONG_CLOSE),
    "sub": (TieType.SUB_OPEN, TieType.SUB_CLOSE),
    "sup": (TieType.SUP_OPEN, TieType.SUP_CLOSE),
    "u": (TieType.U_OPEN, TieType.U_CLOSE),
    "var": (TieType.VAR_OPEN, TieType.VAR_CLOSE),
    "wbr": (TieType.WBR, None),
}

# What stripping removes at the ends of a text; inner whitespace is kept.
WHITESPACE: Final = (
    "\t\n\x0b\x0c\r\x1c\x1d\x1e\x1f \x85\xa0\u1680"
    "\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009\u200a"
    "\u2028\u2029\u202f\u205f\u3000"
)
