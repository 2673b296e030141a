"""Text between the elements of an XML part that grows past the parser's
chunks while the rewriter frees what it has written: written whole, and the
heap left whole (run in a child process under glibc's heap checker where it
is installed)."""

import io
import os
import subprocess
import sys
import textwrap

import pytest

from .test_html_long_pages import HEAP_CHECKER, heap_checker_present

NS = "http://ns.adobe.com/AdobeInDesign/idml/1.0/packaging"
STORY = b"<Story><ParagraphStyleRange><CharacterStyleRange><Content>A.</Content></CharacterStyleRange></ParagraphStyleRange></Story>"


def story(between: bytes) -> bytes:
    return (
        b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<idPkg:Story xmlns:idPkg="' + NS.encode()
        + b'" DOMVersion="8.0">' + STORY + between + b"<!-- c -->" + between + STORY + b"\n</idPkg:Story>"
    )  # fmt: skip


BETWEEN = {
    "entities": b"x &lt; y" + b" w &amp;" * 40000,
    "spaces": b"\n" + b" " * 300000,
}

REWRITE = textwrap.dedent(
    """
    import io, sys
    from varno.exporters.idml.story import _stream_rewrite_story
    from varno.exporters.idml.spool import _PlanCursor
    from varno.exporters.idml.streams import _BoundedReader, _BoundedWriter

    data = sys.stdin.buffer.read()
    output = io.BytesIO()
    reader = _BoundedReader(io.BytesIO(data), len(data), "Stories/Story_u1.xml", None)
    writer = _BoundedWriter(output, 10 * len(data), "Stories/Story_u1.xml", None)
    _stream_rewrite_story(reader, writer, _PlanCursor(iter([])), None)
    sys.stdout.buffer.write(output.getvalue())
    """
)


@pytest.mark.skipif(not heap_checker_present(), reason="glibc's heap checker (" + HEAP_CHECKER + ") is not installed")
@pytest.mark.parametrize("case", list(BETWEEN))
def test_a_story_rewritten_through_the_serializer_keeps_the_text_between_its_elements(case):
    data = story(BETWEEN[case])
    environment = dict(os.environ, LD_PRELOAD=HEAP_CHECKER, MALLOC_CHECK_="3", MALLOC_PERTURB_="165")
    done = subprocess.run([sys.executable, "-c", REWRITE], input=data, env=environment, capture_output=True, timeout=300)
    assert done.returncode == 0, done.stderr[-2000:]
    # This road writes each story element with its namespaces declared.
    written = done.stdout.replace(b'<Story xmlns:idPkg="' + NS.encode() + b'">', b"<Story>")
    assert written.endswith(data[data.index(b"<Story>") :])
