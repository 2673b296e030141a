"""Pages that grow past the reader's 64 KiB chunks and past 1 MiB, with the
text the parser is still growing at a seam (after a block, an inline
element, a comment, a nested block, an image), read whole, streamed and
regenerated: the units are the same on every door, whatever the seams, an
untouched regeneration is the page byte for byte, and every translation
reads back as written. The crash shapes also run in a child process under
glibc's heap checker, which aborts on the first corrupted block."""

import os
import re
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

import varno
from varno.parsers.html import HtmlExtractor

TOKEN = re.compile(r"\{VARNO_P\d+\}")

# Each page holds `{pad}` where the long text goes, and the units it reads
# as, `{pad}` standing for the text the padding reads as.
PAGES = {
    "text after a block": ("<p>A.</p>x &lt; y{pad}", ["A."]),
    "text after a division": ("<div>A.</div>x &amp; y{pad}", ["A."]),
    "inside html and body": ("<html><body><p>A.</p>x &lt; y{pad}</body></html>", ["A."]),
    "a container's text after a nested block": ("<div><p>A.</p>x &lt; y{pad}</div>", ["x < y{pad}", "A."]),
    "an inline element's tail": ("<p>One <b>two</b> &amp; three{pad}</p>", ["One {VARNO_P1}two{VARNO_P2} & three{pad}"]),
    "a nested block ending a block": (
        "<ul><li>Intro <div>Card</div>x &lt; y{pad}</li></ul><p>B.</p>",
        ["Intro x < y{pad}", "Card", "B."],
    ),
    "a link holding a block": (
        '<p>Go <a href="/x"><div>In</div> &amp; out{pad}</a> there</p>',
        ["Go {VARNO_P1} there", "& out{pad}", "In"],
    ),
    "a comment before the text": ("<p>A.</p><!-- c -->x &lt; y{pad}<p>B.</p>", ["A.", "B."]),
    "a comment in a block": ("<p>One <!-- c --> &amp; two{pad}</p>", ["One {VARNO_P1} & two{pad}"]),
    "a cdata section before the text": (
        "<div><p>A.</p><![CDATA[ c ]]>x &lt; y{pad}</div>",
        ["{VARNO_P1}x < y{pad}", "A."],
    ),
    "a script in a block": ("<p>Run <script>s()</script> &amp; go{pad}</p>", ["Run {VARNO_P1} & go{pad}"]),
    "an image ending a block": ('<p>See <img src="a.png" alt="Pic">x &lt; y{pad}</p>', ["See {VARNO_P1}x < y{pad}", "Pic"]),
}

# The padding as written and as read; entities and words fall on the seams.
PADS = {
    "spaces": (" ", ""),
    "words": (" w", " w"),
    "entities": (" &amp;", " &"),
}
SIZES = {"64 KiB": 66_000, "1 MiB": 1_050_000}


def page(case: str, pad: str, size: str) -> tuple[bytes, list[str]]:
    template, units = PAGES[case]
    written, read = PADS[pad]
    count = SIZES[size] // len(written)
    data = template.replace("{pad}", written * count).encode()
    return data, [unit.replace("{pad}", read * count).rstrip() for unit in units]


class _Whole:
    """A stream that hands over the whole page at its first read."""

    def __init__(self, data: bytes) -> None:
        self._data = data

    def read(self, size: int = -1) -> bytes:
        data, self._data = self._data, b""
        return data


class _Small:
    """A stream that hands over the page in small pieces."""

    def __init__(self, data: bytes) -> None:
        self._data = data

    def read(self, size: int = -1) -> bytes:
        data, self._data = self._data[:4093], self._data[4093:]
        return data


def sources_by_door(path: Path) -> dict[str, list[str]]:
    data = path.read_bytes()
    roads = {
        "parse": [unit.source for unit in varno.parse.file(str(path)).data.values()],
        "stream": [unit.source for _id, unit in varno.stream.html(str(path)).items],
    }
    for name, stream in (("one read", _Whole(data)), ("small reads", _Small(data))):
        extractor = HtmlExtractor(stream)
        roads[name] = [unit.source for _id, unit in extractor.extract()]
    return roads


def upper(text: str) -> str:
    return "".join(piece if TOKEN.fullmatch(piece) else piece.upper() for piece in re.split(r"(\{VARNO_P\d+\})", text))


def shorter(text: str) -> str:
    """The text with its last word left out, its codes kept."""
    pieces = re.split(r"(\{VARNO_P\d+\})", text)
    for index in range(len(pieces) - 1, -1, -1):
        if not TOKEN.fullmatch(pieces[index]) and pieces[index].strip():
            pieces[index] = pieces[index].rstrip().rpartition(" ")[0].rstrip()
            break
    return "".join(pieces)


def translations(pad_text: str):
    return {
        "upper-cased": upper,
        "plain": lambda text: TOKEN.sub("", text).upper(),
        "emptied": lambda text: "",
        "shortened": lambda text: upper(text.replace(pad_text, "") if pad_text else shorter(text)),
    }


def regenerated(tmp_path: Path, source: Path, translate) -> tuple[list[str], list[str]]:
    document = varno.parse.file(str(source))
    document.target_locale = "de"
    targets = []
    for unit in document.data.values():
        unit.target = translate(unit.source)
        targets.append(unit.target)
    output = tmp_path / "out.html"
    document.regen.html(str(source), str(output))
    return targets, [unit.source for unit in varno.parse.file(str(output)).data.values()]


CASES = [(case, pad, size) for case in PAGES for pad in PADS for size in SIZES]


@pytest.mark.parametrize(("case", "pad", "size"), CASES)
def test_a_long_page_reads_the_same_on_every_door(tmp_path, case, pad, size):
    data, expected = page(case, pad, size)
    source = tmp_path / "page.html"
    source.write_bytes(data)
    roads = sources_by_door(source)
    assert roads == dict.fromkeys(roads, expected)
    output = tmp_path / "same.html"
    varno.parse.file(str(source)).regen.html(str(source), str(output))
    assert output.read_bytes() == data


@pytest.mark.parametrize(("case", "pad"), [(case, pad) for case in PAGES for pad in PADS])
@pytest.mark.parametrize("translation", ["upper-cased", "plain", "emptied", "shortened"])
def test_a_long_page_takes_every_kind_of_translation(tmp_path, case, pad, translation):
    data, _expected = page(case, pad, "64 KiB")
    source = tmp_path / "page.html"
    source.write_bytes(data)
    written, read = PADS[pad]
    pad_text = read * (SIZES["64 KiB"] // len(written))
    targets, back = regenerated(tmp_path, source, translations(pad_text)[translation])
    if translation == "plain":
        # Codes that hold no text may come back after it; the words are the
        # translation's, none lost.
        assert [TOKEN.sub("", text).strip() for text in back] == [
            TOKEN.sub("", text).strip() for text in targets if text.strip()
        ]
    else:
        assert back == [text for text in targets if text]


CRASH_PAGES = [
    b"<p>A.</p>x &lt; y" + b" " * 66000,
    b"<div>A.</div>x &amp; y" + b" " * 70000,
    b"<p>A.</p>x &lt; y" + b" word" * 13000,
] + [page(case, "spaces", "64 KiB")[0] for case in PAGES]

CHILD = textwrap.dedent(
    """
    import sys
    from pathlib import Path
    import varno

    folder = Path(sys.argv[1])
    for source in sorted(folder.glob("page*.html")):
        document = varno.parse.file(str(source))
        list(varno.stream.html(str(source)).items)
        document.regen.html(str(source), str(folder / "same.html"))
        assert (folder / "same.html").read_bytes() == source.read_bytes(), source
        document.target_locale = "de"
        for unit in document.data.values():
            unit.target = unit.source.upper()
        document.regen.html(str(source), str(folder / "upper.html"))
        varno.parse.file(str(folder / "upper.html"))
    print("read", source.name)
    """
)

HEAP_CHECKER = "libc_malloc_debug.so.0"


def heap_checker_present() -> bool:
    return any(
        (Path(folder) / HEAP_CHECKER).exists() for folder in ("/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu", "/lib64", "/usr/lib64")
    )


@pytest.mark.skipif(not heap_checker_present(), reason="glibc's heap checker (" + HEAP_CHECKER + ") is not installed")
def test_the_crash_shapes_leave_the_heap_whole(tmp_path):
    for number, data in enumerate(CRASH_PAGES):
        (tmp_path / ("page%02d.html" % number)).write_bytes(data)
    environment = dict(os.environ, LD_PRELOAD=HEAP_CHECKER, MALLOC_CHECK_="3", MALLOC_PERTURB_="165")
    done = subprocess.run(
        [sys.executable, "-c", CHILD, str(tmp_path)], env=environment, capture_output=True, text=True, timeout=600
    )
    assert done.returncode == 0, done.stderr[-2000:]
    assert "read page" in done.stdout
