"""Times the record constructors the readers call once per unit or tag:
positional calls from outside compiled code (as the native module makes
them), with their optional fields given and omitted. Prints the best of
several rounds in nanoseconds per call.

Needs the compiled package installed (make install):

    .venv/bin/python bench/records.py [--calls N] [--rounds N]
"""

from __future__ import annotations

import argparse
import time
from collections.abc import Callable

from varno.data.structure import (
    CodePart,
    Comment,
    Data,
    Meta,
    Plural,
    Tags,
    TargetData,
    TextPart,
    TranslationStatus,
)
from varno.data.tag_types import TieData, TieType
from varno.types.content import InlineCode, InlineCodeKind, InlineSemantic, NativeCode, TagSyntax
from varno.types.match import MatchResult


def cases() -> list[tuple[str, Callable[[], object]]]:
    meta = Meta()
    native = NativeCode(TagSyntax.HTML, "b")
    status = TranslationStatus.TRANSLATED
    return [
        ("Data(source)", lambda: Data("Hello")),
        (
            "Data(all fields)",
            lambda: Data("Hello", "Hallo", {}, None, None, meta, status, [], None, None, {}),
        ),
        ("TargetData(text, status)", lambda: TargetData("Hallo", status)),
        ("Comment(context)", lambda: Comment("note")),
        ("Plural(variant, count)", lambda: Plural("Hellos", 2)),
        ("TextPart(value)", lambda: TextPart("a")),
        ("CodePart(ref)", lambda: CodePart("1")),
        ("Tags()", lambda: Tags()),
        ("TieData(id, type, ...)", lambda: TieData("1", TieType.B_OPEN, {}, "", 3, 1, "p1", "b", "<b>")),
        (
            "InlineCode(...)",
            lambda: InlineCode("1", InlineCodeKind.OPEN, InlineSemantic.STRONG, "p1", None, 3, 0, native),
        ),
        ("MatchResult(...)", lambda: MatchResult("u1", 0.9, "fuzzy", True, True, False, False)),
    ]


def best_ns(build: Callable[[], object], calls: int, rounds: int) -> float:
    best = float("inf")
    for _ in range(rounds):
        start = time.perf_counter_ns()
        for _ in range(calls):
            build()
        best = min(best, (time.perf_counter_ns() - start) / calls)
    return best


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--calls", type=int, default=200_000)
    parser.add_argument("--rounds", type=int, default=7)
    args = parser.parse_args()
    empty = best_ns(lambda: None, args.calls, args.rounds)
    print(f"call overhead of the loop: {empty:.1f} ns (subtracted)")
    for name, build in cases():
        print(f"{name:28} {best_ns(build, args.calls, args.rounds) - empty:8.1f} ns")


if __name__ == "__main__":
    main()
