"""HTML pages in UTF-16 and UTF-32 read and regenerate in their encoding
whether or not they open with a byte-order mark: a page without one is
known by the NUL bytes beside its ASCII markup and by its declaration, and
one whose NUL bytes its declaration does not confirm is refused on every
door, never read as another encoding (each NUL a replacement character)."""

import pytest

import varno
from varno.facade import Varno
from varno.parsers.html import HtmlExtractor

BODY = (
    "<body><p>Un <b>bon</b> caf\xe9<br>cr\xe8me <i>tr\xe8s <b>fort</b></i> \U0001f600</p>"
    "<p>Plain text</p></body></html>\n"
)
SOURCES = ["Un {VARNO_P1}bon{VARNO_P2} caf\xe9{VARNO_P3}cr\xe8me {VARNO_P4}tr\xe8s {VARNO_P5}fort{VARNO_P6}{VARNO_P7} \U0001f600",
           "Plain text"]  # fmt: skip


def page_text(declaration: str) -> str:
    head = {
        "meta": '<!DOCTYPE html>\n<html lang="fr"><head><meta charset="{}"><title>Titre</title></head>',
        "xml": '<?xml version="1.0" encoding="{}"?>\n<html xmlns="http://www.w3.org/1999/xhtml"><head><title>Titre</title></head>',
        "none": '<!DOCTYPE html>\n<html lang="fr"><head><title>Titre</title></head>',
    }[declaration]
    return head + BODY


def family(codec: str) -> str:
    return codec[:6]


CODECS = ["utf-16-le", "utf-16-be", "utf-32-le", "utf-32-be"]
READABLE = [
    (codec, bom, declaration)
    for codec in CODECS
    for bom in (True, False)
    for declaration in ("meta", "xml", "none")
    if bom or declaration != "none"
]


def encoded(codec: str, bom: bool, text: str) -> bytes:
    return ("\ufeff" if bom else "").encode(codec) + text.encode(codec)


def read_all_doors(source) -> list[list[str]]:
    """The units' sources as each reading door gives them."""
    whole = [unit.source for unit in varno.parse.html(str(source)).data.values()]
    streamed = [unit.source for _id, unit in varno.stream.html(str(source)).items]
    with open(source, "rb") as stream:
        from_stream = [unit.source for unit in dict(HtmlExtractor(stream).extract()).values()]
    one_way = [unit.source for unit in dict(HtmlExtractor(_OneWay(source.read_bytes())).extract()).values()]
    from_bytes = [unit.source for unit in Varno.parse_bytes(source.read_bytes()).document.data.values()]
    return [whole, streamed, from_stream, one_way, from_bytes]


class _OneWay:
    """A stream that can only be read on, in small chunks."""

    def __init__(self, data: bytes) -> None:
        self._data = data

    def read(self, size: int = -1) -> bytes:
        size = 4096 if size < 0 else min(size, 4096)
        chunk, self._data = self._data[:size], self._data[size:]
        return chunk


@pytest.mark.parametrize(("codec", "bom", "declaration"), READABLE)
def test_a_wide_page_reads_and_regenerates_in_its_encoding(tmp_path, codec, bom, declaration):
    text = page_text(declaration).format(family(codec))
    page = encoded(codec, bom, text)
    source = tmp_path / "page.html"
    source.write_bytes(page)
    assert read_all_doors(source) == [["Titre", *SOURCES]] * 5
    document = varno.parse.html(str(source))
    document.regen.html(str(source), str(tmp_path / "unedited.html"))
    assert (tmp_path / "unedited.html").read_bytes() == page
    for unit in document.data.values():
        unit.target = unit.source.upper()
    document.regen.html(str(source), str(tmp_path / "upper.html"))
    upper = (
        text.replace("Titre", "TITRE")
        .replace("Un <b>bon</b> caf\xe9<br>cr\xe8me <i>tr\xe8s <b>fort</b></i>", "UN <b>BON</b> CAF\xc9<br>CR\xc8ME <i>TR\xc8S <b>FORT</b></i>")
        .replace("Plain text", "PLAIN TEXT")
    )
    written = (tmp_path / "upper.html").read_bytes()
    assert b"\xef\xbf\xbd" not in written and "\ufffd".encode(codec) not in written
    assert read_all_doors(tmp_path / "upper.html")[0] == [source.upper() for source in ["Titre", *SOURCES]]
    assert written == encoded(codec, bom, upper)


UNMARKED = "HTML page has no byte-order mark and its first bytes are "


def unmarked(codec: str, declared: str | None) -> bytes:
    return encoded(codec, False, page_text("none" if declared is None else "meta").format(declared))


@pytest.mark.parametrize(
    ("page", "refusal"),
    [
        (unmarked("utf-16-le", None),
         UNMARKED + r"UTF-16LE .*, but it declares no encoding: give it a byte-order mark or declare UTF-16"),
        (unmarked("utf-16-be", None), UNMARKED + r"UTF-16BE .*, but it declares no encoding"),
        (unmarked("utf-32-le", None), UNMARKED + r"UTF-32LE .*, but it declares no encoding"),
        (unmarked("utf-32-be", "utf-16"),
         UNMARKED + r"UTF-32BE .*, but it declares utf-16: give it a byte-order mark or declare UTF-32"),
        (unmarked("utf-16-le", "utf-16be"), UNMARKED + r"UTF-16LE .*, but it declares utf-16be"),
        (unmarked("utf-16-le", "windows-1252"), UNMARKED + r"UTF-16LE .*, but it declares windows-1252"),
        # No ASCII markup first: the NUL bytes that follow still tell.
        (("\u4e2d" + page_text("meta").format("utf-16")).encode("utf-16-le"),
         r"HTML source byte 00 at offset 3 \(line 1\) is no text of a page: a page in UTF-16 or UTF-32 needs"),
        (b"<html><body>\n<p>stray \x00 NUL</p></body></html>", r"HTML source byte 00 at offset 22 \(line 2\)"),
    ],
    ids=["16le-undeclared", "16be-undeclared", "32le-undeclared", "32be-declared-16", "16le-declared-be",
         "16le-declared-ascii", "16le-non-ascii-first", "stray-nul"],
)
def test_a_page_whose_nul_bytes_its_declaration_does_not_explain_is_refused_on_every_door(tmp_path, page, refusal):
    source = tmp_path / "page.html"
    source.write_bytes(page)
    with pytest.raises(ValueError, match=refusal):
        varno.parse.html(str(source))
    with pytest.raises(ValueError, match=refusal):
        list(varno.stream.html(str(source)).items)
    with open(source, "rb") as stream, pytest.raises(ValueError, match=refusal):
        dict(HtmlExtractor(stream).extract())
    document = varno.parse.html(str(_ascii_page(tmp_path)))
    with pytest.raises(ValueError, match=refusal):
        document.regen.html(str(source), str(tmp_path / "out.html"))
    assert not (tmp_path / "out.html").exists()


def test_a_wide_unmarked_page_with_bytes_not_of_its_encoding_is_refused_naming_them(tmp_path):
    source = tmp_path / "page.html"
    good = '<html><head><meta charset="utf-16"></head><body><p>ok</p>'.encode("utf-16-le")
    source.write_bytes(good + b"\x00\xdc" + "<p>x</p></body></html>".encode("utf-16-le"))
    refusal = (
        r"page\.html:1: HTML input is not valid UTF-16LE: byte 0x00 at offset " + str(len(good))
        + r" does not decode \(the encoding its first bytes are in and it declares\)"
    )
    with pytest.raises(ValueError, match=refusal):
        varno.parse.html(str(source))
    document = varno.parse.html(str(_ascii_page(tmp_path)))
    with pytest.raises(ValueError, match=refusal):
        document.regen.html(str(source), str(tmp_path / "out.html"))
    assert not (tmp_path / "out.html").exists()


def _ascii_page(tmp_path):
    """A page of the same units that any door reads, to regenerate the refused one from."""
    path = tmp_path / "plain.html"
    path.write_bytes(b"<html><body><p>ok</p></body></html>")
    return path
