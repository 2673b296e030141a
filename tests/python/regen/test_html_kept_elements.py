"""Elements a block does not translate (svg, math, frames, scripts, a link
holding a block) keep their place among its words as one code, whatever
holds them: read, streamed, regenerated untouched and with every kind of
translation, and read back. Their translatable parts (an image's alt, an
svg's title) are units of their own, as always."""

import logging
import re

import pytest

import varno

from .byte_diff import assert_only_replaced

TOKEN = re.compile(r"\{VARNO_P\d+\}")
SVG = b'<svg width="8" height="8"><path d="M0 0"/></svg>'

# Each case: the block, the units it reads as, and the words an upper-cased
# translation changes, in order.
CASES = {
    "an svg in a button": (
        b"<p>Press <button>" + SVG + b" Copy</button> now.</p>",
        ["Press {VARNO_P1}{VARNO_P2} Copy{VARNO_P3} now."],
        [b"Press", b"Copy", b"now."],
    ),
    "an svg in a link": (
        b'<p>Open <a href="/m">' + SVG + b" menu</a> here.</p>",
        ["Open {VARNO_P1}{VARNO_P2} menu{VARNO_P3} here."],
        [b"Open", b"menu", b"here."],
    ),
    "an svg in a span": (
        b"<p>A <span>" + SVG + b"</span> icon.</p>",
        ["A {VARNO_P1}{VARNO_P2}{VARNO_P3} icon."],
        [b"A", b"icon."],
    ),
    "an svg with a title": (
        b"<p>Before <svg><title>Logo</title><path d=\"M0 0\"/></svg> after.</p>",
        ["Before {VARNO_P1} after.", "Logo"],
        [b"Before", b"Logo", b"after."],
    ),
    "math": (b"<p>Let <math><mi>x</mi></math> be.</p>", ["Let {VARNO_P1} be."], [b"Let", b"be."]),
    "an iframe": (
        b'<p>See <iframe src="a.html"></iframe> or <b>this</b>.</p>',
        ["See {VARNO_P1} or {VARNO_P2}this{VARNO_P3}."],
        [b"See", b"or", b"this", b"."],
    ),
    "a video": (
        b'<p>Watch <video src="v.mp4" controls></video> it.</p>',
        ["Watch {VARNO_P1}{VARNO_P2} it."],
        [b"Watch", b"it."],
    ),
    "a script": (b"<p>Run <script>s()</script> now.</p>", ["Run {VARNO_P1} now."], [b"Run", b"now."]),
    "a block inside a link": (
        b'<p>Go <a href="/x"><div><img alt="Arrow"></div></a> there.</p>',
        ["Go {VARNO_P1} there.", "Arrow"],
        [b"Go", b"Arrow", b"there."],
    ),
}

PAGE = b"<!DOCTYPE html>\n<html><head><title>T</title></head><body>\n<p>Plain text.</p>\n%s\n</body></html>\n"


def upper(text: str) -> str:
    return "".join(piece if TOKEN.fullmatch(piece) else piece.upper() for piece in re.split(r"(\{VARNO_P\d+\})", text))


def shorter(text: str) -> str:
    """The text with its last word left out, its codes kept."""
    pieces = re.split(r"(\{VARNO_P\d+\})", text)
    for index in range(len(pieces) - 1, -1, -1):
        if not TOKEN.fullmatch(pieces[index]) and pieces[index].strip():
            pieces[index] = pieces[index].rstrip().rpartition(" ")[0].rstrip()
            break
    return upper("".join(pieces))


TRANSLATIONS = {
    "upper-cased": upper,
    "plain": lambda text: TOKEN.sub("", text).upper(),
    "emptied": lambda text: "",
    "shortened": shorter,
}


def regenerate(tmp_path, data: bytes, translate) -> tuple[list[str], bytes, list[str]]:
    source = tmp_path / "page.html"
    source.write_bytes(data)
    document = varno.parse.file(str(source))
    document.target_locale = "de"
    targets = []
    for unit in document.data.values():
        unit.target = translate(unit.source)
        targets.append(unit.target)
    output = tmp_path / "out.html"
    document.regen.html(str(source), str(output))
    back = [unit.source for unit in varno.parse.file(str(output)).data.values()]
    return targets, output.read_bytes(), back


def kept_elements(fragment: bytes) -> list[bytes]:
    """The untranslated elements of a fragment, as written (an svg's title
    takes its own translation, so its path stands for it)."""
    found = re.findall(rb"<(?:math|iframe|video|script)\b.*?</(?:math|iframe|video|script)>|<path[^>]*>", fragment)
    return found + re.findall(rb'<a href="/x"><div><img ', fragment)


@pytest.mark.parametrize("case", list(CASES))
def test_an_untranslated_element_is_a_code_at_its_place(tmp_path, case):
    fragment, expected, words = CASES[case]
    data = PAGE % fragment
    source = tmp_path / "page.html"
    source.write_bytes(data)
    read = [unit.source for unit in varno.parse.file(str(source)).data.values()]
    streamed = [unit.source for _id, unit in varno.stream.html(str(source)).items]
    assert read == streamed == ["T", "Plain text.", *expected]
    varno.parse.file(str(source)).regen.html(str(source), str(tmp_path / "same.html"))
    assert (tmp_path / "same.html").read_bytes() == data
    _targets, output, back = regenerate(tmp_path, data, upper)
    replacements = [(b"<html>", b'<html lang="de">'), (b"T<", b"T<"), (b"Plain text.", b"PLAIN TEXT.")]
    assert_only_replaced(data, output, replacements + [(word, word.upper()) for word in words])
    assert back == [upper(text) for text in ["T", "Plain text.", *expected]]


@pytest.mark.parametrize("case", list(CASES))
@pytest.mark.parametrize("translation", ["plain", "emptied", "shortened"])
def test_an_untranslated_element_survives_every_translation(tmp_path, case, translation, caplog):
    fragment = CASES[case][0]
    data = PAGE % fragment
    with caplog.at_level(logging.WARNING, logger="varno"):
        targets, output, back = regenerate(tmp_path, data, TRANSLATIONS[translation])
    for element in kept_elements(fragment):
        assert output.count(element) == 1, element
    if translation == "plain":
        # A translation without codes keeps them after its text, and says so.
        assert [TOKEN.sub("", text).strip() for text in back] == [text for text in targets if text.strip()]
        assert "follow" in caplog.text or "are not written" in caplog.text
    else:
        # Words and codes in order; the reader trims the space at a unit's ends.
        assert [re.sub(r"\s+", "", text) for text in back] == [
            re.sub(r"\s+", "", text) for text in targets if TOKEN.sub("", text).strip()
        ]
