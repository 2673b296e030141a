"""HTML regeneration judged by bytes: a page written by lxml's own HTML
serializer comes back with its translated texts changed and nothing else,
and the faults of real pages (blocks moved, styles dropped, a second
charset declaration) stay mended."""

import re

import pytest
from lxml import html as lxml_html
from lxml.html import builder as E

from varno.data.structure import BaseStructure
from varno.exporters.html import export_html
from varno.parsers.html import HtmlExtractor

from .byte_diff import assert_only_replaced

def regenerate(source, tmp_path, translate):
    units = dict(HtmlExtractor(str(source)).extract())
    for unit in units.values():
        unit.target = translate(unit.source)
    output = tmp_path / "out.html"
    export_html(BaseStructure(data=units, source_locale="en", target_locale="de"), output, source)
    return units, output.read_bytes()


def structure(data: bytes) -> list[str]:
    """The page's elements in document order, as lxml's HTML parser reads them."""
    return [element.tag for element in lxml_html.fromstring(data).iter() if isinstance(element.tag, str)]


def test_a_page_written_by_lxml_changes_only_in_its_texts(tmp_path):
    page = E.HTML(
        E.HEAD(E.TITLE("Release notes"), E.META(charset="utf-8"), E.META(name="description", content="What changed")),
        E.BODY(
            E.H1("What is new"),
            E.P("Read the ", E.A("guide", href="guide.html", style="color: red"), " first.", E.BR(), "Then start."),
            E.DIV(E.A(name="x"), E.DIV(E.H3("Heading")), E.P("Intro text"), E.SPAN("code"), " tail text."),
            E.UL(E.LI("One & two"), E.LI("Three ", E.B("bold", style="font-weight:900"), " words")),
        ),
        lang="en",
    )
    source = tmp_path / "page.html"
    source.write_bytes(lxml_html.tostring(page, doctype="<!DOCTYPE html>", encoding="utf-8", pretty_print=True))
    _units, output = regenerate(source, tmp_path, lambda text: "Neu[" + text + "]")
    replacements = [
        # The page's language becomes the translation's.
        (b'lang="en"', b'lang="de"'),
        (b"Release notes", b"Neu[Release notes]"),
        (b'"What changed"', b'"Neu[What changed]"'),
        (b"What is new", b"Neu[What is new]"),
        (b"Read the", b"Neu[Read the"), (b"Then start.", b"Then start.]"),
        # The div's own content stands on both sides of its nested blocks:
        # its translation is cut there and each piece stays in its place.
        (b'<a name="x">', b'Neu[<a name="x">'), (b"Heading", b"Neu[Heading]"), (b"Intro text", b"Neu[Intro text]"),
        (b"tail text.", b"tail text.]"),
        (b"One &amp; two", b"Neu[One &amp; two]"),
        (b"Three", b"Neu[Three"), (b"bold</b> words", b"bold</b> words]"),
    ]  # fmt: skip
    assert_only_replaced(source.read_bytes(), output, replacements)
    assert structure(output) == structure(source.read_bytes())


@pytest.mark.parametrize(
    ("head", "encoding"),
    [
        ('<meta charset="utf-8"><title>T</title>', "utf-8"),
        # A page keeps the encoding it declares, and its declaration.
        ('<title>T</title><meta charset="ISO-8859-1">', "iso-8859-1"),
        ('<title>T</title><meta http-equiv="Content-Type" content="text/html; charset=windows-1252">', "cp1252"),
        # One that declares none is written in UTF-8 and says so.
        ("<title>T</title>", "utf-8"),
    ],
)
def test_one_charset_declaration_wherever_the_source_has_it(tmp_path, head, encoding):
    source = tmp_path / "page.html"
    source.write_text(f"<!DOCTYPE html>\n<html><head>{head}</head><body><p>Hello</p></body></html>\n", encoding="utf-8")
    _units, output = regenerate(source, tmp_path, lambda text: text.upper() + " \u00e9\u2192")
    text = output.decode(encoding).lower()
    meta = re.search(r"<meta[^>]*>", head.lower()).group(0) if "<meta" in head else '<meta charset="utf-8">'
    assert text.count("charset=") == 1 and meta in text
    # What the encoding cannot hold is a character reference.
    arrow = "\u2192" if encoding == "utf-8" else "&#8594;"
    assert "<p>hello \u00e9" + arrow + "</p>" in text


def test_blocks_keep_their_order_around_a_split_block(tmp_path):
    source = tmp_path / "page.html"
    source.write_text(
        '<html><body><div><a name="x"></a><div><h3>Heading</h3></div><p>Intro: <pre>code</pre> tail text.</p></div></body></html>',
        encoding="utf-8",
    )
    _units, output = regenerate(source, tmp_path, lambda text: "<" + text + ">")
    tree = lxml_html.fromstring(output)
    texts = [text.strip() for text in tree.itertext() if text.strip()]
    assert texts == ["<", "<Heading>", "<Intro:>", "code", "tail text.>"]


@pytest.mark.parametrize(
    ("paragraph", "translate", "expected"),
    [
        # A coded element keeps its style; a translation cannot bring one in.
        ('<p>Some <span style="color:red">red</span> words.</p>', str.upper,
         b'<p>SOME <span style="color:red">RED</span> WORDS.</p>'),
        ('<p>A <b style="x:&quot;y&quot;">b</b> c</p>', str.upper, b'<p>A <b style="x:&quot;y&quot;">B</b> C</p>'),
    ],
)  # fmt: skip
def test_coded_elements_keep_their_style(tmp_path, paragraph, translate, expected):
    source = tmp_path / "page.html"
    source.write_text(f"<html><body>{paragraph}</body></html>", encoding="utf-8")
    _units, output = regenerate(source, tmp_path, translate)
    assert expected in output


@pytest.mark.parametrize(
    "doctype",
    [
        b'<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.0 Transitional//EN" "http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd">\n',
        b"<!doctype html>\n\n",
        b'\xef\xbb\xbf<!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.01//EN">\n',
    ],
)
def test_the_source_doctype_stays_as_written(tmp_path, doctype):
    source = tmp_path / "page.html"
    source.write_bytes(doctype + b"<html><head><title>T</title></head><body><p>Hello</p></body></html>\n")
    _units, output = regenerate(source, tmp_path, str.upper)
    # The byte-order mark too stays, as the page is written in UTF-8 again.
    assert output.startswith(doctype + b"<html")


def test_tags_keep_their_own_spelling(tmp_path):
    # Single quotes, empty-element slashes, upper case, references in
    # attribute values and end tags the source leaves out all stay.
    original = (
        b'<!DOCTYPE html>\n<HTML>\n<head>\n<meta http-equiv="Content-Type" content="text/html; charset=UTF-8" />\n'
        b"<title>Old</title>\n<link rel='stylesheet' href=\"a.css?x=1&amp;y=2\"/>\n</head>\n<BODY class=main>\n"
        b"<P>First<p>Second <A HREF='x.html'>link</A>\n<ul><li>One<li>Two</ul>\n<br/><img src=a.png />\n</BODY>\n</HTML>\n"
    )
    source = tmp_path / "page.html"
    source.write_bytes(original)
    _units, output = regenerate(source, tmp_path, lambda text: "<" + text + ">")
    replacements = [(b"<HTML>", b'<HTML lang="de">'), (b"Old", b"&lt;Old&gt;"), (b"First", b"&lt;First&gt;"),
                    (b"Second <A HREF='x.html'>link</A>", b"&lt;Second <A HREF='x.html'>link</A>&gt;"),
                    (b"One", b"&lt;One&gt;"), (b"Two", b"&lt;Two&gt;")]  # fmt: skip
    assert_only_replaced(original, output, replacements)
    assert structure(output) == structure(original)
