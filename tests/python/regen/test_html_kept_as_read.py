"""HTML pages regenerate from what they hold as read: a page is read in the
encoding its XML declaration names, bytes that are not of that encoding are
refused, an untouched unit (and everything around the translated ones)
keeps its source bytes, a block past the code limit takes its translation,
and a doctype's entities that point outside the page are not handed on.
Every page the HTML tests use comes back byte for byte from an unedited
regeneration."""

import ast
import glob
import logging
import re
from pathlib import Path

import pytest
from lxml import html as lxml_html

from varno.data.structure import BaseStructure
from varno.exporters.html import export_html
from varno.parsers.html import HtmlExtractor

from .byte_diff import assert_only_replaced

TOKEN = re.compile(r"\{VARNO_P\d+\}")


def read(path) -> dict:
    return dict(HtmlExtractor(str(path)).extract())


def regenerate(source: Path, translate, name="out.html", locale="de") -> tuple[dict, bytes]:
    """The page's units, and the page regenerated with each target set to
    `translate(source)` (None leaves a unit untouched)."""
    units = read(source)
    for unit in units.values():
        unit.target = translate(unit.source)
    output = source.parent / name
    export_html(BaseStructure(data=units, source_locale="en", target_locale=locale), output, source)
    return units, output.read_bytes()


def untouched(_text):
    return None


def upper(text):
    return text.upper()


def judged(output: bytes, units: dict, translate, tmp_path) -> None:
    """The output as HTML tools read it: lxml parses it, and read again it
    gives the units translated."""
    assert lxml_html.fromstring(output) is not None
    again = tmp_path / "again.html"
    again.write_bytes(output)
    expected = [translate(unit.source) or unit.source for unit in units.values()]
    assert [unit.source for unit in read(again).values()] == expected


LATIN1_PAGE = (
    b'<?xml version="1.0" encoding="ISO-8859-1"?>\n'
    b'<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.0 Strict//EN" "http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd">\n'
    b'<html xmlns="http://www.w3.org/1999/xhtml"><head><title>Caf\xe9</title></head>\n'
    b"<body><p>Caf\xe9 <b>cr\xe8me</b> &amp; m\xf6re.</p>\n<p>D\xe9j\xe0 vu</p></body></html>\n"
)

REFERENCES_PAGE = (
    b'<!DOCTYPE html>\n<html><head><meta charset="utf-8"><title>Next &#187; Home</title></head>\n<body>\n'
    b"<p>Caf&eacute; &#39;quoted&#39; and &quot;double&quot; &nbsp;<a href='a.html?x=1&amp;y=2'>&#x3C;link&#x3E;</a></p>\n"
    b"<!-- a comment -- with dashes -->\n"
    b"<div><p>Inner &amp; more</p></p>Tail &copy; 2024</div>\n"
    b"<p>Edit <b>me</b> &amp; you &rarr; now</p>\n"
    b"<pre>keep\n  &lt;spacing&gt;</pre>\n</body></html>\n"
)

SUBSET_PAGE = (
    b'<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.0 Strict//EN" "http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd" [\n'
    b'<!ENTITY e SYSTEM "file:///etc/passwd">\n<!ENTITY kept "fine">\n'
    b'<!ENTITY % p SYSTEM "http://example.com/p.dtd"> %p; ]>\n'
    b"<html><body><p>Hello <b>bold</b> world</p>\n<p>Plain</p></body></html>\n"
)
SUBSET_CONFINED = (
    b'<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.0 Strict//EN" "http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd" [\n'
    b'\n<!ENTITY kept "fine">\n'
    b"  ]>\n"
)

LINES = b"<br>".join(b"line %d" % number for number in range(4200))
OVER_LIMIT_PAGE = b"<html><body><p>" + LINES + b"<img src=x.png></p><p>Short <i>one</i></p></body></html>"


def utf16(text: str) -> bytes:
    return text.encode("utf-16-le")


UTF16_PAGE = b"\xff\xfe" + utf16(
    '<!DOCTYPE html>\n<html lang="fr" dir="ltr"><head><meta charset="utf-16"><title>Titre</title></head>'
    '<body class="doc" onload="init()"><p>Caf\xe9</p><p>Un <b>bon</b> caf\xe9 \U0001f600</p></body></html>\n'
)
# Nothing declared, and the first 64 KiB are ASCII: the rest settles it.
LATE_UTF8_PAGE = (
    b"<html><body><!--" + b" ascii" * 12000 + b" -->\n"
    + "<p>Caf\xe9 cr\xe8me \u2013 na\xefve \u20ac</p><p>Un <b>bon</b> \u20ac</p></body></html>\n".encode()
)

# Each case: the page, its units as read, a translation (None leaves a unit
# untouched) and the bytes that change.
CASES = {
    # The XML declaration names the encoding; the meta-less XHTML page is
    # read, and written back, in ISO-8859-1.
    "xml-declared-encoding": (
        LATIN1_PAGE,
        ["Caf\xe9", "Caf\xe9 {VARNO_P1}cr\xe8me{VARNO_P2} & m\xf6re.", "D\xe9j\xe0 vu"],
        upper,
        [(b'<html xmlns="http://www.w3.org/1999/xhtml">', b'<html xmlns="http://www.w3.org/1999/xhtml" lang="de">'),
         (b"Caf\xe9</title>", b"CAF\xc9</title>"),
         (b"Caf\xe9 <b>cr\xe8me</b> &amp; m\xf6re.", b"CAF\xc9 <b>CR\xc8ME</b> &amp; M\xd6RE."),
         (b"D\xe9j\xe0 vu", b"D\xc9J\xc0 VU")],
    ),
    # Untouched units keep their references, comments and stray end tags;
    # only the translated paragraph is written anew.
    "untouched-as-read": (
        REFERENCES_PAGE,
        ["Next \xbb Home", "Caf\xe9 'quoted' and \"double\" \xa0{VARNO_P1}<link>{VARNO_P2}", "Tail \xa9 2024",
         "Inner & more", "Edit {VARNO_P1}me{VARNO_P2} & you \u2192 now"],
        lambda text: text.upper() if text.startswith("Edit") else None,
        [(b"<html>", b'<html lang="de">'),
         (b"Edit <b>me</b> &amp; you &rarr; now", b"EDIT <b>ME</b> &amp; YOU \xe2\x86\x92 NOW")],
    ),
    # A doctype keeps its identifier and internal entities; an external or
    # parameter entity goes, and no part of it becomes text of the page.
    "doctype-subset": (
        SUBSET_PAGE,
        ["Hello {VARNO_P1}bold{VARNO_P2} world", "Plain"],
        lambda text: None if text == "Plain" else text.upper(),
        [(SUBSET_PAGE[: SUBSET_PAGE.index(b"<html>")], SUBSET_CONFINED),
         (b"<html>", b'<html lang="de">'), (b"Hello <b>bold</b> world", b"HELLO <b>BOLD</b> WORLD")],
    ),
    # A block with more inline tags than placeholders can stand for reads
    # as text, a line per line break; its translation's lines are laid
    # between its breaks, and its image stays on its line. Another plain
    # translation loses its formatting, and says so.
    "over-code-limit": (
        OVER_LIMIT_PAGE,
        [LINES.replace(b"<br>", b"\n").decode(), "Short {VARNO_P1}one{VARNO_P2}"],
        lambda text: TOKEN.sub("", text).upper(),
        [(b"<html>", b'<html lang="de">'), (LINES, LINES.replace(b"line", b"LINE")),
         (b"Short <i>one</i>", b"SHORT ONE")],
    ),
    # A UTF-16 page is written back in UTF-16, its doctype, attributes and
    # declarations as written.
    "utf-16": (
        UTF16_PAGE,
        ["Titre", "Caf\xe9", "Un {VARNO_P1}bon{VARNO_P2} caf\xe9 \U0001f600"],
        upper,
        [(utf16('lang="fr"'), utf16('lang="de"')), (utf16("Titre"), utf16("TITRE")),
         (utf16("Caf\xe9</p>"), utf16("CAF\xc9</p>")),
         (utf16("Un <b>bon</b> caf\xe9"), utf16("UN <b>BON</b> CAF\xc9"))],
    ),
    "late-utf-8": (
        LATE_UTF8_PAGE,
        ["Caf\xe9 cr\xe8me \u2013 na\xefve \u20ac", "Un {VARNO_P1}bon{VARNO_P2} \u20ac"],
        upper,
        [(b"<html>", b'<html lang="de">'),
         ("Caf\xe9 cr\xe8me \u2013 na\xefve".encode(), "CAF\xc9 CR\xc8ME \u2013 NA\xcfVE".encode()),
         (b"Un <b>bon</b>", b"UN <b>BON</b>")],
    ),
}  # fmt: skip


@pytest.mark.parametrize("case", list(CASES))
def test_pages_regenerate_from_what_they_hold_as_read(tmp_path, case, caplog):
    page, sources, translate, replacements = CASES[case]
    source = tmp_path / "page.html"
    source.write_bytes(page)
    units, unedited = regenerate(source, untouched, "unedited.html", locale=None)
    assert [unit.source for unit in units.values()] == sources
    with open(source, "rb") as stream:
        assert [unit.source for unit in dict(HtmlExtractor(stream).extract()).values()] == sources
    with caplog.at_level(logging.WARNING, logger="varno"):
        units, output = regenerate(source, translate)
    assert_only_replaced(page, output, replacements)
    judged(output, units, translate, tmp_path)
    confined = [(old, new) for old, new in replacements if old.startswith(b"<!DOCTYPE")]
    assert_only_replaced(page, unedited, confined)
    plain = [message for message in caplog.messages if "has no inline tags" in message]
    assert bool(plain) == (case == "over-code-limit")
    # The block past the limit has its breaks and image back without a word.
    assert all(list(units)[-1] in message for message in plain)


def test_a_block_past_the_code_limit_given_back_as_read_keeps_its_markup(tmp_path):
    source = tmp_path / "page.html"
    source.write_bytes(OVER_LIMIT_PAGE)
    _units, output = regenerate(source, lambda text: text)
    assert LINES in output


@pytest.mark.parametrize(
    ("page", "refusal"),
    [
        (b'<?xml version="1.0" encoding="UTF-8"?>\n<html><body><p>ok <b>x</b></p>\n<p>Caf\xe9</p></body></html>',
         r"page\.html:3: HTML input is not valid UTF-8: byte 0xE9 at offset 76 does not decode \(the encoding the page declares\)"),
        (b'<html><head><meta charset="utf-8"></head><body><p>Caf\xe9</p></body></html>',
         r"page\.html:1: HTML input is not valid UTF-8: byte 0xE9 at offset 53 does not decode \(the encoding the page declares\)"),
        # A page that declares nothing and starts in UTF-8 is read in it.
        (b"<p>Caf\xc3\xa9</p>\n" + b"<p>x</p>\n" * 8000 + b"<p>Caf\xe9</p>",
         r"page\.html:8002: HTML input is not valid UTF-8: byte 0xE9 at offset 72019 does not decode \(the encoding its first bytes are in"),
    ],
    ids=["xml-declaration", "meta-charset", "undeclared-utf-8"],
)
def test_bytes_not_of_the_page_s_encoding_are_refused_naming_their_place(tmp_path, page, refusal):
    source = tmp_path / "page.html"
    source.write_bytes(page)
    with pytest.raises(ValueError, match=refusal):
        read(source)
    with pytest.raises(ValueError, match=refusal):
        export_html(BaseStructure(data={}, source_locale="en", target_locale="de"), tmp_path / "out.html", source)
    assert not (tmp_path / "out.html").exists()


def test_an_undeclared_utf8_page_reads_as_utf8_and_keeps_its_bytes(tmp_path):
    page = "<p>Caf\u00e9 <i>cr\u00e8me</i></p>\n<p>Plain</p>\n".encode()
    source = tmp_path / "page.html"
    source.write_bytes(page)
    units, output = regenerate(source, lambda text: text.upper() if text == "Plain" else None)
    assert [unit.source for unit in units.values()] == ["Caf\u00e9 {VARNO_P1}cr\u00e8me{VARNO_P2}", "Plain"]
    assert output == page.replace(b"Plain", b"PLAIN")


# The test modules whose pages every unedited regeneration must give back.
_HTML_TEST_MODULES = (
    "regen/test_html_kept_as_read.py",
    "regen/test_html_as_written.py",
    "regen/test_html_regen.py",
    "exporters/test_html_export.py",
    "parsers/html/test_html_extraction.py",
)
_PAGE_MARK = re.compile(r"<(?:p|html|body|div|li|h1|table|img|ul)\b[^<>]*>", re.IGNORECASE)


def _suite_pages() -> list[tuple[str, bytes]]:
    """Every string literal of the HTML tests that is a page (or part of one)."""
    root = Path(__file__).resolve().parent.parent
    pages: dict[bytes, str] = {}
    for name in _HTML_TEST_MODULES:
        tree = ast.parse((root / name).read_text(encoding="utf-8"))
        for node in ast.walk(tree):
            if isinstance(node, ast.Constant) and isinstance(node.value, (str, bytes)):
                data = node.value if isinstance(node.value, bytes) else node.value.encode("utf-8")
                if _PAGE_MARK.search(data.decode("latin-1")):
                    pages.setdefault(data, name + ":" + str(node.lineno))
    return [(where, data) for data, where in pages.items()]


def _unedited(tmp_path: Path, data: bytes, name: str) -> tuple[bytes, bytes] | None:
    source = tmp_path / (name + ".html")
    source.write_bytes(data)
    try:
        units = read(source)
    except ValueError:
        return None  # a page the reader refuses (bytes not of its encoding, nesting too deep)
    output = tmp_path / (name + ".out.html")
    export_html(BaseStructure(data=units, source_locale="en", target_locale=None), output, source)
    return source.read_bytes(), output.read_bytes()


def test_every_page_of_the_html_tests_comes_back_from_an_unedited_regeneration(tmp_path):
    differ = []
    pages = _suite_pages()
    assert len(pages) > 50
    for number, (where, data) in enumerate(pages):
        result = _unedited(tmp_path, data, "p" + str(number))
        if result is None:
            continue
        original, output = result
        if b"<!DOCTYPE" in original and b"<!ENTITY" in original:
            continue  # the doctype drops what points outside the page (above)
        if output != original:
            differ.append(where)
    assert not differ


def _debian_pages() -> list[str]:
    found = glob.glob("/usr/share/doc/libxslt1-dev/html/*.html") + glob.glob("/usr/share/doc/nodejs/api/[a-c]*.html")
    found += glob.glob("/usr/share/doc/libffi8/html/*.html") + glob.glob("/usr/share/doc/*/NEWS.html")
    found += glob.glob("/usr/share/doc/shared-mime-info/*/*.html") + glob.glob("/usr/share/doc/python3/*.html")
    # Every third page, of the smaller ones: a few seconds each at most.
    return [page for page in sorted(found)[::3] if Path(page).stat().st_size < 300000][:40]


@pytest.mark.skipif(not _debian_pages(), reason="no HTML pages of Debian -doc packages on this machine")
def test_real_pages_come_back_byte_for_byte(tmp_path):
    differ = []
    for number, page in enumerate(_debian_pages()):
        result = _unedited(tmp_path, open(page, "rb").read(), "real" + str(number))
        assert result is not None, page
        original, output = result
        if output != original:
            differ.append(page)
    assert not differ


# An unclosed comment longer than the scanner follows: the copy of the
# source text cannot be checked, and the page is written from the parser.
_UNFOLLOWED = "<!--" + "x" * (1 << 22)


@pytest.mark.parametrize("case", list(CASES))
def test_a_page_written_from_the_parser_reads_as_the_copied_one(tmp_path, case):
    page, _sources, translate, _replacements = CASES[case]
    copied_source = tmp_path / "copied.html"
    copied_source.write_bytes(page)
    units, copied = regenerate(copied_source, translate, "copied.out.html")
    parsed_source = tmp_path / "parsed.html"
    unfollowed, opening = (utf16, utf16) if page is UTF16_PAGE else (str.encode, str.encode)
    parsed_source.write_bytes(page + unfollowed(_UNFOLLOWED))
    _units, parsed = regenerate(parsed_source, translate, "parsed.out.html")
    parsed = parsed[: parsed.index(opening("<!--xxxx"))]
    if case == "untouched-as-read":
        assert b"&eacute;" in copied and b"&eacute;" not in parsed
    # Both read as the same page and give the same units back.
    assert _tree(parsed) == _tree(copied)
    judged(parsed, units, translate, tmp_path)
    assert b"%p;" not in parsed and b"passwd" not in parsed


def _tree(data: bytes) -> list[tuple]:
    """The page's elements with their attributes and texts (white space
    runs as one blank), as lxml reads them."""
    root = lxml_html.document_fromstring(data)
    return [(element.tag, dict(element.attrib), _spaced(element.text), _spaced(element.tail))
            for element in root.iter(tag=lxml_html.etree.Element)]  # fmt: skip


def _spaced(text: str | None) -> str:
    return " ".join((text or "").split())


# Each case: a page, the plain translation of its one unit, the block as
# written and whether a warning says the elements follow the text.
PLAIN_CASES = {
    "lines-between-breaks": (b"<p>one<br>two<br/>three</p>", "EINS\nZWEI\nDREI", b"<p>EINS<br>ZWEI<br/>DREI</p>", False),
    "image-keeps-its-line": (b"<p>one<br><img src=a.png> two <img src=b.png><br>three</p>", "EINS\nZWEI\nDREI",
                             b"<p>EINS<br><img src=a.png>ZWEI<img src=b.png><br>DREI</p>", False),
    "text-line-feed-stays": (b"<p>one\ntwo<br>three</p>", "EINS\nZWEI\nDREI", b"<p>EINS\nZWEI<br>DREI</p>", False),
    "lines-do-not-match": (b"<p>one<br>two <img src=a.png></p>", "EINS ZWEI", b"<p>EINS ZWEI<br><img src=a.png></p>", True),
    "formatting-goes": (b"<p>one <b>two</b><br>three</p>", "EINS ZWEI\nDREI", b"<p>EINS ZWEI<br>DREI</p>", False),
    "coded-translation": (b"<p>one <b>two</b><br>three</p>", "EINS {VARNO_P1}ZWEI{VARNO_P2}{VARNO_P3}DREI",
                          b"<p>EINS <b>ZWEI</b><br>DREI</p>", False),
}  # fmt: skip


@pytest.mark.parametrize("case", list(PLAIN_CASES))
def test_a_plain_translation_keeps_the_breaks_and_images_of_its_source(tmp_path, case, caplog):
    block, translation, written, follows = PLAIN_CASES[case]
    source = tmp_path / "page.html"
    source.write_bytes(b"<html><body>" + block + b"<p>Plain</p></body></html>")
    with caplog.at_level(logging.WARNING, logger="varno"):
        units, output = regenerate(source, lambda text: translation if text != "Plain" else "PLAIN", locale=None)
    assert_only_replaced(source.read_bytes(), output, [(block, written), (b"Plain", b"PLAIN")])
    moved = [message for message in caplog.messages if "follow its text" in message]
    assert bool(moved) == follows and all(list(units)[0] in message for message in moved)
    assert lxml_html.fromstring(output) is not None
    again = tmp_path / "again.html"
    again.write_bytes(output)
    codes = [TOKEN.findall(unit.source) for unit in read(again).values()]
    assert len(codes[0]) == written.count(b"<") - 2 and codes[1] == []


class _OneWay:
    """A stream that cannot be read ahead."""

    def __init__(self, data: bytes):
        self._data = data

    def read(self, size: int = -1) -> bytes:
        size = len(self._data) if size < 0 else size
        chunk, self._data = self._data[:size], self._data[size:]
        return chunk


def test_a_stream_that_cannot_be_read_ahead_is_refused_where_utf8_shows_late():
    with pytest.raises(ValueError, match=r"bytes C3 A9 at offset 72027 \(line 2\) read as UTF-8, but the page declares no"):
        dict(HtmlExtractor(_OneWay(LATE_UTF8_PAGE)).extract())
    latin1 = LATE_UTF8_PAGE.replace("\xe9".encode(), b"\xe9")
    assert list(dict(HtmlExtractor(_OneWay(latin1)).extract()).values())[0].source.startswith("Caf\xe9 cr\xc3")


@pytest.mark.parametrize("codec", ["utf-16-be", "utf-32-le", "utf-32-be"])
def test_a_page_in_utf16_or_utf32_comes_back_in_its_encoding(tmp_path, codec):
    text = '<!DOCTYPE html>\n<html lang="fr"><head><meta charset="utf-16"></head><body><p>Caf\xe9 <b>cr\xe8me</b></p><p>Plain</p></body></html>\n'
    page = "\ufeff".encode(codec) + text.encode(codec)
    source = tmp_path / "page.html"
    source.write_bytes(page)
    units, unedited = regenerate(source, untouched, "unedited.html", locale=None)
    assert unedited == page
    assert [unit.source for unit in units.values()] == ["Caf\xe9 {VARNO_P1}cr\xe8me{VARNO_P2}", "Plain"]
    _units, output = regenerate(source, upper)
    assert output == "\ufeff".encode(codec) + text.replace('"fr"', '"de"').replace("Caf\xe9 <b>cr\xe8me</b>", "CAF\xc9 <b>CR\xc8ME</b>").replace("Plain<", "PLAIN<").encode(codec)


def test_a_wide_page_with_bytes_not_of_its_encoding_is_refused_naming_them(tmp_path):
    source = tmp_path / "page.html"
    source.write_bytes(b"\xff\xfe" + "<p>ok</p>".encode("utf-16-le") + b"\x00\xdc" + "<p>x</p>".encode("utf-16-le"))
    refusal = r"page\.html:1: HTML input is not valid UTF-16LE: byte 0x00 at offset 20 does not decode \(the encoding its byte-order mark names\)"
    with pytest.raises(ValueError, match=refusal):
        read(source)
    with pytest.raises(ValueError, match=refusal):
        export_html(BaseStructure(data={}, source_locale="en", target_locale="de"), tmp_path / "out.html", source)
    assert not (tmp_path / "out.html").exists()
