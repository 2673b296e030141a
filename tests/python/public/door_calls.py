"""How a door is called on one input, in this process or in a worker of a
process pool: `units(door, name, path, workdir)` calls the door (named
`name` in its module) the way its parameters ask and counts the units it
gives, its streams read to the end."""

from __future__ import annotations

import asyncio
import inspect
from pathlib import Path
from typing import Any

COMPANION_PO = 'msgid ""\nmsgstr ""\n"Content-Type: text/plain; charset=UTF-8\\n"\n\nmsgid "Hello"\nmsgstr ""\n'


def units(door: Any, name: str, path: str, workdir: str) -> int:
    return _count(_call(door, name, path, Path(workdir)))


def _call(door: Any, name: str, path: str, workdir: Path) -> Any:
    if name == "files":
        return door([path])
    if name == "write_jsonl":
        return door(path, str(workdir / (Path(path).name + ".jsonl")))
    if name.endswith("po_targets"):
        source = workdir / "source.pot"
        source.write_text(COMPANION_PO, encoding="utf-8")
        return door(str(source), {"de": path})
    return door(path)


def _count(value: Any) -> int:
    if inspect.isawaitable(value) or hasattr(value, "__aiter__"):
        return asyncio.run(_count_async(value))
    if isinstance(value, (list, tuple)):
        return sum(_count(item) for item in value) if value and hasattr(value[0], "data") else len(value)
    if isinstance(value, dict):
        return sum(_count(document) for document in value.values())
    if hasattr(value, "items") and not callable(value.items):
        return sum(1 for _ in value.items)
    data = getattr(value, "data", None)
    if data is not None:
        return len(data)
    if isinstance(value, (str, Path)):
        # A written file's path.
        return 1
    return sum(1 for _ in value)


async def _count_async(value: Any) -> int:
    if inspect.isawaitable(value):
        value = await value
    if not hasattr(value, "__aiter__"):
        return _count(value)
    count = 0
    async for item in value:
        count += len(item) if isinstance(item, list) else 1
    return count
