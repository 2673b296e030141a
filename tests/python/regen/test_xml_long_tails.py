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


RECORDS = textwrap.dedent(
    """
    import io, sys
    from varno.exporters.regen.xml_rewrite import _stream_xml_rewrite_stream

    output = io.BytesIO()
    _stream_xml_rewrite_stream(
        io.BytesIO(sys.stdin.buffer.read()), output, record_name="u", rewrite_record=lambda node: None, cancellation=None
    )
    sys.stdout.buffer.write(output.getvalue())
    """
)


def records(between: bytes) -> bytes:
    return (
        b'<?xml version="1.0" encoding="UTF-8"?>\n<r><g><u>A.</u>' + between + b"<u>B.</u>" + between + b"<!-- c -->"
        + between + b"</g>" + between + b"<k>z</k>" + between + b"</r>"
    )  # fmt: skip


def run_checked(script: str, data: bytes) -> bytes:
    environment = dict(os.environ, LD_PRELOAD=HEAP_CHECKER, MALLOC_CHECK_="3", MALLOC_PERTURB_="165")
    done = subprocess.run([sys.executable, "-c", script], input=data, env=environment, capture_output=True, timeout=300)
    assert done.returncode == 0, done.stderr[-2000:]
    return done.stdout


@pytest.mark.skipif(not heap_checker_present(), reason="glibc's heap checker (" + HEAP_CHECKER + ") is not installed")
@pytest.mark.parametrize("case", list(BETWEEN))
def test_a_story_rewritten_through_the_serializer_keeps_the_text_between_its_elements(case):
    data = story(BETWEEN[case])
    # This road writes each story element with its namespaces declared.
    written = run_checked(REWRITE, data).replace(b'<Story xmlns:idPkg="' + NS.encode() + b'">', b"<Story>")
    assert written.endswith(data[data.index(b"<Story>") :])


@pytest.mark.skipif(not heap_checker_present(), reason="glibc's heap checker (" + HEAP_CHECKER + ") is not installed")
@pytest.mark.parametrize("case", list(BETWEEN))
def test_a_document_rewritten_record_by_record_keeps_the_text_between_its_elements(case):
    data = records(BETWEEN[case])
    written = run_checked(RECORDS, data)
    assert written.endswith(data[data.index(b"<r>") :])
