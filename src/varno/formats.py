"""The table of the reading entry points: for each input format, the checks of
its own arguments and which of them its front end takes by name.

`varno.parse`, `varno.stream` and their asynchronous twins keep their typed
signatures and hand their arguments to `read`, which makes the checks in one
order for every road: the format's own arguments, then ``progress`` where the
entry point has it, then the tabular options, then the reader options. The
front end is named by the road and the format (``import_po``, ``stream_po``,
``import_po_async``); it is imported only after every check has passed, and
its result and errors reach the caller unchanged.
"""

from __future__ import annotations

from typing import Any, Callable, Final

from varno import _api
from varno._front_end import (
    CSV_OPTIONS,
    CSV_TARGETS_OPTIONS,
    XLSX_OPTIONS,
    XLSX_TARGETS_OPTIONS,
    TMX_MODE,
    ReaderOptions,
    TabularOptions,
    call,
    call_tabular,
    expect_locales,
    expect_office_options,
    expect_tmx_options,
)
from varno.type_checks import (
    expect_bool,
    expect_instance,
    expect_int,
    expect_member_or_str,
    expect_optional_str,
    expect_str,
)
from varno.parsers.po.extraction import PoImportMode
from varno.parsers.tmx.models import TmxParseMode

_PO_MODE = "union[varno.parsers.po.extraction.PoImportMode, str]"
_PARALLEL = "varno.parsers.tmx.parallel"
_PARALLEL_OPTIONS = "varno.parsers.tmx.parallel.TmxParallelOptions or None"

# A road is the prefix and suffix of its front-end functions' names.
Road = tuple[str, str]
WHOLE: Final[Road] = ("import_", "")
STREAM: Final[Road] = ("stream_", "")
ASYNC: Final[Road] = ("import_", "_async")

# Stands for a ``progress`` the entry point does not have.
NO_PROGRESS: Final[object] = object()

Check = Callable[[tuple[Any, ...]], None]


class Entry:
    """One input format: ``check`` sees the format's arguments in the order of
    the signature; the last ``len(keywords)`` of them reach the front end by
    these names, the others by position; ``left_out`` are the tabular options
    its front end does not take."""

    def __init__(self, check: Check, keywords: tuple[str, ...] = (), left_out: frozenset[str] = frozenset()) -> None:
        self.check = check
        self.keywords = keywords
        self.left_out = left_out


def _path(arguments: tuple[Any, ...]) -> None:
    expect_str(arguments[0])


def _path_and_locales(arguments: tuple[Any, ...]) -> None:
    expect_str(arguments[0])
    expect_locales(arguments[1], arguments[2])


def _path_and_source_locale(arguments: tuple[Any, ...]) -> None:
    expect_str(arguments[0])
    expect_str(arguments[-1])


def _tmx(arguments: tuple[Any, ...]) -> None:
    expect_str(arguments[0])
    expect_tmx_options(arguments[1], arguments[2], arguments[3], arguments[4])


def _tmx_parallel(arguments: tuple[Any, ...]) -> None:
    _tmx(arguments)
    _api.expect_optional_back_end_instance(arguments[5], _PARALLEL, "TmxParallelOptions", _PARALLEL_OPTIONS)


def _tmx_batches(arguments: tuple[Any, ...]) -> None:
    # The batch size stands between the domain and the mode.
    expect_str(arguments[0])
    expect_optional_str(arguments[1])
    expect_optional_str(arguments[2])
    expect_optional_str(arguments[3])
    expect_int(arguments[4])
    expect_instance(arguments[5], TmxParseMode, TMX_MODE)


def _po(arguments: tuple[Any, ...]) -> None:
    _path_and_locales(arguments)
    expect_member_or_str(arguments[3], PoImportMode, _PO_MODE)


def _json_i18n(arguments: tuple[Any, ...]) -> None:
    _path_and_locales(arguments)
    expect_optional_str(arguments[3])


def _office(arguments: tuple[Any, ...]) -> None:
    # The path of an Office file is checked by its front end.
    expect_locales(arguments[1], arguments[2])
    expect_office_options(arguments[3])


ENTRIES: Final[dict[str, Entry]] = {
    "file": Entry(_path),
    "varno": Entry(_path),
    "varno_json": Entry(_path),
    "xliff": Entry(_path),
    "tmx": Entry(_tmx),
    "tmx_parallel": Entry(_tmx_parallel),
    "tmx_batches": Entry(_tmx_batches, keywords=("batch_size", "mode")),
    "csv": Entry(_path_and_locales, left_out=CSV_OPTIONS),
    "csv_targets": Entry(_path_and_source_locale, left_out=CSV_TARGETS_OPTIONS),
    "xlsx": Entry(_path_and_locales, left_out=XLSX_OPTIONS),
    "xlsx_targets": Entry(_path_and_source_locale, left_out=XLSX_TARGETS_OPTIONS),
    "html": Entry(_path_and_locales),
    "idml": Entry(_path_and_locales),
    "po": Entry(_po, keywords=("mode",)),
    "po_targets": Entry(_path_and_source_locale),
    "json_i18n": Entry(_json_i18n),
    "docx": Entry(_office, keywords=("options",)),
    "pptx": Entry(_office, keywords=("options",)),
}


def read(
    road: Road,
    name: str,
    arguments: tuple[Any, ...],
    reader: ReaderOptions,
    progress: object = NO_PROGRESS,
    tabular: TabularOptions | None = None,
) -> Any:
    """Check the arguments of format ``name`` and call its front end on
    ``road`` with all of them."""
    entry = ENTRIES[name]
    entry.check(arguments)
    options: dict[str, Any] = {}
    if progress is not NO_PROGRESS:
        expect_bool(progress)
        options["progress"] = progress
    split = len(arguments) - len(entry.keywords)
    for keyword, value in zip(entry.keywords, arguments[split:]):
        options[keyword] = value
    front_end = road[0] + name + road[1]
    if tabular is None:
        return call(front_end, arguments[:split], reader, **options)
    return call_tabular(front_end, arguments[:split], reader, tabular, entry.left_out, **options)
