import pytest

from varno.data.structure import CodePart, TextPart
from varno.types.content import (
    InlineCode,
    InlineCodeKind,
    InlineSemantic,
    NativeCode,
    Segment,
    TagAttribute,
    TagIntegrityError,
    TagSyntax,
    UnsupportedTagPolicy,
    iter_rendered,
    render_segment,
)

OPEN, CLOSE, STANDALONE = InlineCodeKind.OPEN, InlineCodeKind.CLOSE, InlineCodeKind.STANDALONE
GENERIC = InlineSemantic.GENERIC
MARKUP_SYNTAXES = [TagSyntax.HTML, TagSyntax.TMX_14, TagSyntax.XLIFF_12, TagSyntax.XLIFF_20, TagSyntax.XLIFF_21]


def code(code_id, kind=STANDALONE, *, pair_id=None, semantic=GENERIC, syntax=TagSyntax.HTML, name="span",
         attributes=(), payload=None, equivalent_text=None):
    native = NativeCode(syntax, name, None, tuple(attributes), payload, equivalent_text)
    return InlineCode(code_id, kind, semantic, pair_id, None, 0, 0, native)


def segment(*items):
    """Strings are text parts; codes are placed under their own id."""
    parts, codes = [], {}
    for item in items:
        if isinstance(item, str):
            parts.append(TextPart(item))
        else:
            parts.append(CodePart(item.id))
            codes[item.id] = item
    return Segment(parts, codes)


def render(target, syntax, policy=UnsupportedTagPolicy.ERROR, native_syntax=TagSyntax.HTML):
    return render_segment(target, syntax, unsupported_tags=policy, native_syntax=native_syntax)


@pytest.mark.parametrize(
    "syntax, expected",
    [(syntax, 'a &amp; b &lt;c&gt; "d"') for syntax in MARKUP_SYNTAXES]
    + [(syntax, 'a & b <c> "d"') for syntax in (TagSyntax.IDML, TagSyntax.DOCX, TagSyntax.PPTX)],
)
def test_text_is_escaped_for_markup_syntaxes_only(syntax, expected):
    assert render(segment('a & b <c> "d"'), syntax) == expected


def test_native_means_the_readers_syntax():
    target = segment("<", code("1", STANDALONE, syntax=TagSyntax.XLIFF_12, name="x"))
    assert render(target, TagSyntax.NATIVE, native_syntax=TagSyntax.TMX_14) == "&lt;<ph></ph>"
    with pytest.raises(TagIntegrityError, match="cannot be represented as native$"):
        render(target, TagSyntax.NATIVE, native_syntax=TagSyntax.NATIVE)


def test_payload_is_written_verbatim_in_its_own_syntax_only():
    raw = code("1", STANDALONE, syntax=TagSyntax.TMX_14, name="ph", payload="<ph x='1'>&lt;br/&gt;</ph>")
    assert render(segment(raw), TagSyntax.TMX_14) == "<ph x='1'>&lt;br/&gt;</ph>"
    assert render(segment(raw), TagSyntax.XLIFF_12) == '<ph id="1">&lt;ph x=\'1\'&gt;&amp;lt;br/&amp;gt;&lt;/ph&gt;</ph>'
    bare = code("1", STANDALONE, syntax=TagSyntax.TMX_14, name="ph")
    assert render(segment(bare), TagSyntax.TMX_14) == "<ph></ph>"


@pytest.mark.parametrize(
    "item, expected",
    [
        (code("1", OPEN, semantic=InlineSemantic.STRONG, syntax=TagSyntax.XLIFF_12, name="g",
              attributes=[TagAttribute(None, "ctype", "bold")]), "<strong>"),
        (code("1", STANDALONE, semantic=InlineSemantic.LINE_BREAK, syntax=TagSyntax.XLIFF_12, name="x"), "<br>"),
        (code("1", OPEN, syntax=TagSyntax.XLIFF_12, name="ph", payload='<B class="x">'), "<b>"),
        (code("1", CLOSE, syntax=TagSyntax.XLIFF_12, name="ept", payload=" </i> "), "</i>"),
        (code("1", OPEN, syntax=TagSyntax.XLIFF_12, name="ph", payload="<script>"), ""),
        (code("1", OPEN, syntax=TagSyntax.XLIFF_12, name="ph"), ""),
        (code("1", OPEN, syntax=TagSyntax.XLIFF_12, name="script"), ""),
        (code("1", OPEN, syntax=TagSyntax.XLIFF_12, name="SUP"), "<sup>"),
        # A code read from HTML keeps its own element name, unless that
        # element runs or embeds content or is no plain name.
        (code("1", OPEN, name="font", attributes=[TagAttribute(None, "color", "red")]), '<font color="red">'),
        (code("1", CLOSE, name="tt"), "</tt>"),
        (code("1", STANDALONE, name="input", attributes=[TagAttribute(None, "type", "checkbox")]),
         '<input type="checkbox">'),
        (code("1", OPEN, name="o:p"), "<o:p>"),
        (code("1", OPEN, name="script"), ""),
        (code("1", OPEN, name="iframe"), ""),
        (code("1", OPEN, name="x onclick=y"), ""),
        (code("1", OPEN, syntax=TagSyntax.XLIFF_12, name="font"), ""),
    ],
    ids=["semantic", "line-break", "wrapped-tag", "wrapped-close", "wrapped-script", "wrapper-without-payload",
         "script", "listed-name", "html-font", "html-close", "html-void", "html-prefixed", "html-script",
         "html-iframe", "html-bad-name", "font-from-xliff"],
)
def test_html_element_names(item, expected):
    assert render(segment(item), TagSyntax.HTML, UnsupportedTagPolicy.DROP) == expected


def test_html_code_without_payload_keeps_only_safe_attributes():
    attributes = [
        TagAttribute(None, "onclick", "steal()"),
        TagAttribute(None, "OnMouseOver", "steal()"),
        TagAttribute(None, "Style", "color: red"),
        TagAttribute("http://www.w3.org/2000/xmlns/", "xmlns:x", "urn:x"),
        TagAttribute(None, "href", "JaVa\tscript:alert(1)"),
        TagAttribute(None, "src", "\x01java\nscript:alert(1)"),
        TagAttribute(None, "lang", "en"),
        TagAttribute(None, "Title", 'say "hi" & \'bye\''),
    ]
    item = code("1", OPEN, name="span", attributes=attributes)
    assert render(segment(item), TagSyntax.HTML) == '<span lang="en" title="say &quot;hi&quot; &amp; &#x27;bye&#x27;">'


@pytest.mark.parametrize(
    "name, value, kept",
    [
        ("HREF", "docs/page.html", True),
        ("href", "JaVa\tscript:alert(1)", False),
        ("href", " vbscript:x", False),
        ("href", "DATA:text/html;base64,xx", False),
        ("href", "data:image/png;base64,xx", True),
        ("href", "\x00javascript:alert(1)", False),
    ],
)
def test_html_link_urls(name, value, kept):
    item = code("1", OPEN, semantic=InlineSemantic.LINK, name="a", attributes=[TagAttribute(None, name, value)])
    rendered = render(segment(item), TagSyntax.HTML)
    assert rendered == (f'<a href="{value}">' if kept else "<a>")


@pytest.mark.parametrize("name", ["x onclick", "x/onclick", 'a"b', "=x", "x>y"])
def test_html_attribute_names_that_would_break_the_tag_are_dropped(name):
    item = code("1", OPEN, name="span", attributes=[TagAttribute(None, name, "alert(1)")])
    assert render(segment(item), TagSyntax.HTML) == "<span>"


def test_html_attributes_come_only_from_html_codes_and_payload_wins():
    foreign = code("1", OPEN, syntax=TagSyntax.XLIFF_12, name="span", attributes=[TagAttribute(None, "lang", "en")])
    assert render(segment(foreign), TagSyntax.HTML) == "<span>"
    own = code("1", OPEN, name="a", semantic=InlineSemantic.LINK, payload='<a onclick="x()" href="y">',
               attributes=[TagAttribute(None, "onclick", "x()")])
    assert render(segment(own), TagSyntax.HTML) == '<a onclick="x()" href="y">'


def test_html_closing_and_other_kinds():
    closing = code("2", CLOSE, pair_id="p", name="b")
    opening = code("1", OPEN, pair_id="p", name="b")
    isolated = code("3", InlineCodeKind.ISOLATED_CLOSE, name="i")
    annotation = code("4", InlineCodeKind.ANNOTATION_OPEN, name="mark")
    annotation_end = code("5", InlineCodeKind.ANNOTATION_CLOSE, name="mark")
    line_break = code("6", STANDALONE, semantic=InlineSemantic.LINE_BREAK, name="br")
    rendered = render(segment(opening, "x", closing, isolated, annotation, "y", annotation_end, line_break), TagSyntax.HTML)
    assert rendered == "<b>x</b></i><mark>y</mark><br>"


PAIR_WITH_EQUIV = segment(
    code("1", OPEN, pair_id="p1", equivalent_text="[b]"), "x", code("2", CLOSE, pair_id="p1", equivalent_text="[/b]"),
)


@pytest.mark.parametrize(
    "syntax, expected",
    [
        (TagSyntax.XLIFF_12,
         '<bpt id="1" rid="p1" equiv-text="[b]"></bpt>x<ept id="2" rid="p1" equiv-text="[/b]"></ept>'),
        (TagSyntax.XLIFF_21, '<sc id="1" equiv="[b]"/>x<ec startRef="1" equiv="[/b]"/>'),
        (TagSyntax.XLIFF_20, '<sc id="1" equiv="[b]"/>x<ec startRef="1" equiv="[/b]"/>'),
        (TagSyntax.TMX_14, '<bpt i="1"></bpt>x<ept i="1"></ept>'),
    ],
)
def test_paired_codes_in_interchange_formats(syntax, expected):
    assert render(PAIR_WITH_EQUIV, syntax) == expected


def test_interchange_payload_is_escaped_inside_the_element():
    item = code("1", STANDALONE, name="br", payload="<br/>")
    assert render(segment(item), TagSyntax.XLIFF_12) == '<ph id="1">&lt;br/&gt;</ph>'
    assert render(segment(item), TagSyntax.TMX_14) == "<ph>&lt;br/&gt;</ph>"
    assert render(segment(item), TagSyntax.XLIFF_21) == '<ph id="1"/>'


def test_idml_keeps_only_the_style_attribute():
    attributes = [TagAttribute(None, "style", "Bold"), TagAttribute(None, "Style", "x"), TagAttribute(None, "id", "9")]
    opening = code("1", OPEN, pair_id="p", attributes=attributes, payload="<b>")
    closing = code("2", CLOSE, pair_id="p", attributes=attributes)
    alone = code("3", STANDALONE, attributes=attributes)
    isolated = code("4", InlineCodeKind.ISOLATED_OPEN)
    isolated_end = code("5", InlineCodeKind.ISOLATED_CLOSE)
    assert render(segment(opening, "x", closing, alone, isolated, "y", isolated_end), TagSyntax.IDML) == (
        '<CharacterStyleRange style="Bold">x</CharacterStyleRange><CharacterStyleRange style="Bold"/>'
        "<CharacterStyleRange>y</CharacterStyleRange>"
    )


@pytest.mark.parametrize("syntax", [TagSyntax.HTML, TagSyntax.IDML])
def test_native_attributes_must_be_tag_attributes(syntax):
    item = code("1", OPEN, name="span", attributes=["lang=en"])
    with pytest.raises(TypeError):
        render(segment(item), syntax)


@pytest.mark.parametrize(
    "policy, expected",
    [
        (UnsupportedTagPolicy.DROP, "ab"),
        (UnsupportedTagPolicy.PLACEHOLDER, 'a&lt;varno-code id="1"/&gt;b&lt;varno-code id="&quot;2"/&gt;'),
    ],
)
def test_unsupported_policies(policy, expected):
    target = segment("a", code("1", OPEN, pair_id="p"), "b", code('"2', CLOSE, pair_id="p"))
    assert render(target, TagSyntax.DOCX, policy) == expected


@pytest.mark.parametrize(
    "item, syntax, message",
    [
        (code("c1", name="w:r"), TagSyntax.DOCX, "Inline code 'c1' ('w:r') cannot be represented as docx"),
        (code("it's", name="script"), TagSyntax.HTML, "Inline code \"it's\" ('script') cannot be represented as html"),
    ],
)
def test_unsupported_code_raises_under_error_policy(item, syntax, message):
    pieces = iter_rendered(segment("kept", item), syntax, native_syntax=TagSyntax.HTML)
    assert next(pieces) == "kept"
    with pytest.raises(TagIntegrityError) as raised:
        next(pieces)
    assert str(raised.value) == message


def test_rendering_is_lazy_and_validates_first():
    broken = Segment([TextPart("a"), CodePart("missing")], {})
    pieces = iter_rendered(broken, TagSyntax.HTML, native_syntax=TagSyntax.HTML)
    with pytest.raises(TagIntegrityError, match="^Inline code reference 'missing' is dangling$"):
        next(pieces)
    target = segment("a", code("1", name="b"), "c")
    assert list(iter_rendered(target, TagSyntax.HTML, native_syntax=TagSyntax.HTML)) == ["a", "<b>", "c"]


def test_default_policy_is_error():
    with pytest.raises(TagIntegrityError):
        render_segment(segment(code("1")), TagSyntax.PPTX, native_syntax=TagSyntax.HTML)
