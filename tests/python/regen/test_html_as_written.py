"""HTML pages regenerate as written: only the translated texts change, and
every tag, comment, doctype and charset declaration the source wrote stays
as it was, also where the parser would have respelled, implied or moved it
(text in the head, a fragment without html or body, `<br/>`, a link whose
`&` is written bare, a comment among a block's words)."""

import glob
import logging
import re
from collections import Counter

import pytest
from lxml import html as lxml_html

from varno.data.structure import BaseStructure
from varno.exporters.html import export_html
from varno.parsers.html import HtmlExtractor

from .byte_diff import assert_only_replaced

TOKEN = re.compile(r"\{VARNO_P\d+\}")
TAG = re.compile(rb"<(?!!--)/?[A-Za-z][^\s/>]*(?:[^>\"']|\"[^\"]*\"|'[^']*')*>")


def regenerate(tmp_path, page: bytes, translate, name="page.html"):
    source = tmp_path / name
    source.write_bytes(page)
    units = dict(HtmlExtractor(str(source)).extract())
    for unit in units.values():
        unit.target = translate(unit.source)
    output = tmp_path / ("out-" + name)
    export_html(BaseStructure(data=units, source_locale="en", target_locale="de"), output, source)
    return units, output.read_bytes()


def upper(text):
    return text.upper()


def tags_of(data: bytes) -> list[bytes]:
    return TAG.findall(data)


API_PAGE = (
    b'<!DOCTYPE html>\n<html lang="en">\n<head>\n  <meta charset="utf-8">\n  <title>Assert | Node.js</title>\n'
    b"  Stray text the head holds\n</head>\n"
    b'<body class="alt apidoc" id="api-section-assert">\n'
    b'<p>See <a href="x.html?a=1&b=2">the <em>guide</em></a>,<br/>then<!-- keep me --> run it.</p>\n'
    b'<p><a name="top"/>Top<br/>\nof\n<a\nname="aen2"\n>page</a\n></p>\n'
    b"<!-- a comment between blocks -->\n<p>Plain words.</p>\n</body>\n</html>\n"
)


def test_text_in_the_head_stays_where_the_page_wrote_it(tmp_path):
    _units, output = regenerate(tmp_path, API_PAGE, upper)
    # The parser ends the head at the text and puts it in the body; the
    # copy keeps the text, the head's end and the body the page wrote (with
    # its class and id) in the page's order, which a browser reads the same.
    assert b'  Stray text the head holds\n</head>\n<body class="alt apidoc" id="api-section-assert">\n' in output
    assert output.count(b"<body") == 1


def test_tags_inside_and_outside_translated_blocks_stay_as_written(tmp_path):
    _units, output = regenerate(tmp_path, API_PAGE, upper)
    source_tags = [tag for tag in tags_of(API_PAGE) if not tag.startswith(b"<html")]
    output_tags = [tag for tag in tags_of(output) if not tag.startswith(b"<html")]
    # The head's end tag moves before the text the parser puts in the body.
    assert sorted(output_tags) == sorted(source_tags)
    assert b'<a href="x.html?a=1&b=2">THE <em>GUIDE</em></a>,<br/>THEN<!-- keep me --> RUN IT.' in output
    assert b'<a name="top"/>TOP<br/>\nOF\n<a\nname="aen2"\n>PAGE</a\n>' in output
    assert b"<!-- a comment between blocks -->" in output and b'<html lang="de">' in output


def test_a_text_translation_keeps_every_tag_outside_the_inline_content(tmp_path, caplog):
    with caplog.at_level(logging.WARNING, logger="varno"):
        _units, output = regenerate(tmp_path, API_PAGE, lambda text: TOKEN.sub("", text).upper())
    # A translation as text cannot say which words a block's links and
    # formats span: they are left out, and said so; its line break follows
    # the text, and every other tag stays as written.
    assert b"<p>SEE THE GUIDE,THEN RUN IT.<br/><!-- keep me --></p>" in output
    assert any("has no inline tags" in message for message in caplog.messages)
    inline = (b"<a", b"</a", b"<em", b"</em", b"<br")
    source_tags = [tag for tag in tags_of(API_PAGE) if not tag.startswith((b"<html",) + inline)]
    output_tags = [tag for tag in tags_of(output) if not tag.startswith((b"<html",) + inline)]
    assert sorted(output_tags) == sorted(source_tags)


@pytest.mark.parametrize(
    "page",
    [
        # A fragment: no doctype, html, head or charset declaration is added.
        b"<p>Hello <b>bold</b> world.</p>\n<ul>\n  <li>One</li>\n  <li>Two<br/>lines</li>\n</ul>\n",
        # A page without a doctype keeps having none.
        b"\n<html>\n<head><title>Title</title></head>\n<body><p>Hello</p></body>\n</html>\n",
    ],
    ids=["fragment", "no-doctype"],
)
def test_nothing_is_added_that_the_source_did_not_write(tmp_path, page):
    _units, output = regenerate(tmp_path, page, upper)
    assert b"<!DOCTYPE" not in output
    assert output.count(b"<html") == page.count(b"<html")
    assert output.count(b"<head") == page.count(b"<head")
    if b"<html" not in page:
        assert output == page.replace(b"Hello", b"HELLO").replace(b"bold", b"BOLD").replace(b" world.", b" WORLD.") \
            .replace(b"One", b"ONE").replace(b"Two", b"TWO").replace(b"lines", b"LINES")  # fmt: skip


def test_a_declared_encoding_stays_and_the_page_keeps_its_bytes(tmp_path):
    page = (b'<html>\n<head>\n<meta http-equiv="Content-Type" content="text/html; charset=ISO-8859-1" />\n'
            b"<title>Caf\xe9</title>\n</head>\n<body>\n<p>D\xe9j\xe0 vu <i>encore</i>.</p>\n</body>\n</html>\n")  # fmt: skip
    _units, output = regenerate(tmp_path, page, upper)
    assert_only_replaced(page, output, [(b"<html>", b'<html lang="de">'), (b"Caf\xe9", b"CAF\xc9"),
                                        (b"D\xe9j\xe0 vu <i>encore</i>.", b"D\xc9J\xc0 VU <i>ENCORE</i>.")])  # fmt: skip


@pytest.mark.parametrize(
    ("translate", "kept"),
    [
        (upper, b"<p>ONE<!-- note -->TWO <b>THREE</b></p>"),
        # The comment may move with its code.
        (lambda text: "{VARNO_P1}" + TOKEN.sub("", text).upper().replace("THREE", "{VARNO_P2}THREE{VARNO_P3}"),
         b"<p><!-- note -->ONETWO <b>THREE</b></p>"),
    ],
    ids=["in-place", "moved"],
)
def test_a_comment_among_a_block_s_words_keeps_its_place(tmp_path, translate, kept):
    page = b"<html><body><p>One<!-- note -->Two <b>Three</b></p></body></html>"
    units, output = regenerate(tmp_path, page, translate)
    assert list(units.values())[0].source == "One{VARNO_P1}Two {VARNO_P2}Three{VARNO_P3}"
    assert kept in output


def test_a_comment_inside_an_inline_element_keeps_its_place(tmp_path):
    page = b"<html><body><p>Read <a href='x'>the<!-- c --> guide</a> first.</p></body></html>"
    _units, output = regenerate(tmp_path, page, upper)
    assert b"<p>READ <a href='x'>THE<!-- c --> GUIDE</a> FIRST.</p>" in output


def test_a_document_read_from_xliff_writes_no_xliff_markup_into_a_page(tmp_path):
    xliff = tmp_path / "doc.xlf"
    xliff.write_text(
        '<?xml version="1.0" encoding="UTF-8"?>\n<xliff version="1.2" xmlns="urn:oasis:names:tc:xliff:document:1.2">'
        '<file original="x" source-language="en" target-language="de" datatype="plaintext"><body>'
        '<trans-unit id="u1"><source>Press <g id="1">Save</g> now<x id="2"/>.</source>'
        '<target>Dr\u00fccke <g id="1">Sichern</g> jetzt<x id="2"/>.</target></trans-unit>'
        "</body></file></xliff>\n",
        encoding="utf-8",
    )
    import varno

    document = varno.parse.file(str(xliff))
    document.export.html(str(tmp_path / "page.html"))
    written = (tmp_path / "page.html").read_text(encoding="utf-8")
    assert "Dr\u00fccke Sichern jetzt." in written
    assert "<g" not in written and "<x" not in written


def _debian_pages() -> list[str]:
    return sorted(glob.glob("/usr/share/doc/libxslt1-dev/html/*.html") + glob.glob("/usr/share/doc/nodejs/api/a*.html"))[:12]


@pytest.mark.skipif(not _debian_pages(), reason="no HTML pages of Debian -doc packages on this machine")
def test_real_pages_keep_their_tags(tmp_path):
    for number, page in enumerate(_debian_pages()):
        data = open(page, "rb").read()
        _units, output = regenerate(tmp_path, data, upper, name="page%d.html" % number)
        # Images carry translated alt texts, meta elements translated content.
        skipped = (b"<html", b"<img", b"<meta")
        source = Counter(tag.lower() for tag in tags_of(data) if not tag.lower().startswith(skipped))
        written = Counter(tag.lower() for tag in tags_of(output) if not tag.lower().startswith(skipped))
        # A few end tags the parser ignores at the end of a page may go.
        missing = source - written
        assert sum(missing.values()) <= 4, (page, list(missing)[:5])


def test_codes_back_from_xliff_stand_for_the_source_s_own_tags(tmp_path):
    import varno

    page = (b'<html><body><p>Press <b>Save</b> or <a href="x.html?a=1&b=2">help</a>.<br/>Done.</p>\n'
            b'<p>Run <span onclick="steal()">this</span> now.</p></body></html>\n')  # fmt: skip
    source = tmp_path / "page.html"
    source.write_bytes(page)
    document = varno.parse.file(str(source))
    for unit in document.data.values():
        unit.target = unit.source.upper()
    document.export.xliff(str(tmp_path / "page.xlf"))
    back = varno.parse.file(str(tmp_path / "page.xlf"))
    back.regen.html(str(source), str(tmp_path / "out.html"))
    # An event handler does not come back through a translation.
    assert (tmp_path / "out.html").read_bytes() == page.replace(b"Press <b>Save</b> or", b"PRESS <b>SAVE</b> OR") \
        .replace(b">help<", b">HELP<").replace(b"Done.", b"DONE.") \
        .replace(b'Run <span onclick="steal()">this</span> now.', b"RUN <span>THIS</span> NOW.")  # fmt: skip
