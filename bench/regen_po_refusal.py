"""Peak memory of a PO regeneration that is refused: the file to regenerate
holds one line longer than an entry may be (SIZE MiB, default 200). The
refusal should come once the limit is passed, holding no more of the line
than the limit, whatever the line's length.

    python bench/regen_po_refusal.py [SIZE_MIB]

Prints the refusal, the seconds it took and the child's peak RSS in MiB.
"""

from __future__ import annotations

import sys
import tempfile
import time
from pathlib import Path

from _timing import peak_rss_mib, run_json_child

HEADER = 'msgid ""\nmsgstr ""\n"Content-Type: text/plain; charset=UTF-8\\n"\n\n'


def write_catalog(path: Path, size_mib: int) -> None:
    with path.open("w", encoding="utf-8") as out:
        out.write(HEADER + 'msgid "a"\nmsgstr "')
        chunk = "x" * (1 << 20)
        for _ in range(size_mib):
            out.write(chunk)
        out.write('"\n')


def child(directory: str) -> None:
    import json

    import varno

    root = Path(directory)
    document = varno.parse.po(str(root / "small.po"), progress=False)
    started = time.perf_counter()
    try:
        document.regen.po(str(root / "huge.po"), str(root / "out.po"))
        message = "accepted"
    except ValueError as error:
        message = str(error).replace(str(root), "DIR")
    seconds = time.perf_counter() - started
    print(json.dumps({"message": message, "seconds": seconds, "peak_mib": peak_rss_mib()}))


def main() -> None:
    size = int(sys.argv[1]) if len(sys.argv) > 1 else 200
    with tempfile.TemporaryDirectory() as directory:
        root = Path(directory)
        (root / "small.po").write_text(HEADER + 'msgid "a"\nmsgstr "b"\n', encoding="utf-8")
        write_catalog(root / "huge.po", size)
        result = run_json_child(__file__, directory)
    print(f"{size} MiB line: {result['message']}")
    print(f"  {result['seconds']:.2f} s, peak RSS {result['peak_mib']:.0f} MiB")


if __name__ == "__main__":
    if len(sys.argv) > 2 and sys.argv[1] == "--child":
        child(sys.argv[2])
    else:
        main()
