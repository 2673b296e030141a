"""Signatures that a compiled coroutine function shows.

mypyc makes a compiled `async def` a function object of its own whose code
object declares no parameters, so `inspect.signature` and `help()` show
"()" for it whatever it takes. Such a function is given, as its
`__signature__`, a callable that `inspect` calls: the signature of its
synchronous twin, which takes the very same parameters (a test holds both
to the source). Interpreted, the twin's signature is the function's own.
"""

from __future__ import annotations

from collections.abc import Callable
from typing import Any

__all__ = ["shows_signature_of"]


class _TwinsSignature:
    """The signature of `twin`, made when `inspect` asks for it (which
    loads `inspect` then, and not before)."""

    __slots__ = ("_twin",)

    def __init__(self, twin: Callable[..., Any]) -> None:
        self._twin = twin

    def __call__(self) -> Any:
        import inspect

        return inspect.signature(self._twin)


def shows_signature_of(function: Callable[..., Any], twin: Callable[..., Any]) -> None:
    """Have `function` (a coroutine function) show the signature of `twin`,
    the synchronous function that takes the same parameters."""
    setattr(function, "__signature__", _TwinsSignature(twin))
