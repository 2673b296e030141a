"""The notes of an XLIFF unit element as comments, and for the first form
of a gettext plural group, the comments of the whole entry."""

from __future__ import annotations

from typing import Any

from varno.data.structure import Comment
from varno.io.xml_reading import local_name
from varno.xliff.reader._elements import attribute, is_plural_group
from varno.type_checks import checked_optional_str as _optional_str


def unit_comments(element: Any, gettext: bool = False) -> list[Comment]:
    """The unit's notes as comments. The notes of a catalog's unit are
    its comment lines as written, leading spaces included (`#  x` is
    the comment " x"); other notes lose the layout around them."""
    comments: list[Comment] = []
    for note in element:
        if local_name(note.tag) != "note":
            continue
        text = _optional_str(note.text)
        kind = "translator" if attribute(note, "from") == "po-translator" else "extracted"
        written = text if text is not None else ""
        comments.append(
            Comment(context=written if gettext else written.strip(), extensions={"po_comment_kind": kind})
        )
    parent: Any = element.getparent()
    if not is_plural_group(parent) or not (attribute(element, "id") or "").endswith("[0]"):
        return comments
    # The first form of a plural group carries the comments of the whole entry.
    for child in parent:
        name = local_name(child.tag)
        if name == "context-group":
            for context in child:
                if local_name(context.tag) != "context":
                    continue
                context_text = _optional_str(context.text)
                if context_text and attribute(context, "context-type") == "x-po-autocomment":
                    comments.append(
                        Comment(context=context_text.strip(), extensions={"po_comment_kind": "extracted"})
                    )
        elif name == "note":
            note_text = _optional_str(child.text)
            if note_text:
                comments.append(Comment(context=note_text.strip(), extensions={"po_comment_kind": "extracted"}))
    return comments
