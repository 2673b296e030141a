import asyncio
import copy
import os
import re
import threading

import pytest
from lxml import etree

from varno.data.structure import BaseStructure, Data, StreamingStructure, TargetData
from varno.exporters import html as exporter
from varno.exporters.html import spool as html_spool
from varno.exporters.html import export_html, export_html_async
from varno.io.atomic import AsyncExportCancelled
from varno.parsers.html import HtmlExtractor

from .markup_support import document, upper_cased

RAW = {"runtime_placeholders": False, "inline_placeholders": False}

# Texts between [[ and ]] are what the reader takes as unit text; everything
# else must come out of an export byte for byte.
PAGE = """<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>[[Shop and more]]</title>
<meta name="description" content="[[A small shop]]">
<link rel="stylesheet" href="s.css">
</head>
<body>
<h1 class="top">[[Welcome]]</h1>
<p>[[Go <a href="x.html" class="k">here</a> now<br>or <em>later</em>]]</p>
<p></p>
<ul>
  <li>
    [[Item]]
    <ul>
      <li>[[Sub one]]</li>
      <li>[[Sub <b>two</b> <i>and</i> <strong>three</strong>]]</li>
    </ul>
  </li>
  <li>[[Plain]]</li>
</ul>
<img src="a.png" alt="[[Cat]]">
<table>
  <tr><th>[[Name]]</th><td>[[Value]]</td><td></td></tr>
</table>
<!-- a note -->
<script>if (a < b && c) {}</script>
<blockquote>
  <p>[[Quoted]]</p>
</blockquote>
</body>
</html>
"""

MARK = re.compile(r"\[\[(.*?)\]\]", re.S)


def source_text(template):
    return MARK.sub(lambda match: match.group(1), template)


def translated_text(template):
    return MARK.sub(lambda match: _upper_outside_tags(match.group(1)), template)


def _upper_outside_tags(markup):
    return "".join(piece if piece.startswith("<") else piece.upper() for piece in re.split(r"(<[^>]*>)", markup))


def read(path):
    return dict(HtmlExtractor(str(path)).extract(**RAW))


@pytest.fixture
def page(tmp_path):
    def write(text, name="page.html"):
        path = tmp_path / name
        path.write_text(text, encoding="utf-8")
        return path

    return write


def assert_translated_in_place(page, tmp_path, marked):
    """The page of `marked` with every unit upper-cased is `marked`'s
    translated text, reads back with the same ids, and stays strict HTML."""
    source = page(source_text(marked))
    units = upper_cased(read(source))
    output = tmp_path / "out.html"
    export_html(document(units), output, source)
    written = output.read_text(encoding="utf-8")
    assert written == translated_text(marked)
    back = read(output)
    # Every id the reader gives the source is found again by the writer.
    assert list(back) == list(units)
    assert {key: unit.source for key, unit in back.items()} == {key: unit.target for key, unit in units.items()}
    etree.fromstring(written.encode(), etree.HTMLParser(recover=False))


def test_translated_copy_reads_back_and_keeps_every_other_byte(page, tmp_path):
    assert_translated_in_place(page, tmp_path, PAGE)


def test_links_and_line_breaks_of_a_translated_paragraph_are_kept(page, tmp_path):
    source = page('<p>Go <a href="x.html">here</a><br>now</p>')
    units = read(source)
    (unit,) = units.values()
    parts = copy.deepcopy(unit.tags.source_parts)
    parts[0].value, parts[2].value, parts[5].value = "Geh ", "hier", "jetzt"
    unit.target = "Geh hierjetzt"
    unit.tags.target_parts = parts
    unit.tags.target_tag_map = dict(unit.tags.source_tag_map)
    output = tmp_path / "out.html"
    export_html(document(units), output, source)
    assert '<p>Geh <a href="x.html">hier</a><br>jetzt</p>' in output.read_text()


def test_images_inside_a_translated_paragraph_get_their_own_alt_translations(page, tmp_path):
    source = page('<p>See <img src="a.png" alt="Cat"> and <img src="b.png"> or <img src="c.png" alt="Dog"></p>')
    units = upper_cased(read(source))
    units["html:img.alt:2"].target = None
    output = tmp_path / "out.html"
    export_html(document(units), output, source)
    assert '<p>SEE <img src="a.png" alt="CAT"> AND <img src="b.png"> OR<img src="c.png" alt="Dog"></p>' in (
        output.read_text()
    )
    assert [unit.source for unit in read(output).values()] == ["SEE  AND  OR", "CAT", "Dog"]


def test_plain_translation_of_a_marked_up_paragraph_is_reported(page, tmp_path, warnings_seen):
    source = page('<p>Go <a href="x.html">here</a></p><p>Plain</p>')
    units = upper_cased(read(source), with_parts=False)
    export_html(document(units), tmp_path / "out.html", source)
    assert "<p>GO HERE</p>" in (tmp_path / "out.html").read_text()
    assert len(warnings_seen) == 1 and "html:p:0" in warnings_seen[0]


@pytest.mark.parametrize(
    ("markup", "expected"),
    [
        ("<li>Item<ul><li>Sub</li></ul>tail</li>", "<li>EINTRAG<ul><li>Sub</li></ul></li>"),
        ("<li><ul><li>Sub</li></ul>Item</li>", "<li><ul><li>Sub</li></ul>EINTRAG</li>"),
        ("<li>\n  Item\n  <ul><li>Sub</li></ul>\n</li>", "<li>\n  EINTRAG\n  <ul><li>Sub</li></ul>\n</li>"),
        ("<li>Click <b>here</b><ul><li>Sub</li></ul></li>", "<li>EINTRAG<ul><li>Sub</li></ul></li>"),
        ('<p class="a">  Hello  </p>', '<p class="a">  EINTRAG  </p>'),
    ],
)
def test_translation_stands_where_the_element_text_stood(page, tmp_path, markup, expected):
    source = page("<ul>" + markup + "</ul>" if markup.startswith("<li") else markup)
    units = read(source)
    first = next(iter(units))
    units[first].target = "EINTRAG"
    units[first].tags = None
    output = tmp_path / "out.html"
    export_html(document(units), output, source)
    assert expected in output.read_text()


def test_selected_locale_of_a_multi_target_document_is_written(page, tmp_path):
    source = page("<p>Hello</p>")
    units = read(source)
    unit = units["html:p:0"]
    unit.targets = {"de": TargetData(text="Hallo"), "fr": TargetData(text="Bonjour")}
    export_html(document(units, target_locale="fr", target_locales=("de", "fr")), tmp_path / "fr.html", source)
    text = (tmp_path / "fr.html").read_text()
    # A fragment stays one: it has no html element to say its language.
    assert text == "<p>Bonjour</p>"


def test_one_file_per_locale_names_locales_met_only_in_targets(page, tmp_path):
    source = page("<p>Hello</p>")
    units = read(source)
    units["html:p:0"].targets = {
        "de": TargetData(text="Hallo"),
        "fr": TargetData(text="Bonjour"),
        "it": TargetData(text="Ciao"),
    }
    output = tmp_path / "site" / "out"
    export_html(document(units, target_locales=("de", "fr")), output, source)
    assert sorted(os.listdir(output)) == ["index.de.html", "index.fr.html", "index.it.html"]
    assert "<p>Ciao</p>" in (output / "index.it.html").read_text()
    assert "<p>Hallo</p>" in (output / "index.de.html").read_text()


@pytest.mark.parametrize(
    ("locales", "path", "message"),
    [
        (("de", "fr"), "out.html", "HTML export needs a selected target locale for a single output path"),
        (("de-DE", "de-de"), "out", "Target locales produce colliding HTML filenames"),
        (("de/x",), "out", "Unsafe target locale for HTML filename: 'de/x'"),
        (("de",) * 257, "out", "HTML export supports at most 256 target locales"),
    ],
)
def test_refused_locale_sets_touch_nothing(tmp_path, locales, path, message):
    with pytest.raises(ValueError) as error:
        export_html(document({}, target_locales=locales), tmp_path / path)
    assert str(error.value) == message
    assert os.listdir(tmp_path) == []


def test_minimal_page(tmp_path):
    output = tmp_path / "empty.html"
    export_html(document({}, target_locale="de"), output)
    assert output.read_text() == (
        '<!DOCTYPE html>\n<html lang="de">\n<head>\n<meta charset="utf-8">\n</head>\n<body>\n</body>\n</html>'
    )
    units = {
        "html:meta.description:0": Data(source="About <us>", target='Über "uns"', extensions={"meta_name": "description"}),
        "html:img.alt:1": Data(source="Cat"),
        "html:h2:2": Data(source="Title", target=""),
        "po:meta.description:3": Data(source="not meta"),
        "menu.img.alt": Data(source="not an image"),
        "x:script>alert(1)</script": Data(source="a & b"),
    }
    export_html(document(units), output)
    text = output.read_text()
    assert '<meta name="description" content="Über &quot;uns&quot;">\n</head>' in text
    assert "Cat" not in text
    assert "<h2></h2>\n<p>not meta</p>\n<p>not an image</p>\n<p>a &amp; b</p>\n</body>" in text


def test_empty_source_gives_the_minimal_page(page, tmp_path):
    source = page("")
    export_html(document({"html:p:0": Data(source="Hi", target="Salut")}), tmp_path / "out.html", source)
    assert "<p>Salut</p>" in (tmp_path / "out.html").read_text()


def test_unknown_unit_ids_are_reported_and_change_nothing(page, tmp_path, warnings_seen):
    source = page("<p>Hello</p>")
    units = read(source)
    units["html:p:0"].target = "Hallo"
    units["html:p:7"] = Data(source="Gone", target="Weg")
    export_html(document(units), tmp_path / "out.html", source)
    assert "<p>Hallo</p>" in (tmp_path / "out.html").read_text()
    assert any("html:p:7" in message for message in warnings_seen)


def test_source_changed_during_export_keeps_the_previous_output(page, tmp_path):
    source = page("<p>Hello</p>")
    output = tmp_path / "out.html"
    output.write_text("previous")

    def items():
        yield "html:p:0", Data(source="Hello", target="Hallo")
        stat = os.stat(source)
        os.utime(source, ns=(stat.st_atime_ns, stat.st_mtime_ns + 1_000_000_000))

    streaming = StreamingStructure(source_locale="en", target_locale=None, items=items())
    with pytest.raises(RuntimeError, match="source HTML changed while it was being exported"):
        export_html(streaming, output, source)
    assert output.read_text() == "previous"


def test_cancelled_export_writes_nothing(page, tmp_path):
    source = page("<p>Hello</p>")
    event = threading.Event()
    event.set()
    with pytest.raises(AsyncExportCancelled):
        exporter._export_html(
            document(read(source)), tmp_path / "out.html", source, resolve_placeholders=True, cancellation=event
        )
    assert os.listdir(tmp_path) == ["page.html"]


def test_async_export(page, tmp_path):
    source = page("<p>Hello</p>")
    units = upper_cased(read(source))
    asyncio.run(export_html_async(document(units), tmp_path / "out.html", source))
    assert "<p>HELLO</p>" in (tmp_path / "out.html").read_text()
    with pytest.raises(TypeError, match="bool object expected; got int"):
        export_html_async(document(units), tmp_path / "x.html", resolve_placeholders=1)


def test_serializer_rewrites_declarations_comments_and_instructions(page, tmp_path):
    source = page(
        '<html lang="en" dir="ltr"><head><meta http-equiv="Content-Type" content="text/html; charset=windows-1252">'
        "</head><body><!--a--b--><p>x</p></body></html>"
    )
    units = read(source)
    export_html(document(units, target_locale="fr"), tmp_path / "out.html", source)
    # The page is written in the encoding it declares, its declaration as it
    # stands; no doctype is added to a page without one, and a comment
    # stays as written.
    text = (tmp_path / "out.html").read_text(encoding="cp1252")
    assert text.startswith('<html lang="fr" dir="ltr"><head><meta http-equiv="Content-Type" content="text/html; charset=windows-1252">')
    assert "<!--a--b-->" in text


def test_cancellation_aware_reader_reads_at_most_one_chunk(tmp_path):
    path = tmp_path / "big.bin"
    path.write_bytes(b"x" * (3 * 1048576))
    with open(path, "rb") as stream:
        reader = html_spool._CancellationAwareReader(stream, None)
        assert [len(reader.read()) for _ in range(4)] == [1048576, 1048576, 1048576, 0]
    event = threading.Event()
    event.set()
    with open(path, "rb") as stream:
        with pytest.raises(AsyncExportCancelled):
            html_spool._CancellationAwareReader(stream, event).read(10)
        assert stream.tell() == 0


OTHER_ELEMENTS = """<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
</head>
<body>
<p>[[Run <tt>make install</tt> now, press <button type="submit">ok</button> or <font color="red">stop</font><input type="checkbox"> at <time datetime="2020-01-01">noon</time>]]</p>
<p>[[Keep <del>old</del><ins>new</ins> <bdi>name</bdi> and <my-widget data-k="1">custom</my-widget>]]<script>var s = "<b>x</b>";</script></p>
<ul><li>[[Item]] <div>[[detail <b>bold</b>]]</div></li></ul>
<div>[[Direct <b>text</b>]]<p>[[para]]</p></div>
<center>[[Centered]]</center>
</body>
</html>
"""


def test_other_inline_elements_and_container_text_are_translated_in_place(page, tmp_path):
    assert_translated_in_place(page, tmp_path, OTHER_ELEMENTS)


@pytest.mark.parametrize(
    "markup",
    [
        '<div>Intro <a href="x"><p>Card title</p></a> end</div>',
        "<ul><li>Intro <a>more <div>Card</div> after</a> end</li></ul>",
        "<p>x <b>y <span><label>L</label></span></b> z</p>",
        '<ul><li><a href="x"><div>only</div></a></li></ul>',
    ],
)
def test_a_block_nested_in_an_inline_element_keeps_its_translation(page, tmp_path, markup):
    source = page("<html><body>" + markup + "</body></html>")
    units = upper_cased(read(source))
    output = tmp_path / "out.html"
    export_html(document(units), output, source)
    back = read(output)
    assert list(back) == list(units)
    assert {key: unit.source for key, unit in back.items()} == {key: unit.target for key, unit in units.items()}


def test_a_paragraph_over_ten_megabytes_is_written_whole(page, tmp_path):
    text = "word " * 2_100_000 + "end"
    source = page(f"<html><body><p>{text}</p><p>after</p></body></html>")
    units = upper_cased(read(source))
    output = tmp_path / "out.html"
    export_html(document(units), output, source)
    assert {key: unit.source for key, unit in read(output).items()} == {"html:p:0": text.upper(), "html:p:1": "AFTER"}


@pytest.mark.parametrize("with_source", [True, False], ids=["into-source", "minimal"])
def test_nul_in_a_translation_is_refused_with_the_unit_named(page, tmp_path, with_source):
    # An HTML parser turns NUL into U+FFFD: the translation would not read back.
    source = page(source_text(PAGE))
    units = upper_cased(read(source))
    unit_id = next(iter(units))
    units[unit_id].target = "a\x00b"
    output = tmp_path / "out.html"
    with pytest.raises(ValueError, match=f"^HTML text of unit {re.escape(repr(unit_id))} contains U\\+0000"):
        export_html(document(units), output, source if with_source else None)
    assert not output.exists()


@pytest.fixture
def full_disk(tmp_path):
    """A directory on a 64 KiB tmpfs: writes beyond that fail with ENOSPC."""
    import shutil
    import subprocess

    mount_point = tmp_path / "full"
    mount_point.mkdir()
    if os.geteuid() != 0 or shutil.which("mount") is None:
        pytest.skip("mounting a small tmpfs needs root and mount(8)")
    done = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", str(mount_point)], capture_output=True)
    if done.returncode != 0:
        pytest.skip("cannot mount a tmpfs here: " + done.stderr.decode(errors="replace").strip())
    try:
        yield mount_point
    finally:
        subprocess.run(["umount", str(mount_point)], check=False)


@pytest.mark.parametrize("road", ["export", "regen"])
def test_a_full_disk_reports_the_os_error(page, full_disk, road):
    source = page("<html><body>" + "".join(f"<p>Paragraph {i} of the page</p>" for i in range(4000)) + "</body></html>")
    units = upper_cased(read(source))
    output = full_disk / "out.html"
    with pytest.raises(OSError) as caught:
        if road == "export":
            export_html(document(units), output, source)
        else:
            document(units).regen.html(str(source), str(output))
    assert caught.value.errno == 28
    assert not output.exists()


def test_units_of_other_formats_become_paragraphs(tmp_path):
    import varno

    ids = ["docx:body:p/0", "docx:body:tbl/0/tr/0/tc/0/p/0", "idml:Story_u1:0", "pptx:slide1:sp2:0", "p0"]
    document = BaseStructure("en", "de", {unit_id: Data(source="s" + str(n), target="t" + str(n))
                                          for n, unit_id in enumerate(ids)}, ("de",))
    document.export.html(str(tmp_path / "page.html"))
    back = varno.parse.file(str(tmp_path / "page.html"))
    # Every unit comes back, as a paragraph of its translation.
    assert [(unit_id, unit.source) for unit_id, unit in back.data.items()] == [
        ("html:p:" + str(n), "t" + str(n)) for n in range(len(ids))
    ]
