"""Time and peak memory of the refusals of inputs past a reading limit, on
every reading door: a segment of a million (or COUNT) inline codes, inline
elements and whole documents nested past their depth, JSON documents of the
wrong shape and files holding a byte their encoding does not decode.

    python bench/limits.py [COUNT]

Each refusal runs in a fresh child process; the table gives the seconds of
the refused call and the child's peak RSS (the interpreter and the package
included). A refusal should come within a second and under 100 MB,
however far past the limit the input goes. Run it on the compiled build;
with the interpreted sources (PYTHONPATH=src) the JSON readers are slower.
"""

from __future__ import annotations

import asyncio
import sys
import tempfile
import time
from collections.abc import Callable
from pathlib import Path
from typing import Any

from _timing import peak_rss_mib, run_json_child

XLIFF_HEAD = (
    '<?xml version="1.0" encoding="UTF-8"?><xliff version="1.2" xmlns="urn:oasis:names:tc:xliff:document:1.2">'
    '<file original="f" source-language="en" target-language="de" datatype="plaintext"><body>'
)
XLIFF_TAIL = "</body></file></xliff>"
XLIFF2_HEAD = (
    '<?xml version="1.0" encoding="UTF-8"?><xliff version="2.0" xmlns="urn:oasis:names:tc:xliff:document:2.0"'
    ' srcLang="en" trgLang="de"><file id="f"><unit id="u1"><segment><source>'
)
XLIFF2_TAIL = "</source></segment></unit></file></xliff>"
TMX_HEAD = (
    '<?xml version="1.0" encoding="UTF-8"?><tmx version="1.4"><header creationtool="t" creationtoolversion="1"'
    ' segtype="sentence" o-tmf="x" adminlang="en" srclang="en" datatype="plaintext"/><body>'
)
TMX_TAIL = "</body></tmx>"
DEEP = 100_000


def _units_json(count: int) -> str:
    return ", ".join(f'"u{number}": {{"source": "s{number}"}}' for number in range(count))


def inputs(count: int) -> dict[str, tuple[str, bytes]]:
    """(format, content) of each case."""
    return {
        "xliff codes": ("xliff", (XLIFF_HEAD + '<trans-unit id="u1"><source>a' + "<x/>" * count
                                  + "</source></trans-unit>" + XLIFF_TAIL).encode()),
        "xliff 2 codes": ("xliff", (XLIFF2_HEAD + '<ph id="1"/>' * count + XLIFF2_TAIL).encode()),
        "tmx codes": ("tmx", (TMX_HEAD + '<tu tuid="u1"><tuv xml:lang="en"><seg>a' + "<ph/>" * count
                              + '</seg></tuv></tu>' + TMX_TAIL).encode()),
        "xliff segment depth": ("xliff", (XLIFF_HEAD + '<trans-unit id="u1"><source>' + "<g>" * DEEP + "a"
                                          + "</g>" * DEEP + "</source></trans-unit>" + XLIFF_TAIL).encode()),
        "xliff document depth": ("xliff", (XLIFF_HEAD + '<group id="g">' * DEEP + '<trans-unit id="u1"><source>a'
                                           "</source></trans-unit>" + "</group>" * DEEP + XLIFF_TAIL).encode()),
        # The wrong unit comes second (the first tells the document's
        # format): what follows it is never decoded.
        "json unit shape": ("varno_json", ('{"source_locale": "en", "data": {"first": {"source": "s"}, "bad": 5, '
                                           + _units_json(count // 10)
                                           + "}}").encode()),
        "json undecodable byte": ("json_i18n", b'{"bad": "\xff", ' + ", ".join(
            f'"k{n}": "v{n}"' for n in range(count // 10)).encode() + b"}"),
    }


async def _gathered(items: Any) -> int:
    return len([item async for item in items])


def doors(name: str, path: str) -> dict[str, Callable[[], object]]:
    import varno

    return {
        "parse.file": lambda: varno.parse.file(path),
        "parse by format": lambda: getattr(varno.parse, name)(path),
        "stream.file": lambda: dict(varno.stream.file(path).items),
        "stream by format": lambda: dict(getattr(varno.stream, name)(path).items),
        "async by format": lambda: asyncio.run(_gathered(getattr(varno.parse.async_, name)(path))),
        "async stream.file": lambda: asyncio.run(_gathered(varno.stream.async_.file(path))),
    }


def peak_mib() -> float:
    """This process's peak resident set since it began its program: the
    kernel's high-water mark of its address space, which, unlike the
    resource usage, does not count what the parent held before the exec."""
    try:
        with open("/proc/self/status", encoding="ascii") as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) / 1024
    except OSError:
        pass
    return peak_rss_mib()


def child(name: str, path: str, door: str) -> None:
    import json

    call = doors(name, path)[door]
    started = time.perf_counter()
    try:
        call()
        message = "accepted"
    except ValueError as error:
        message = str(error).replace(str(Path(path).parent), "DIR")
    seconds = time.perf_counter() - started
    print(json.dumps({"message": message, "seconds": seconds, "peak_mib": peak_mib()}))


def main() -> None:
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000
    with tempfile.TemporaryDirectory() as directory:
        files: list[tuple[str, str, Path]] = []
        for case, (name, content) in inputs(count).items():
            path = Path(directory) / (case.replace(" ", "-") + (".json" if "json" in name else ".xml"))
            path.write_bytes(content)
            files.append((case, name, path))
        for case, name, path in files:
            print(f"{case} ({path.stat().st_size / 1e6:.1f} MB):")
            for door in doors(name, str(path)):
                result = run_json_child(__file__, name, str(path), door)
                within = result["seconds"] < 1.0 and result["peak_mib"] < 100
                print(f"  {door:18s} {result['seconds']:6.3f} s {result['peak_mib']:6.0f} MiB"
                      f"  {'ok' if within else 'SLOW'}  {result['message'][:90]}")


if __name__ == "__main__":
    if len(sys.argv) > 4 and sys.argv[1] == "--child":
        child(sys.argv[2], sys.argv[3], sys.argv[4])
    else:
        main()
