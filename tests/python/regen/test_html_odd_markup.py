"""Pages whose markup the HTML parser reads leniently (quotes and `<` in
attribute names, foreign content, comments in scripts, inline noscript)
regenerate unchanged byte for byte, and edited, with each translation in
its own element."""

import dataclasses
import logging
import re
import subprocess
import sys
import textwrap

import pytest
from lxml import html as lxml_html

import varno
from varno.data.structure import CodePart
from varno.exporters.html.raw_tags import RawTags, written_attributes
from varno.types.content import TagIntegrityError

from .byte_diff import assert_only_replaced

PAGE = b'<!DOCTYPE html>\n<html><head><title>t</title></head><body>\n<p>Plain text.</p>\n%s\n</body></html>\n'

ODD_TAGS = {
    "quote in a name": b'<p>Hello <b>bold</b> <span class="x" laws"="">there</span>.</p>',
    "a name that is a quote": b'<div "="">Quoted</div>',
    "a leading equals sign and a less-than sign": b"<p>One <span =a b<c d='e'>two</span>.</p>",
    "a quote in an unquoted value": b"<p>One <span a=b\"c d=e'f>two</span>.</p>",
    "no space between attributes": b'<p>One <span a="b"c=d>two</span>.</p>',
}


def unchanged(tmp_path, data: bytes) -> bytes:
    source = tmp_path / "page.html"
    source.write_bytes(data)
    output = tmp_path / "same.html"
    varno.parse.file(str(source)).regen.html(str(source), str(output))
    return output.read_bytes()


@pytest.mark.parametrize("case", list(ODD_TAGS))
def test_lenient_attribute_names_come_back_unchanged(tmp_path, case):
    data = PAGE % ODD_TAGS[case]
    assert unchanged(tmp_path, data) == data


@pytest.mark.parametrize("case", list(ODD_TAGS))
def test_lenient_attribute_names_stay_in_an_edited_block(tmp_path, case):
    data = PAGE % ODD_TAGS[case]
    _units, output = regenerate(tmp_path, data, upper)
    texts = [b">" + text + b"<" for text in re.findall(rb">([^<]+)<", ODD_TAGS[case])]
    replacements = [(b"<html>", b'<html lang="de">'), (b"<title>t<", b"<title>T<"), (b"Plain text.", b"PLAIN TEXT.")]
    assert_only_replaced(data, output, replacements + [(text, text.upper()) for text in texts])


@pytest.mark.parametrize("case", list(ODD_TAGS))
def test_written_attributes_read_as_the_parser_reads_them(case):
    fragment = ODD_TAGS[case]
    tag = fragment[fragment.rindex(b"<", 0, fragment.index(b">", fragment.index(b" ")) + 1) :]
    tag = tag[: tag.index(b">") + 1].decode()
    element = lxml_html.fromstring("<html><body>" + tag + "x</body></html>").find(".//body/*")
    assert written_attributes(tag) == dict(element.attrib)


def test_quoted_attribute_names_are_scanned_in_bounded_time(tmp_path):
    names = " ".join('w%d%s"=""' % (index, "x" * 64) for index in range(8))
    source = tmp_path / "slow.html"
    source.write_bytes(PAGE % (b'<p>Hello <span class="y" %s>there</span>.</p>' % names.encode()))
    script = textwrap.dedent(
        f"""
        import varno
        varno.parse.file({str(source)!r}).regen.html({str(source)!r}, {str(tmp_path / "out.html")!r})
        """
    )
    # A scanner that backtracks over the ways of splitting such names takes
    # hours; run apart so that it fails instead of holding the suite.
    subprocess.run([sys.executable, "-c", script], check=True, timeout=60)
    assert (tmp_path / "out.html").read_bytes() == source.read_bytes()


def regenerate(tmp_path, data: bytes, translate) -> tuple[dict, bytes]:
    source = tmp_path / "page.html"
    source.write_bytes(data)
    document = varno.parse.file(str(source))
    document.target_locale = "de"
    for unit in document.data.values():
        unit.target = translate(unit.source)
    output = tmp_path / "out.html"
    document.regen.html(str(source), str(output))
    return document.data, output.read_bytes()


TOKEN = re.compile(r"\{VARNO_P\d+\}")
SVG_PAGE = (
    b'<!DOCTYPE html>\n<html lang="de"><head><title>Page</title></head><body>\n'
    b"<div><svg><title>Logo</title><desc>The logo.</desc></svg></div>\n"
    b"<p>Plain text.</p>\n<p>Hello <b>bold</b>.</p>\n</body></html>\n"
)


def upper(text: str) -> str:
    return "".join(piece if TOKEN.fullmatch(piece) else piece.upper() for piece in re.split(r"(\{VARNO_P\d+\})", text))


SVG_TRANSLATIONS = {
    "upper-cased": (
        upper,
        [(b"Page", b"PAGE"), (b"Logo", b"LOGO"), (b"Plain text.", b"PLAIN TEXT."), (b"Hello <b>bold</b>.", b"HELLO <b>BOLD</b>.")],
    ),
    "plain": (
        lambda text: TOKEN.sub("", text).upper(),
        [(b"Page", b"PAGE"), (b"Logo", b"LOGO"), (b"Plain text.", b"PLAIN TEXT."), (b"Hello <b>bold</b>.", b"HELLO BOLD.")],
    ),
}


@pytest.mark.parametrize("case", list(SVG_TRANSLATIONS))
def test_an_svg_title_in_a_block_and_the_blocks_after_it_take_their_own_translations(tmp_path, case, caplog):
    translate, replacements = SVG_TRANSLATIONS[case]
    with caplog.at_level(logging.WARNING, logger="varno"):
        units, output = regenerate(tmp_path, SVG_PAGE, translate)
    assert sorted(unit.source for unit in units.values()) == [
        "Hello {VARNO_P1}bold{VARNO_P2}.", "Logo", "Page", "Plain text."
    ]
    assert_only_replaced(SVG_PAGE, output, replacements)
    assert "match no element" not in caplog.text


SCRIPTS = {
    "a script tag in a comment": b"<script><!-- <script src=x></script> --></script>",
    "an escape never closed": b"<script><!-- a </script>",
    "no space around the nested tags": b"<script><!--<script></script>--></script>",
    "the escaped end ends the script": b"<script><!-- <script> </script> </script> --></script>",
    "a nested start without its end": b"<script><!--<script>--></script>",
    "an escape closed at once": b"<script><!--></script>",
    "upper-case names": b"<SCRIPT><!-- <Script>x</SCRIPT> --></scripT>",
    "a name that only starts as script": b"<script><!-- <scripts> </script>",
}


@pytest.mark.parametrize("case", list(SCRIPTS))
def test_a_script_holding_markup_in_a_comment_comes_back_unchanged_and_edited(tmp_path, case):
    data = b"<html><body>" + SCRIPTS[case] + b"<p>Plain text.</p><p>Hello <b>bold</b>.</p></body></html>"
    assert unchanged(tmp_path, data) == data
    _units, output = regenerate(tmp_path, data, lambda text: text.replace("ext", "EXT").replace("ello", "ELLO"))
    assert_only_replaced(data, output, [(b"<html>", b'<html lang="de">'), (b"text", b"tEXT"), (b"ello", b"ELLO")])


@pytest.mark.parametrize("case", list(SCRIPTS))
def test_a_script_cut_anywhere_between_chunks_ends_where_the_parser_ends_it(case):
    data = b"<p>a</p>" + SCRIPTS[case] + b"<p>b</p>"
    whole = RawTags()
    whole.feed(data, final=True)
    cut = RawTags()
    for index in range(len(data)):
        cut.feed(data[index : index + 1])
    cut.feed(b"", final=True)
    assert list(cut.queue) == list(whole.queue)
    # The content is what the parser reads as the script's text.
    script_end = next(entry for entry in whole.queue if entry[0] and entry[1] == "script")
    assert script_end[3] == lxml_html.fromstring(data).find(".//script").text


NOSCRIPT_PAGE = (
    b"<html><body>\n<p>Plain text.</p>\n"
    b"<p>Hello <noscript><img src=a.png></noscript> world <b>x</b>.</p>\n"
    b'<p>See <NoScript class="n">our <a href="x.html">page</a></NoScript> too.</p>\n</body></html>\n'
)


def test_an_inline_noscript_is_written_back_as_the_source_has_it(tmp_path):
    assert unchanged(tmp_path, NOSCRIPT_PAGE) == NOSCRIPT_PAGE
    _units, output = regenerate(tmp_path, NOSCRIPT_PAGE, upper)
    assert_only_replaced(
        NOSCRIPT_PAGE,
        output,
        [
            (b"<html>", b'<html lang="de">'),
            (b"Plain text.", b"PLAIN TEXT."),
            (b"Hello", b"HELLO"),
            (b"world", b"WORLD"),
            (b"<b>x</b>", b"<b>X</b>"),
            (b"See", b"SEE"),
            (b"our", b"OUR"),
            (b"page", b"PAGE"),
            (b"too", b"TOO"),
        ],
    )


def test_a_code_without_html_that_names_no_source_tag_is_refused_naming_file_and_unit(tmp_path):
    source = tmp_path / "page.html"
    source.write_bytes(b"<html><body><p>Plain text.</p><p>Hello <noscript>x</noscript> world.</p></body></html>")
    document = varno.parse.file(str(source))
    document.target_locale = "de"
    plain, coded = document.data.values()
    plain.target = "PLAIN TEXT."
    tags = coded.tags
    # Codes renamed as if they had come from elsewhere: none is the source's.
    tags.target_parts = [CodePart(ref="k" + part.ref) if isinstance(part, CodePart) else part for part in tags.source_parts]
    tags.target_tag_map = {"k" + key: dataclasses.replace(entry, id="k" + entry.id) for key, entry in tags.source_tag_map.items()}
    coded.target = coded.source.upper()
    with pytest.raises(TagIntegrityError, match=r"HTML unit html:p:1 of .*page\.html: inline code 'kt0' \('noscript'\)"):
        document.regen.html(str(source), str(tmp_path / "out.html"))


HOLDER_PAGE = (
    b"<html><body>\n<p>Plain text.</p>\n"
    b'<div><a href="x.html"><span>Insights</span><img src="i.png" alt="Pic"> Card <b>new</b><h4>Title</h4></a></div>\n'
    b"</body></html>\n"
)


def test_an_image_in_a_link_holding_a_block_takes_its_translated_alt(tmp_path):
    _units, output = regenerate(tmp_path, HOLDER_PAGE, upper)
    assert_only_replaced(
        HOLDER_PAGE,
        output,
        [(b"<html>", b'<html lang="de">'), (b"Plain text.", b"PLAIN TEXT.")]
        + [(word, word.upper()) for word in (b"Insights", b"Pic", b"Card", b"new", b"Title")],
    )


# A quoted value runs to its own quote, across `>` and tags, and a quote
# never closed takes the rest of the page into the tag, which the parser
# then drops (as browsers do): the page still comes back as written, and
# edited where the parser's reading leaves its elements whole.
OPEN_QUOTES = {
    "a single quote never closed": (b"<p>Two <b a='x>bold</b></p><p>Three <i>it</i> here.</p>", ["Two"]),
    "a double quote never closed": (b'<p>Two <b a="x>bold</b></p><p>Three</p>', ["Two"]),
    # The parser ends `b` where the paragraph ends, and meets a stray `</i>`.
    "a quote closed in a later tag": (b"<p>Two <b a='x>bold</b></p><p>Thr'ee <i>it</i> here.</p>", None),
    "a quote in an unquoted value, then one never closed": (b'<p>Two <b a=x"y c=">bold</b></p><p>Three</p>', ["Two"]),
    "a tag never ended": (b"<p>Two <b", ["Two"]),
    "a quoted value across the first chunk": (
        b'<p>Go <a title="' + b"x" * 70000 + b'">there</a> now.</p>',
        ["Go", "there", "now."],
    ),
}


@pytest.mark.parametrize("case", list(OPEN_QUOTES))
def test_a_tag_the_parser_reads_to_a_far_quote_comes_back_as_written(tmp_path, case):
    fragment, words = OPEN_QUOTES[case]
    data = b"<html><body>\n<p>Plain text.</p>\n" + fragment + (b"" if fragment.endswith(b"<b") else b"\n</body></html>\n")
    assert unchanged(tmp_path, data) == data
    if words is None:
        return
    _units, output = regenerate(tmp_path, data, upper)
    replacements = [(b"<html>", b'<html lang="de">'), (b"Plain text.", b"PLAIN TEXT.")]
    assert_only_replaced(data, output, replacements + [(word.encode(), word.upper().encode()) for word in words])
