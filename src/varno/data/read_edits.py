"""Which units of a document read from a file may differ from what that file
holds: those a caller set a written field of (or was handed a container of
to change in place), built itself, moved or removed since the read.

A reader of a whole file notes the file (device, inode, size, modification
and change times, taken before the read and found the same after it), the
document's locales and its units in order, and clears the edit marks its own
steps left. A regeneration whose original is that same file, unchanged,
asks `edited_units` for the ids it must look at; every other record it may
copy as the file holds it, as the file's reader read it that unit. Any
doubt (another file, a changed one, other locales, a document never noted)
answers None: every unit is looked at.
"""

from __future__ import annotations

import os
import stat

from varno.data.structure import BaseStructure, Data, TargetData, held_targets

# (device, inode, size, modification time, change time), in nanoseconds.
FileIdentity = tuple[int, int, int, int, int]


class ReadMark:
    """What a reader noted of one whole read."""

    __slots__ = ("format_name", "identity", "locales", "keys", "units")

    format_name: str
    identity: FileIdentity
    locales: tuple[str, str | None, tuple[str, ...]]
    keys: list[str]
    units: list[Data]

    def __init__(
        self,
        format_name: str,
        identity: FileIdentity,
        locales: tuple[str, str | None, tuple[str, ...]],
        keys: list[str],
        units: list[Data],
    ) -> None:
        self.format_name = format_name
        self.identity = identity
        self.locales = locales
        self.keys = keys
        self.units = units

    def __reduce__(self) -> tuple[object, tuple[()]]:
        # A copied or unpickled document is looked at whole: the note is
        # of this process's read.
        return (_no_mark, ())


def _no_mark() -> None:
    return None


def file_identity(path: object) -> FileIdentity | None:
    """The identity of the regular file at `path`; None for anything else
    or when it cannot be read."""
    if not isinstance(path, (str, os.PathLike)):
        return None
    try:
        found = os.stat(path, follow_symlinks=False)
    except (OSError, TypeError, ValueError):
        return None
    return _identity(found)


def stream_identity(stream: object) -> FileIdentity | None:
    """The identity of the open file behind `stream`; None when it has none."""
    fileno = getattr(stream, "fileno", None)
    if fileno is None:
        return None
    try:
        descriptor: object = fileno()
        if not isinstance(descriptor, int):
            return None
        return _identity(os.fstat(descriptor))
    except (OSError, ValueError, AttributeError):
        return None


def _identity(found: os.stat_result) -> FileIdentity | None:
    if not stat.S_ISREG(found.st_mode):
        return None
    return (found.st_dev, found.st_ino, found.st_size, found.st_mtime_ns, found.st_ctime_ns)


def _locales(document: BaseStructure) -> tuple[str, str | None, tuple[str, ...]]:
    return (document.source_locale, document.target_locale, tuple(document.target_locales))


def note_read(document: BaseStructure, format_name: str, before: FileIdentity | None, path: object) -> None:
    """Note `document` as read whole from `path` by the `format_name` reader,
    when the file was `before` as the read began and is so still."""
    if before is None or file_identity(path) != before:
        return
    data = document.data
    # The reader's own steps (projection) set fields as they build: none is an edit.
    for unit in data.values():
        if type(unit) is not Data:
            return
        unit._edited = False
        for target in held_targets(unit).values():
            if type(target) is TargetData:
                target._edited = False
    document._read_mark = ReadMark(format_name, before, _locales(document), list(data), list(data.values()))


def edited_units(document: object, format_name: str, identity: FileIdentity | None) -> set[str] | None:
    """The ids of the units that may differ from the file `identity` as it
    was read, when `document` was read whole from it by the `format_name`
    reader; None when that is not known (every unit may differ)."""
    if type(document) is not BaseStructure or identity is None:
        return None
    mark: object = document._read_mark
    if not isinstance(mark, ReadMark) or mark.format_name != format_name or mark.identity != identity:
        return None
    if _locales(document) != mark.locales:
        return None
    data = document.data
    if type(data) is not dict:
        return None
    keys = mark.keys
    units = mark.units
    if len(data) != len(keys):
        return _edited_moved(data, keys, units)
    edited: set[str] = set()
    for (key, unit), read_key, read_unit in zip(data.items(), keys, units):
        if key != read_key:
            return _edited_moved(data, keys, units)
        if unit is not read_unit or unit._edited:
            edited.add(key)
            continue
        # A unit of the read is a Data: only its entries are left to look at.
        targets = unit._targets
        if targets:
            for entry in targets.values():
                if type(entry) is not TargetData or entry._edited:
                    edited.add(key)
                    break
    return edited


def _edited_moved(data: dict[str, Data], keys: list[str], units: list[Data]) -> set[str]:
    """The edited ids of a document whose units were added, removed or moved
    since the read: those of the file whose unit is gone or another, too."""
    read = dict(zip(keys, units))
    edited: set[str] = set()
    for key, unit in data.items():
        if read.get(key) is not unit or _touched(unit):
            edited.add(key)
    for key in keys:
        if key not in data:
            edited.add(key)
    return edited


def _touched(unit: Data) -> bool:
    if type(unit) is not Data or unit._edited:
        return True
    for target in held_targets(unit).values():
        if type(target) is not TargetData or target._edited:
            return True
    return False
