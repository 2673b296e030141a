"""Finding a part's outermost paragraphs in its bytes, and keeping the
untouched ones as read. The worker's scanner is held to the same table of
cases (office-worker/tests/kept_paragraphs_test.cpp)."""

from __future__ import annotations

import pytest

from varno.office.kept_paragraphs import keep_untouched, paragraph_spans

SPAN_CASES = {
    # text: the outermost paragraphs it holds, or None when it cannot be matched
    "plain": (b"<w:body><w:p>a</w:p><w:p/></w:body>", [b"<w:p>a</w:p>", b"<w:p/>"]),
    "properties-are-no-paragraph": (b"<w:p><w:pPr/><w:pStyle/></w:p>", [b"<w:p><w:pPr/><w:pStyle/></w:p>"]),
    "nested-text-box": (b"<w:p>a<w:txbx><w:p>b</w:p></w:txbx>c</w:p><w:p>d</w:p>",
                        [b"<w:p>a<w:txbx><w:p>b</w:p></w:txbx>c</w:p>", b"<w:p>d</w:p>"]),
    "attributes": (b"<w:p w:rsid='1' a=\"x>/y\"\n>t</w:p ><w:p a='/' />", [b"<w:p w:rsid='1' a=\"x>/y\"\n>t</w:p >", b"<w:p a='/' />"]),
    "comment-cdata-instruction": (b"<r><!-- <w:p> --><w:p><![CDATA[</w:p>]]><?pi </w:p>?></w:p></r>",
                                  [b"<w:p><![CDATA[</w:p>]]><?pi </w:p>?></w:p>"]),
    "doctype": (b"<!DOCTYPE r [<!ENTITY e 'x'>]><r><w:p/></r>", None),
    "unbalanced": (b"<r></w:p></r>", None),
    "left-open": (b"<r><w:p></r>", None),
}  # fmt: skip


@pytest.mark.parametrize("case", list(SPAN_CASES))
def test_paragraph_spans(case):
    text, expected = SPAN_CASES[case]
    spans = paragraph_spans(text, b"w:p")
    assert (None if spans is None else [text[start:end] for start, end in spans]) == expected


KEEP_CASES = {
    # (source, written, fresh): what is stored (None: the source as it stands)
    "untouched-kept": (b"<r><w:p>&apos;</w:p><w:p>a</w:p></r>", b"<r><w:p>'</w:p><w:p>B</w:p></r>",
                       b"<r><w:p>'</w:p><w:p>a</w:p></r>", b"<r><w:p>&apos;</w:p><w:p>B</w:p></r>"),
    "nothing-changed": (b"<r><w:p>&apos;</w:p></r>", b"<r><w:p>'</w:p></r>", b"<r><w:p>'</w:p></r>", None),
    "between-changed": (b"<r a='1'><w:p>&apos;</w:p></r>", b'<r a="2"><w:p>\'</w:p></r>', b'<r a="1"><w:p>\'</w:p></r>',
                        b'<r a="2"><w:p>&apos;</w:p></r>'),
    "counts-differ": (b"<r><w:p/></r>", b"<r><w:p/><w:p/></r>", b"<r><w:p/></r>", b"<r><w:p/><w:p/></r>"),
}  # fmt: skip


@pytest.mark.parametrize("case", list(KEEP_CASES))
def test_keep_untouched(case):
    source, written, fresh, expected = KEEP_CASES[case]
    assert keep_untouched(source, written, fresh, b"w:p") == expected
