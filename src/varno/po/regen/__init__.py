"""PO regeneration: the translations of a document written into a copy of a
gettext PO or POT file, line by line.

The file is read and written in the charset its header names, as gettext
does. Only translation lines (msgstr, msgstr[n]) of entries whose
translation changes are rewritten, wrapped as the file wraps and ended
as the lines they replace; every other line, its terminator included,
is written as read. Entries are found under the ids the PO reader gives them
(context and msgid, marker comments, numbered ids, duplicates made
unique), so the reader's own rule and string decoding are used here. A
template (a ".pot" file, or a header still saying "charset=CHARSET")
that gets a translation becomes a PO for the target language: its header
gets UTF-8, the language and the language's Plural-Forms, and every plural
entry gets exactly that many forms: all translated when the document has a
text for each, else untranslated and fuzzy, as msgmerge leaves them. A
template that gets none is written as read, byte for byte.

Keyword lines are found as gettext's lexer finds them, indented or not and
with white space inside a plural index, and a rewritten field keeps the
indentation of the line it replaces. The file is refused where the PO
readers refuse it, with the same "PATH:LINE: cause".

`_regen_po` copies an entry of the plain shape as read unless its
translation changes (`po_copy`) and hands every other line to
`_PoRewrite`; `_regen_po_by_lines` takes every line through it, the
reference the copying road is held to.

Memory holds one entry (at most `_MAX_PO_BLOCK_CHARACTERS`) and, on the
copying road, a few MiB of the file's decoded text; a longer line is
refused before more of it is read. No line or entry is written longer
than the PO reader reads. Errors: the size `ValueError`, the readers'
syntax errors, decoding errors of the input, a `ValueError` for a
translation the file's charset cannot hold, `AsyncExportCancelled`; the
output is committed only on success.
"""

from __future__ import annotations

from pathlib import Path
from typing import Any

from varno.data.structure import BaseStructure, StreamingStructure
from varno.exporters.regen.lookup import UnitProvider, UnitProvider as _UnitProvider
from varno.io.atomic import atomic_output_path, raise_if_cancelled
from varno.io.input_files import input_path, open_input
from varno.po.reader.id_index import PoIdIndex, PoIdIndex as _PoIdIndex
from varno.po.reader.stream import declared_encoding
from varno.po.regen.lines import wrap_width, bounded_lines, write_as_read
from varno.po.regen.rewrite import spooled, NameStore as NameStore, TextWriter as TextWriter, PoRewrite


def regenerate_po(
    document: BaseStructure | StreamingStructure,
    original_filepath: Any,
    output_path: Any,
    *,
    target_locale: str | None,
    resolve_placeholders: bool,
    cancellation: Any,
) -> None:
    from varno.po.regen.copying import regen_po_copying

    regen_po_copying(
        document,
        original_filepath,
        output_path,
        target_locale=target_locale,
        resolve_placeholders=resolve_placeholders,
        cancellation=cancellation,
    )
_regen_po = regenerate_po


def _regen_po_by_lines(
    document: BaseStructure | StreamingStructure,
    original_filepath: Any,
    output_path: Any,
    *,
    target_locale: str | None,
    resolve_placeholders: bool,
    cancellation: Any,
) -> None:
    """The reference road: every line of the file through `_PoRewrite`."""
    locale = target_locale if target_locale else document.target_locale
    source = input_path(original_filepath)
    template = source.suffix.lower() == ".pot"
    encoding = declared_encoding(source)
    width = wrap_width(source, encoding)
    with atomic_output_path(Path(output_path), "w", cancellation=cancellation, encoding=encoding, newline="") as out:
        with UnitProvider(document, resolve_placeholders=resolve_placeholders) as provider, spooled(source) as spool:
            with PoIdIndex() as id_index, PoIdIndex() as definitions:
                with open_input(source, "r", encoding=encoding, newline="") as lines:
                    rewrite = PoRewrite(out if spool is None else spool, provider, id_index, definitions, locale, template)
                    rewrite.path = str(source)
                    rewrite.encoding = encoding
                    rewrite.track_header = spool is not None
                    rewrite.width = width
                    for line in bounded_lines(lines, source):
                        raise_if_cancelled(cancellation)
                        rewrite.add_line(line)
                    rewrite.finish()
                    if rewrite.only_the_header_changed():
                        # A template given no translation stays the template it was.
                        write_as_read(out, source)
                    elif spool is not None:
                        rewrite.declare_utf8_if_needed(out)
            provider.warn_if_unmatched(original_filepath)
