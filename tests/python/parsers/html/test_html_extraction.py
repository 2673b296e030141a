import asyncio
import gc
import glob
import io
import os
import pickle
import sqlite3
import tempfile

import pytest

import varno.parsers
import varno.parsers.html
from varno.data.structure import CodePart, Data, TextPart, TranslationStatus
from varno.data.tag_types import TieType
from varno.parsers.html import HtmlExtractor
from varno.parsers.html import extraction as html
from varno.types.content import TagSyntax, UnsupportedTagPolicy

RAW = {"runtime_placeholders": False, "inline_placeholders": False}


def units(source, **options):
    extractor = source if isinstance(source, HtmlExtractor) else HtmlExtractor(io.BytesIO(source.encode("utf-8")))
    return list(extractor.extract(**RAW, **options))


def ids(source):
    return [unit_id for unit_id, _ in units(source)]


def sources(source):
    return {unit_id: data.source for unit_id, data in units(source)}


def parts_of(data):
    return [part.value if isinstance(part, TextPart) else part.ref for part in data.tags.source_parts]


@pytest.fixture(autouse=True)
def private_temporary_root(monkeypatch, tmp_path):
    """Spools made in a root of this test's own: other processes' spools come
    and go in the shared one, which would make the counts below flaky."""
    monkeypatch.setattr(tempfile, "tempdir", str(tmp_path))


def spool_dirs():
    return set(glob.glob(os.path.join(tempfile.gettempdir(), "varno-html-import-*")))


WORKED = (
    "<html><head><title>Title</title><meta name='description' content='About'></head><body>"
    "<p>Text <img alt='Picture'> more</p>"
    "<ul><li>Item<p>Nested</p></li></ul>"
    "<img alt='Loose'>"
    "<blockquote><p>Quoted</p></blockquote>"
    "</body></html>"
)


# ---------------------------------------------------------------------------
# Package, registry and tables


def test_the_package_and_the_registry_offer_the_class():
    assert varno.parsers.html.__all__ == ["HtmlExtractor"]
    assert varno.parsers.HtmlExtractor is HtmlExtractor


def test_element_tables_hold_together():
    assert len(html._BLOCK_TAGS) == 18 and len(html._INLINE_TAGS) == 23
    assert html._STANDALONE_TAGS == {"br", "img", "wbr"} <= html._INLINE_TAGS
    assert not html._BLOCK_TAGS & html._INLINE_TAGS
    assert set(html._TAG_TYPE_MAP) == html._INLINE_TAGS
    for name, (first, second) in html._TAG_TYPE_MAP.items():
        if name in html._STANDALONE_TAGS:
            assert second is None and first.value == name + ".standalone"
        else:
            assert (first.value, second.value) == (name + ".open", name + ".close")
    for name in ("div", "section", "table", "ul", "body", "head", "bdi", "bdo", "ruby", "time", "Span", "P"):
        assert name not in html._BLOCK_TAGS | html._INLINE_TAGS
    assert {"title", "option", "label"} <= html._BLOCK_TAGS
    assert (html._BODY_ITEM, html._HEAD_METADATA, html._HEAD_ITEM) == (0, 1, 2)
    assert html._MAX_SPOOL_BYTES == 2**32


def test_stripping_removes_exactly_the_whitespace_of_str_strip():
    stripped = {chr(c) for c in range(0x110000) if not chr(c).strip(html._WHITESPACE)}
    assert stripped == {chr(c) for c in range(0x110000) if chr(c).isspace()}


# ---------------------------------------------------------------------------
# Construction, options and languages


def test_construction_records_the_source_and_reads_nothing(tmp_path):
    extractor = HtmlExtractor("pages/index.html")
    assert extractor.extensions == {
        "input_format": "html", "source_file": "pages/index.html", "source_html": "pages/index.html",
    }
    assert (extractor.source_locale, extractor.target_locale) == ("", None)
    assert (extractor.source_language, extractor.target_language) == (None, None)
    assert (extractor.export_origin, extractor.export_timestamp) == ("", "")
    for source in (io.BytesIO(b""), tmp_path / "x.html"):
        assert HtmlExtractor(source).extensions["source_file"] == "<stream>"
        assert HtmlExtractor(source).extensions["source_html"] == "<stream>"
    with pytest.raises(TypeError):
        HtmlExtractor("x.html", 1)
    with pytest.raises(TypeError):
        HtmlExtractor("x.html", "en", 2)


def test_a_path_object_is_handed_to_the_parser(tmp_path):
    path = tmp_path / "page.html"
    path.write_text("<p>From a path</p>", encoding="utf-8")
    assert units(HtmlExtractor(path))[0][1].source == "From a path"
    assert units(HtmlExtractor(str(path)))[0][1].source == "From a path"


@pytest.mark.parametrize(
    "options",
    [{"include_tags": 1}, {"tag_syntax": "html"}, {"unsupported_tags": "error"},
     {"runtime_placeholders": None}, {"inline_placeholders": "yes"}],
)
def test_wrongly_typed_options_are_refused(options):
    extractor = HtmlExtractor(io.BytesIO(b"<p>x</p>"))
    with pytest.raises(TypeError):
        extractor.extract(**options)
    with pytest.raises(TypeError):
        extractor.extract_async(**options)


def test_options_are_keyword_only():
    with pytest.raises(TypeError):
        HtmlExtractor(io.BytesIO(b"<p>x</p>")).extract(True)


@pytest.mark.compiled_only
def test_fields_are_typed_and_cannot_be_deleted():
    extractor = HtmlExtractor("a.html")
    for field, value in (("source_locale", None), ("target_locale", 3), ("source_language", 1),
                         ("export_origin", None), ("extensions", [])):
        with pytest.raises(TypeError):
            setattr(extractor, field, value)
    extractor.filepath = 42
    with pytest.raises(AttributeError):
        del extractor.source_locale


@pytest.mark.parametrize(
    "lang, source_locale, target_locale, expected",
    [
        ("pt_BR", "", None, ("pt_BR", "pt", None)),
        ("pt_BR", "de-DE", None, ("de-DE", "de", None)),
        (None, "", None, ("", None, None)),
        ("", "", None, ("", None, None)),
        (None, "EN-us", "fr_CA", ("EN-us", "en", "fr")),
        ("-x", "", None, ("-x", "", None)),
    ],
)
def test_language_rules(lang, source_locale, target_locale, expected):
    attribute = "" if lang is None else f' lang="{lang}"'
    extractor = HtmlExtractor(io.BytesIO(f"<html{attribute}><body><p>x</p></body></html>".encode()),
                              source_locale, target_locale)
    assert extractor.target_language is None
    iterator = extractor.extract(**RAW)
    next(iterator)
    assert (extractor.source_locale, extractor.source_language, extractor.target_language) == expected
    assert extractor.target_locale == target_locale


def test_languages_are_set_when_no_unit_comes_and_a_set_language_stays():
    extractor = HtmlExtractor(io.BytesIO(b"<html lang='it'><body><div></div></body></html>"), target_locale="fr")
    extractor.target_language = "keep"
    assert units(extractor) == []
    assert (extractor.source_locale, extractor.source_language, extractor.target_language) == ("it", "it", "keep")
    assert (extractor.export_origin, extractor.export_timestamp) == ("", "")


# ---------------------------------------------------------------------------
# Order and ids


def test_worked_example_order_and_ids():
    assert sources(WORKED) == {
        "html:meta.description:0": "About",
        "html:title:1": "Title",
        "html:p:2": "Text  more",
        "html:img.alt:3": "Picture",
        "html:li:4": "Item",
        "html:p:5": "Nested",
        "html:img.alt:6": "Loose",
        "html:p:7": "Quoted",
    }
    assert list(sources(WORKED)) == ids(WORKED)


@pytest.mark.parametrize(
    "document, expected",
    [
        ("<body><p>Only body</p></body>", ["html:p:0"]),
        ("<html><head><title>Alone</title></head></html>", ["html:title:0"]),
        # A head without a body is released at the end of the input.
        ("<head><title>T</title><meta name=keywords content=k></head>", ["html:meta.keywords:0", "html:title:1"]),
        # Head images come after the meta data; a body meta takes no part.
        ("<head><title>T</title><meta name=description content=D></head>"
         "<body><meta name=description content=no><p>B</p></body>",
         ["html:meta.description:0", "html:title:1", "html:p:2"]),
        # Images outside blocks come at their own end, between blocks.
        ("<body><p>A</p><img alt=I><p>B</p></body>", ["html:p:0", "html:img.alt:1", "html:p:2"]),
        # An enclosing block comes before the blocks and images inside it.
        ("<body><li>Outer <p>Inner <img alt=Pic></p> after</li></body>",
         ["html:li:0", "html:p:1", "html:img.alt:2"]),
    ],
)
def test_unit_order(document, expected):
    assert ids(document) == expected


def test_meta_without_a_unit_takes_an_ordinal_but_no_number():
    document = ("<head><meta name=author content=me><meta name=description content=' '>"
                "<meta name='Description' content='Real'></head><body><p>P</p></body>")
    result = units(document)
    assert [unit_id for unit_id, _ in result] == ["html:meta.description:0", "html:p:1"]
    assert result[0][1].extensions == {"meta_name": "description"}


def test_reading_twice_gives_the_same_ids(tmp_path):
    path = tmp_path / "page.html"
    path.write_text(WORKED, encoding="utf-8")
    extractor = HtmlExtractor(str(path))
    assert units(extractor) == units(extractor)


def test_many_top_level_blocks_stream_through_the_parser_buffer():
    # Far more than one read of the parser, so chunk boundaries fall inside texts.
    body = "".join(f"<p>Paragraph {n} <b>bold {n}</b> tail {n}</p><div>x {n}</div>" for n in range(3000))
    result = units(f"<html><body>{body}</body></html>")
    assert len(result) == 6000
    assert (result[5998][0], result[5999][0]) == ("html:p:5998", "html:div:5999")
    assert all(data.source == f"Paragraph {n} bold {n} tail {n}" for n, (_, data) in enumerate(result[::2]))
    assert all(data.source == f"x {n}" for n, (_, data) in enumerate(result[1::2]))


# ---------------------------------------------------------------------------
# Block and inline content


def test_inline_example_parts_and_tag_map():
    (unit_id, data), = units('<p>Click <a href="/x" class="k">here <b>now</b></a><br> please.</p>')
    assert unit_id == "html:p:0"
    assert data.source == "Click here now please."
    assert data.status is TranslationStatus.UNKNOWN and data.target is None and data.extensions == {}
    assert parts_of(data) == ["Click ", "t0", "here ", "t1", "now", "t2", "t3", "t4", " please."]
    tag_map = data.tags.source_tag_map
    assert list(tag_map) == ["t0", "t1", "t2", "t3", "t4"]
    rows = [(t.id, t.type, list(t.attributes.items()), t.position, t.order, t.pair_id, t.original_name,
             t.attribute_data, t.original_text) for t in tag_map.values()]
    assert rows == [
        ("t0", TieType.A_OPEN, [("href", "/x"), ("class", "k")], 0, 0, "pair0", "a", "", None),
        ("t1", TieType.B_OPEN, [], 1, 1, "pair1", "b", "", None),
        ("t2", TieType.B_CLOSE, [], 2, 2, "pair1", "b", "", None),
        ("t3", TieType.A_CLOSE, [], 3, 3, "pair0", "a", "", None),
        ("t4", TieType.BR, [], 4, 4, None, "br", "", None),
    ]
    assert data.tags.target_tag_map == {} and data.tags.target_parts == []


def test_numbering_starts_again_in_every_block():
    result = units("<p><a>one</a> <a>two</a></p><p><em>three</em></p>")
    first, second = (data.tags.source_tag_map for _, data in result)
    assert [(t.id, t.pair_id) for t in first.values()] == [
        ("t0", "pair0"), ("t1", "pair0"), ("t2", "pair1"), ("t3", "pair1")]
    assert [(t.id, t.pair_id) for t in second.values()] == [("t0", "pair0"), ("t1", "pair0")]


@pytest.mark.parametrize(
    "block, expected_source, expected_parts",
    [
        ("<p>Hello <b>   </b></p>", "Hello ", ["Hello ", "t0", "t1"]),
        ("<p>  <span> lead</span> x</p>", " lead x", ["t0", " lead", "t1", " x"]),
        ("<p>a\n  b&#160;c <i>d</i>&#160;</p>", "a\n  b\u00a0c d", ["a\n  b\u00a0c ", "t0", "d", "t1"]),
        # A comment is a code of its own, so that it keeps its place.
        ("<p>a <!-- note --> b <b>x</b></p>", "a  b x", ["a ", "t0", " b ", "t1", "x", "t2"]),
        ("<p>a <!-- note --> b</p>", "a  b", ["a ", "t0", " b"]),
        # An opaque element is one code at its place, its content not read.
        ("<p>before <script>gone()</script> after <b>x</b></p>", "before  after x", ["before ", "t0", " after ", "t1", "x", "t2"]),
        ("<p><b>x<svg><text>gone</text></svg>y</b></p>", "xy", ["t0", "x", "t1", "y", "t2"]),
        # Any other element inside a block is inline text under its own name.
        ("<p>Run <tt>make install</tt> now.</p>", "Run make install now.", ["Run ", "t0", "make install", "t1", " now."]),
        ("<p><b>x<font>kept</font>y</b></p>", "xkepty", ["t0", "x", "t1", "kept", "t2", "y", "t3"]),
        ("<p>a<input type=checkbox>b</p>", "ab", ["a", "t0", "b"]),
        ("<p>Line<br>next<wbr>word</p>", "Linenextword", ["Line", "t0", "next", "t1", "word"]),
        # The parser nests what follows a `wbr` inside it; it stays in the block.
        ("<p>a<wbr>b <b>c</b> d</p>", "ab c d", ["a", "t0", "b ", "t1", "c", "t2", " d"]),
    ],
)
def test_inline_units(block, expected_source, expected_parts):
    (_, data), = units(block)
    assert data.source == expected_source
    assert parts_of(data) == expected_parts


@pytest.mark.parametrize(
    "block",
    ["<p>   \n </p>", "<p><img src=x></p>", "<p><span></span></p>", "<p> <b> </b> </p>", "<p><script>x</script></p>",
     "<div> <p></p> </div>"],
)
def test_blocks_without_text_give_no_unit(block):
    assert units("<body>" + block + "</body>") == []


def test_direct_text_units():
    result = units("<p>  Plain  text  </p><li>x<div>in div</div>y</li>")
    assert [(u, d.source, d.tags) for u, d in result] == [
        ("html:p:0", "Plain  text", None), ("html:li:1", "xy", None), ("html:div:2", "in div", None)]


@pytest.mark.parametrize(
    "markup, expected",
    [
        ("<p>Run <tt>make install</tt> now.</p>", [("html:p:0", "Run make install now.")]),
        ("<p>Press <button>OK</button> at <time datetime='2020'>noon</time>.</p>", [("html:p:0", "Press OK at noon.")]),
        ("<p><font color=red>Red</font> <bdi>x</bdi> <del>old</del><ins>new</ins></p>", [("html:p:0", "Red x oldnew")]),
        ("<p>A <my-widget>custom</my-widget> element</p>", [("html:p:0", "A custom element")]),
        ("<table><tr><td><div>In a cell</div></td></tr></table>", [("html:div:0", "In a cell")]),
        ("<ul><li>Item <div>detail</div> end</li></ul>", [("html:li:0", "Item  end"), ("html:div:1", "detail")]),
        ("<div>Direct <b>text</b><p>para</p> tail</div>", [("html:div:0", "Direct text tail"), ("html:p:1", "para")]),
        ("<center>Centered</center><section>In a <span>section</span></section>",
         [("html:center:0", "Centered"), ("html:section:1", "In a section")]),
        # An inline element holding a nested block is a unit of its own.
        ("<ul><li>Intro <a>more <div>Card</div> after</a> end</li></ul>",
         [("html:li:0", "Intro  end"), ("html:a:1", "more  after"), ("html:div:2", "Card")]),
        ("<p>x <b>y <span><label>L</label></span></b> z</p>",
         [("html:p:0", "x  z"), ("html:b:1", "y"), ("html:label:2", "L")]),
    ],
)
def test_text_inside_other_elements_is_kept(markup, expected):
    assert [(unit_id, data.source) for unit_id, data in units("<body>" + markup + "</body>")] == expected


def test_other_inline_elements_keep_their_names_and_attributes():
    (_, data), = units("<p>Run <tt>make</tt> <font color='red'>now</font><input type=checkbox></p>")
    rows = [(t.type, t.original_name, t.attributes) for t in data.tags.source_tag_map.values()]
    assert rows == [
        (TieType.CUSTOM_OPEN, "tt", {}), (TieType.CUSTOM_CLOSE, "tt", {}),
        (TieType.CUSTOM_OPEN, "font", {"color": "red"}), (TieType.CUSTOM_CLOSE, "font", {}),
        (TieType.CUSTOM_STANDALONE, "input", {"type": "checkbox"}),
    ]
    (_, shown), = units("<p>Run <tt>make</tt> <font color='red'>now</font></p>", include_tags=True,
                        tag_syntax=TagSyntax.HTML)
    assert shown.source == 'Run <tt>make</tt> <font color="red">now</font>'


def test_element_rule():
    for name in ("tt", "font", "button", "time", "bdi", "del", "ins", "my-widget", "b", "span"):
        assert html._is_inline_tag(name) and not html._is_block_tag(name)
    for name in ("div", "section", "center", "ul", "table", "tr", "p", "td"):
        assert html._is_block_tag(name) and not html._is_inline_tag(name)
    for name in ("script", "style", "svg", "template", "body", "html"):
        assert not html._is_block_tag(name) and not html._is_inline_tag(name)
    assert html._is_standalone_tag("input") and html._is_standalone_tag("br") and not html._is_standalone_tag("tt")


def test_a_nested_block_is_its_own_unit_and_not_part_of_the_outer_one():
    result = units("<blockquote>Before <p>Inner <b>bold</b></p> after</blockquote>")
    assert [(u, d.source) for u, d in result] == [("html:blockquote:0", "Before  after"),
                                                    ("html:p:1", "Inner bold")]


def test_images_inside_blocks_are_codes_and_units():
    (p_id, p), (img_id, img) = units('<p>See <img src="a.png" alt="  A cat "> here</p>')
    assert (p_id, img_id) == ("html:p:0", "html:img.alt:1")
    assert p.tags.source_tag_map["t0"].type is TieType.IMG
    assert p.tags.source_tag_map["t0"].attributes == {"src": "a.png", "alt": "  A cat "}
    assert img.source == "A cat" and img.tags is None


@pytest.mark.parametrize(
    "meta, expected",
    [
        ("<meta name='Description' content=' About us '>", ("html:meta.description", "About us")),
        ("<meta name='KEYWORDS' content='a, b'>", ("html:meta.keywords", "a, b")),
        ("<meta name=' description' content='x'>", None),
        ("<meta name='author' content='x'>", None),
        ("<meta name='description' content='  '>", None),
        ("<meta name='description'>", None),
        ("<meta content='x'>", None),
    ],
)
def test_meta_elements(meta, expected):
    extractor = HtmlExtractor("unused.html")
    element = html._etree.fromstring("<html><head>" + meta + "</head></html>", html._etree.HTMLParser())
    item = extractor._extract_meta_element(element.find(".//meta"))
    if expected is None:
        assert item is None
    else:
        assert (item[0], item[1].source, item[1].extensions) == (*expected, {"meta_name": expected[0][10:]})


@pytest.mark.parametrize("alt, expected", [(None, None), ("", None), ("  ", None), (" x y ", "x y")])
def test_image_units(alt, expected):
    attribute = "" if alt is None else f' alt="{alt}"'
    result = units(f"<body><img src=a{attribute}></body>")
    assert [d.source for _, d in result] == ([] if expected is None else [expected])


def test_include_tags_renders_html():
    (_, data), = units('<p>Go <a href="/x">there</a></p>', include_tags=True, tag_syntax=TagSyntax.HTML)
    assert data.source == 'Go <a href="/x">there</a>'


def test_release_outside_blocks_keeps_the_tail_and_drops_earlier_siblings():
    root = html._etree.fromstring("<div><span>a</span><em>b</em>tail<i>c</i></div>")
    em = root[1]
    HtmlExtractor("x")._release_element(em, "em", None)
    assert [child.tag for child in root] == ["em", "i"]
    assert em.tail == "tail" and em.text is None and len(em) == 0


def test_release_inside_a_block_moves_the_tail():
    root = html._etree.fromstring("<p>x<b>y</b><font>z</font><script>z</script>after<span>s</span></p>")
    extractor = HtmlExtractor("x")
    extractor._release_element(root[0], "b", root)
    extractor._release_element(root[1], "font", root)
    assert [child.tag for child in root] == ["b", "font", "script", "span"]
    # An opaque element stays in its place as one code, emptied, its tail kept.
    extractor._release_element(root[2], "script", root)
    assert [child.tag for child in root] == ["b", "font", "script", "span"]
    assert root[2].text is None and root[2].tail == "after"
    # The last child may still be the parser's: it goes once its block ends,
    # and the block's text is the same before and after.
    root = html._etree.fromstring("<li>x<div>z</div>after</li>")
    extractor._release_element(root[0], "div", root)
    assert len(root) == 1 and extractor._extract_block(root)[1].source == "xafter"
    extractor._release_element(root, "li", None)
    assert root.text is None and len(root) == 0


def test_trim_parts_edits_only_the_outer_text_parts():
    parts = [CodePart("t0"), TextPart("  "), TextPart(" a "), CodePart("t1"), TextPart(" b "), TextPart(" \n")]
    HtmlExtractor("x")._trim_parts(parts)
    assert [getattr(p, "value", None) or p.ref for p in parts] == ["t0", " a ", "t1", " b "]


# ---------------------------------------------------------------------------
# Errors, lifecycle and asynchronous reading


def test_a_missing_file_fails_at_the_first_request_and_leaves_no_spool(tmp_path):
    before = spool_dirs()
    iterator = HtmlExtractor(str(tmp_path / "missing.html")).extract(**RAW)
    with pytest.raises(OSError):
        next(iterator)
    assert spool_dirs() == before


def test_closing_after_the_first_unit_removes_the_spool():
    before = spool_dirs()
    iterator = HtmlExtractor(io.BytesIO(WORKED.encode())).extract(**RAW)
    assert next(iterator)[0] == "html:meta.description:0"
    # The spool is open, in a database without a name.
    assert spool_dirs() == before
    iterator.close()
    assert spool_dirs() == before
    assert next(iterator, None) is None


def test_a_stream_error_removes_the_spool():
    before = spool_dirs()
    stream = io.BytesIO(b"<p>one</p><p>two</p>")

    class Failing(io.RawIOBase):
        def readinto(self, buffer):
            data = stream.read(len(buffer))
            if not data:
                raise OSError("stream broke")
            buffer[: len(data)] = data
            return len(data)

    with pytest.raises(OSError, match="stream broke"):
        units(HtmlExtractor(Failing()))
    assert spool_dirs() == before


def test_the_caller_stream_is_not_closed():
    stream = io.BytesIO(b"<p>x</p>")
    units(HtmlExtractor(stream))
    assert not stream.closed


def test_extract_async_gives_the_same_units():
    extractor = HtmlExtractor(io.BytesIO(WORKED.encode()))
    bridge = extractor.extract_async(**RAW)

    async def collect():
        return [item async for item in bridge]

    assert [unit_id for unit_id, _ in asyncio.run(collect())] == ids(WORKED)


# ---------------------------------------------------------------------------
# Pending spool


def item(name):
    return (name, Data(source=name))


def test_spool_orders_ranges_and_categories():
    with html._HtmlPendingSpool() as spool:
        for ordinal in (9, 4, 6, 7):
            spool.add(ordinal, html._BODY_ITEM, item(f"b{ordinal}"))
        spool.add(5, html._HEAD_ITEM, item("h5"))
        spool.add(8, html._HEAD_METADATA, item("m8"))
        spool.add(2, html._HEAD_ITEM, item("h2"))
        spool.add(3, 7, item("other"))
        assert list(spool.pop_body(5, 5)) == [] and list(spool.pop_body(7, 3)) == []
        assert [name for name, _ in spool.pop_body(4, 7)] == ["b4", "b6"]
        assert [name for name, _ in spool.pop_body(0, 10)] == ["b7", "b9"]
        assert [name for name, _ in spool.pop_head()] == ["m8", "h2", "h5"]
        assert list(spool.pop_head()) == [] and list(spool.pop_body(0, 100)) == []
        with pytest.raises(sqlite3.IntegrityError):
            spool.add(3, html._BODY_ITEM, item("again"))
        spool.add(11, html._BODY_ITEM, item("still usable"))


def test_a_pop_deletes_its_whole_selection_when_closed_early_and_nothing_when_never_pulled():
    with html._HtmlPendingSpool() as spool:
        for ordinal in range(3):
            spool.add(ordinal, html._BODY_ITEM, item(str(ordinal)))
        untouched = spool.pop_body(0, 3)
        del untouched
        gc.collect()
        popped = spool.pop_body(0, 3)
        assert next(popped)[0] == "0"
        popped.close()
        assert list(spool.pop_body(0, 3)) == []


def test_a_data_unit_survives_the_spool_unchanged():
    (_, data), = units('<p>Click <a href="/x">here</a></p>')
    with html._HtmlPendingSpool() as spool:
        spool.add(0, html._BODY_ITEM, ("html:p", data))
        (name, back), = spool.pop_body(0, 1)
    assert name == "html:p" and type(back) is Data and back == data


@pytest.mark.parametrize(
    "payload, message",
    [
        ("text", "invalid payload"),
        (pickle.dumps(("a",), protocol=5), "invalid item"),
        (pickle.dumps((1, Data(source="x")), protocol=5), "invalid item"),
        (pickle.dumps(("a", "not data"), protocol=5), "invalid item"),
    ],
)
def test_spool_refuses_bad_payloads_and_still_deletes(payload, message):
    with html._HtmlPendingSpool() as spool:
        spool._connection.execute("INSERT INTO items VALUES (0, 0, ?)", (payload,))
        spool.add(1, html._BODY_ITEM, item("after"))
        with pytest.raises(RuntimeError, match="HTML pending spool returned an " + message):
            list(spool.pop_body(0, 2))
        assert list(spool.pop_body(0, 2)) == []
    assert html._HtmlPendingSpool._deserialize(memoryview(pickle.dumps(item("m"))))[0] == "m"


def test_spool_settings_and_cleanup():
    before = spool_dirs()
    spool = html._HtmlPendingSpool()
    # Open, in a database without a name.
    assert spool_dirs() == before
    page_size = spool._connection.execute("PRAGMA page_size").fetchone()[0]
    assert spool._connection.execute("PRAGMA max_page_count").fetchone()[0] == 2**32 // page_size
    assert spool._connection.execute("PRAGMA journal_mode").fetchone()[0] == "off"
    with pytest.raises(ValueError, match="boom"):
        with spool:
            raise ValueError("boom")
    assert spool_dirs() == before
    # A pop that ends after the spool was closed does not fail.
    spool = html._HtmlPendingSpool()
    spool.add(0, html._BODY_ITEM, item("x"))
    popped = spool.pop_body(0, 1)
    next(popped)
    spool.__exit__(None, None, None)
    popped.close()
    with pytest.raises(sqlite3.ProgrammingError):
        spool.add(1, html._BODY_ITEM, item("y"))


def test_a_failed_construction_leaves_no_directory(monkeypatch):
    real_connect = sqlite3.connect
    closed = []

    class NoPageSize:
        def __init__(self, *args, **kwargs):
            self.connection = real_connect(*args, **kwargs)

        def execute(self, statement, *args):
            if statement == "PRAGMA page_size":
                return self.connection.execute("SELECT 1 WHERE 0")
            return self.connection.execute(statement, *args)

        def close(self):
            closed.append(True)
            self.connection.close()

    monkeypatch.setattr(sqlite3, "connect", NoPageSize)
    before = spool_dirs()
    with pytest.raises(RuntimeError, match="^could not determine SQLite page size$"):
        html._HtmlPendingSpool()
    assert closed == [True]
    assert spool_dirs() == before


@pytest.mark.compiled_only
def test_element_operations_check_their_arguments():
    extractor = HtmlExtractor("x")
    element = html._etree.fromstring("<p>x<b>y</b></p>")
    for arguments in ((element, (), {}, 0, 0), (element, [], [], 0, 0), (element, [], {}, "0", 0)):
        with pytest.raises(TypeError):
            extractor._build_parts(*arguments)
    with pytest.raises(TypeError):
        extractor._trim_parts(())
    with pytest.raises(TypeError):
        extractor._extract_with_tags(element, None)
    with pytest.raises(TypeError):
        extractor._release_element(element, 1, None)
    assert extractor._build_parts(element, [], {}, 0, 0) == (2, 1)


# ---------------------------------------------------------------------------
# Documents past libxml2's default limits


def test_a_paragraph_over_ten_megabytes_is_read_whole():
    text = "word " * 2_100_000 + "end"
    result = units(f"<body><p>{text}</p><p>after</p></body>")
    assert [(unit_id, len(data.source)) for unit_id, data in result] == [("html:p:0", len(text)), ("html:p:1", 5)]


def test_deep_nesting_is_read_to_the_end_or_refused():
    deep = "<body>" + "<span>" * 300 + "x" + "</span>" * 300 + "<p>after</p></body>"
    assert sources(deep) == {"html:p:0": "after"}
    too_deep = "<body>" + "<span>" * 2100 + "x" + "</span>" * 2100 + "<p>after</p></body>"
    with pytest.raises(ValueError, match="nesting exceeds the parser's limit of 2048 levels"):
        units(too_deep)


def test_a_unit_past_the_placeholder_limit_keeps_them_as_text_and_the_rest_reads(caplog):
    crowded = " ".join("{x%d}" % n for n in range(5000))
    extractor = HtmlExtractor(io.BytesIO(f"<body><p>{crowded}</p><p>Hi {{name}}</p></body>".encode()))
    with caplog.at_level("WARNING", logger="varno"):
        (first_id, first), (second_id, second) = extractor.extract()
    assert (first_id, first.source) == ("html:p:0", crowded)
    assert second_id == "html:p:1" and second.source != "Hi {name}"
    assert any("html:p:0" in record.getMessage() and "occurrence limit" in record.getMessage()
               for record in caplog.records)
