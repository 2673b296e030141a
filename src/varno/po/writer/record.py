"""The PO writer's entry record: the fields of polib's `POEntry` that the
writer uses, without the library's per-entry cost."""

from __future__ import annotations

from typing import Any


class EntryRecord:
    """A PO entry while it is built, spooled, read back and rendered."""

    msgctxt: str | None
    msgid: str
    msgid_plural: str
    msgstr: str
    msgstr_plural: dict[int, str]
    comment: str
    tcomment: str
    flags: list[str]
    occurrences: list[tuple[str, str]]
    obsolete: bool
    previous_msgctxt: str | None
    previous_msgid: str | None
    previous_msgid_plural: str | None

    def __init__(self, msgid: str, msgstr: str, msgctxt: str | None) -> None:
        self.msgctxt = msgctxt
        self.msgid = msgid
        self.msgid_plural = ""
        self.msgstr = msgstr
        self.msgstr_plural = {}
        self.comment = ""
        self.tcomment = ""
        self.flags = []
        self.occurrences = []
        self.obsolete = False
        self.previous_msgctxt = None
        self.previous_msgid = None
        self.previous_msgid_plural = None


def record_of_row(row: Any, at: int = 0) -> EntryRecord:
    """The record of an entry's fields as they stand in a row from `at` on:
    msgctxt, msgid, msgid_plural, msgstr, the plural target (not the
    record's), comment, tcomment, the previous msgctxt, msgid and
    msgid_plural, obsolete, flags and occurrences (the spool's entry rows,
    and the fields the native writer gives a plural form's entry)."""
    entry = EntryRecord(row[at + 1], row[at + 3], row[at])
    entry.msgid_plural = row[at + 2]
    entry.comment = row[at + 5]
    entry.tcomment = row[at + 6]
    entry.previous_msgctxt = row[at + 7]
    entry.previous_msgid = row[at + 8]
    entry.previous_msgid_plural = row[at + 9]
    entry.obsolete = row[at + 10]
    entry.flags = row[at + 11]
    entry.occurrences = row[at + 12]
    return entry
