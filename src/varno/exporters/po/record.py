"""The PO writer's entry record: the fields of polib's `POEntry` that the
writer uses, without the library's per-entry cost."""

from __future__ import annotations


class _EntryRecord:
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
