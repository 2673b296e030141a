"""The asynchronous twin of a write or regeneration door: it shows and takes
the door's own parameter list, and calls the door on the asynchronous road,
so the door's checks run at the call and the work when the coroutine runs.

The door is found by its module and name at the first call (the write
doors' module loads the twins' module first) and kept.
"""

from __future__ import annotations

from typing import Any

from varno.formats import call_as_twin
from varno.row_doors import door_by_name


class AsyncTwin:
    def __init__(self, home: str, name: str, door_home: str, door: str) -> None:
        self.__name__ = name
        self.__qualname__ = name
        self._home = home
        self._door_home = door_home
        self._door_name = door
        self._door: Any = None

    def _entry(self) -> Any:
        if self._door is None:
            self._door = door_by_name(self._door_home, self._door_name)
        return self._door

    @property
    def __doc__(self) -> str | None:  # type: ignore[override]
        return None

    @property
    def __signature__(self) -> Any:
        # Loaded when asked for: a read or write loads no more of the
        # standard library than it needs.
        import inspect

        return inspect.signature(self._entry())

    def __get__(self, instance: object, owner: Any = None) -> AsyncTwin:
        return self

    def __repr__(self) -> str:
        return f"<function {self.__name__}>"

    def __reduce__(self) -> tuple[Any, tuple[str, str]]:
        return (door_by_name, (self._home, self.__name__))

    def __call__(self, *arguments: Any, **keywords: Any) -> Any:
        return call_as_twin(self._entry(), arguments, keywords)
