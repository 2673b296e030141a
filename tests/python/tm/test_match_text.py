"""Canonical match text, context normalisation and tag signatures."""

from __future__ import annotations

import pytest

from varno.data.structure import Data, Tags
from varno.data.tag_types import TieData, TieType
from varno.db.matching import (
    _normalize_canonical_text,
    canonical_match_text,
    normalize_text,
    tag_rows_signature,
    tags_signature,
    tags_signature_from_tags,
)

US = "\x1f"


@pytest.mark.parametrize(
    ("value", "expected"),
    [
        ("  Hello\tWORLD \n", "hello world"),
        ("Straße", "strasse"),
        ("STRASSE", "strasse"),
        ("", ""),
        (" \t\u3000\u00a0", ""),
        (US * 3, ""),
    ],
)
def test_normalize_text(value: str, expected: str) -> None:
    assert normalize_text(value) == expected


@pytest.mark.parametrize(
    ("value", "expected"),
    [
        (US * 3, US * 3),
        (f"A{US}  B", f"a{US} b"),
        # An input that already holds the protection token moves to the next index.
        (f"\ufdd0VaRnO0\ufdef {US}X", f"\ufdd0varno0\ufdef {US}x"),
        (f"\ufdd0varno0\ufdef\ufdd0VARNO1\ufdef {US}  Y", f"\ufdd0varno0\ufdef\ufdd0varno1\ufdef {US} y"),
    ],
)
def test_canonical_text_keeps_token_delimiters(value: str, expected: str) -> None:
    assert _normalize_canonical_text(value) == expected


def test_canonical_match_text_meets_case_spacing_and_placeholders() -> None:
    first = canonical_match_text("Hello   %s, you have %d NEW messages")
    second = canonical_match_text("hello %s, you HAVE %d new  messages")
    assert first == second
    assert first.signature
    other = canonical_match_text("Hello %d, you have %s new messages")
    assert other.signature != first.signature


def _tag(order: int, type_: TieType = TieType.B_OPEN, pair_id: str | None = None) -> TieData:
    return TieData(id=f"t{order}", type=type_, order=order, pair_id=pair_id)


def test_tag_signatures() -> None:
    assert tags_signature(Data(source="x")) == ()
    assert tags_signature(Data(source="x", tags=Tags())) == ()
    tags = Tags(
        source_tag_map={
            "a": _tag(2, TieType.B_CLOSE, "p"),
            "b": _tag(0, TieType.B_OPEN, "p"),
            "c": _tag(1, TieType.BR),
            "d": _tag(1, TieType.PLACEHOLDER_STANDALONE, ""),
        },
        target_tag_map={"z": _tag(0)},
    )
    assert tags_signature_from_tags(tags) == (
        ("b.open", "p"),
        ("br.standalone", None),
        ("placeholder.standalone", ""),
        ("b.close", "p"),
    )
    # Stored rows hold "" for no pair id: that equals None, and "" then differs.
    assert tag_rows_signature([("b.open", "p"), ("br.standalone", ""), ("placeholder.standalone", "")]) == (
        ("b.open", "p"),
        ("br.standalone", None),
        ("placeholder.standalone", None),
    )


@pytest.mark.parametrize("value", [None, 1, b"x"])
def test_wrong_types(value: object) -> None:
    with pytest.raises(TypeError):
        normalize_text(value)  # type: ignore[arg-type]
    with pytest.raises(TypeError):
        tag_rows_signature([(value, "")])  # type: ignore[list-item]
