"""A failed JSON Lines run leaves nothing behind for the next run."""

import asyncio
import json
from pathlib import Path

from varno.io.stream_json import write_varno_json_stream

PO = 'msgid ""\nmsgstr ""\n"Content-Type: text/plain; charset=UTF-8\\n"\n\nmsgid "Hello"\nmsgstr "Hallo"\n'


def test_runs_after_a_failed_run_write_their_output(tmp_path: Path) -> None:
    good = tmp_path / "good.po"
    good.write_text(PO, encoding="utf-8")
    missing = tmp_path / "missing.po"
    out = tmp_path / "out"
    out.mkdir()

    async def run_all() -> list[object]:
        results: list[object] = []
        for source in (missing, good, missing, good):
            try:
                results.append(await write_varno_json_stream(str(source), str(out)))
            except OSError as error:
                results.append(error)
        return results

    first_error, written, second_error, written_again = asyncio.run(run_all())
    assert isinstance(first_error, OSError) and isinstance(second_error, OSError)
    assert first_error is not second_error
    assert written == written_again == out / "good.jsonl"
    lines = (out / "good.jsonl").read_text(encoding="utf-8").splitlines()
    assert [json.loads(line)["source"] for line in lines] == ["Hello"]
