"""The in-process rewrite of one DOCX or PPTX package.

The source is checked as an input package is, then written member by
member in the order of its central directory into a new archive: each part
that extraction reads is parsed, size-checked, rewritten and serialised
within `max_unit_bytes` (a part that received no translation, or none that
changed it, keeps its exact bytes, and an untouched paragraph of a
rewritten part its source bytes: `varno.office.kept_paragraphs`); the cached
drawing of a SmartArt diagram takes its data's translations
(`varno.office.diagram_drawings`); every other member streams through in
1 MiB chunks with its entry metadata carried over, its compression method
included. Untaken translations are counted at the end and follow the
extra-translation policy.

Errors: `OfficeUnsupportedPackageError` "Expected DOCX package, detected
PPTX"; `OfficePackageError` "Office XML part exceeds max_unit_bytes: <part>",
"Office ZIP entry exceeds its declared size: <name>", "Office ZIP entry size
does not match its directory record: <name>"; `OfficeReinsertionError` "N
supplied translation unit(s) did not match source document" under the ERROR
policy (after the package is written); the errors of the package checks,
parser, rewrites and serializer, and the ZIP library's, unchanged. A start tag that declares a namespace
after an attribute keeps that order (`varno.office.declaration_order`), as
the worker writes it.
"""

from __future__ import annotations

import struct
import zipfile
from typing import Any, Final

from varno.type_checks import checked_list, expected_type_error
from varno.io.atomic import raise_if_cancelled
from varno.io.input_files import open_input_zip
from varno.office.declaration_order import restore_declaration_orders, source_declaration_orders
from varno.office.diagram_drawings import DiagramTexts, diagram_texts, is_diagram_drawing, rewrite_diagram_drawing
from varno.office.docx import WORD_NS, docx_parts, docx_parts as _docx_parts
from varno.office.docx_rewrite import check_rewrite_arguments, checked_text, rewrite_docx_part, rewrite_docx_part as _rewrite_docx_part
from varno.office.kept_paragraphs import stored_part
from varno.office.errors import OfficePackageError, OfficeReinsertionError, OfficeUnsupportedPackageError
from varno.office.models import OfficeWarning
from varno.office.options import ExtraTranslationPolicy, OfficeExportOptions
from varno.office.package import detect_ooxml_format, detect_ooxml_format as _detect_ooxml_format, parse_xml, parse_xml as _parse_xml, preflight_zip, preflight_zip as _preflight_zip, read_part_bytes
from varno.office.pptx import DRAWING_NS, pptx_containers
from varno.office.pptx_parts import pptx_parts, pptx_parts as _pptx_parts
from varno.office.pptx_rewrite import rewrite_pptx_part, rewrite_pptx_part as _rewrite_pptx_part
from varno.office.source import COPY_BUFFER_BYTES, COPY_BUFFER_BYTES as _COPY_BUFFER_BYTES
from varno.office.spool import RewriteProgress, RewriteProgress as _RewriteProgress, TranslationSpool, TranslationSpool as _TranslationSpool
from varno.office.xml_writer import serialize_xml_bounded, serialize_xml_bounded as _serialize_xml_bounded, utf8_prologue

_ZIP64_THRESHOLD: Final = 2000000000
_DOCX_PARAGRAPH: Final = "{" + WORD_NS + "}p"
_DRAWING_PARAGRAPH: Final = "{" + DRAWING_NS + "}p"
_ZIP64_EXTRA_ID: Final = 0x0001


def _without_zip64_extra(extra: bytes) -> bytes:
    """The extra field without its ZIP64 record: its sizes and offset are
    the source entry's, and the writer adds a fresh one where it needs one."""
    kept: list[bytes] = []
    position = 0
    while position + 4 <= len(extra):
        header_id, size = struct.unpack_from("<HH", extra, position)
        end = position + 4 + size
        if end > len(extra):
            break  # a truncated record cannot be carried over safely
        if header_id != _ZIP64_EXTRA_ID:
            kept.append(extra[position:end])
        position = end
    return b"".join(kept)


def copy_zip_info(info: zipfile.ZipInfo) -> zipfile.ZipInfo:
    entry = zipfile.ZipInfo(info.filename, info.date_time)
    entry.comment = info.comment
    entry.extra = _without_zip64_extra(info.extra)
    entry.internal_attr = info.internal_attr
    entry.external_attr = info.external_attr
    entry.create_system = info.create_system
    entry.compress_type = info.compress_type
    return entry
_copy_zip_info = copy_zip_info


def copy_zip_member(source: zipfile.ZipFile, target: zipfile.ZipFile, info: zipfile.ZipInfo, cancellation: Any) -> None:
    entry = copy_zip_info(info)
    if info.filename.endswith("/"):
        target.writestr(entry, b"")
        return
    copied = 0
    declared = info.file_size
    with source.open(info, "r") as reader:
        with target.open(entry, "w", force_zip64=declared >= _ZIP64_THRESHOLD) as writer:
            while True:
                raise_if_cancelled(cancellation)
                chunk = reader.read(COPY_BUFFER_BYTES)
                if not chunk:
                    break
                copied += len(chunk)
                if copied > declared:
                    raise OfficePackageError("Office ZIP entry exceeds its declared size: " + info.filename)
                writer.write(chunk)
    if copied != declared:
        raise OfficePackageError("Office ZIP entry size does not match its directory record: " + info.filename)
_copy_zip_member = copy_zip_member


def rewrite_xml_part(
    xml: bytes,
    part: str,
    file_format: str,
    translations: TranslationSpool,
    progress: RewriteProgress,
    options: OfficeExportOptions,
    warnings: list[OfficeWarning],
    cancellation: Any,
    *,
    container: str | None = None,
) -> bytes:
    if not isinstance(xml, bytes):
        raise expected_type_error("bytes", xml)
    checked_text(file_format)
    check_rewrite_arguments(part, translations, progress, options, warnings)
    raise_if_cancelled(cancellation)
    root = parse_xml(xml, part)
    orders = source_declaration_orders(xml, root)
    before = progress.units_consumed
    if file_format == "docx":
        rewrite_docx_part(root, part, translations, progress, options, warnings, cancellation)
    else:
        rewrite_pptx_part(root, part, translations, progress, options, warnings, cancellation, container=container)
    if progress.units_consumed == before:
        return xml
    raise_if_cancelled(cancellation)
    prologue = utf8_prologue(xml)
    written = serialize_xml_bounded(root, options.max_unit_bytes, part, prologue)
    written = restore_declaration_orders(written, root, orders)
    paragraph = _DOCX_PARAGRAPH if file_format == "docx" else _DRAWING_PARAGRAPH
    kept = stored_part(xml, written, part, paragraph, prologue, options.max_unit_bytes, reordered=bool(orders))
    return xml if kept is None else kept
_rewrite_xml_part = rewrite_xml_part


def rewrite_package(
    source_path: Any,
    output_path: Any,
    file_format: str,
    translations: TranslationSpool,
    options: OfficeExportOptions,
    cancellation: Any,
) -> tuple[list[OfficeWarning], int]:
    checked_text(file_format)
    if type(translations) is not TranslationSpool:
        raise expected_type_error("varno.office.backend._TranslationSpool", translations)
    if type(options) is not OfficeExportOptions:
        raise expected_type_error("varno.office.options.OfficeExportOptions", options)
    warnings: list[OfficeWarning] = []
    progress = RewriteProgress()
    with open_input_zip(source_path) as source:
        names = preflight_zip(source, options)
        raise_if_cancelled(cancellation)
        detected = detect_ooxml_format(source, names, options)
        if detected != file_format:
            raise OfficeUnsupportedPackageError(
                "Expected " + file_format.upper() + " package, detected " + detected.upper()
            )
        docx = file_format == "docx"
        parts = docx_parts(names, options) if docx else pptx_parts(source, names, options)
        present = [part for part in parts if part in names]
        containers = {} if docx else pptx_containers(present)
        selected = set(present)
        diagrams: DiagramTexts = {}
        if not docx and options.include_diagrams:
            diagrams = diagram_texts(source, present, containers, translations, options.max_unit_bytes)
        with zipfile.ZipFile(output_path, "w", zipfile.ZIP_DEFLATED) as target:
            for info in source.infolist():
                raise_if_cancelled(cancellation)
                if diagrams and info.filename not in selected and is_diagram_drawing(info.filename):
                    _rewrite_drawing_member(source, target, info, diagrams, options, cancellation)
                elif info.filename in selected:
                    data = read_part_bytes(source, info.filename, options.max_unit_bytes)
                    rewritten = rewrite_xml_part(
                        data,
                        info.filename,
                        file_format,
                        translations,
                        progress,
                        options,
                        warnings,
                        cancellation,
                        container=containers.get(info.filename),
                    )
                    target.writestr(copy_zip_info(info), rewritten)
                else:
                    copy_zip_member(source, target, info, cancellation)
    raise_if_cancelled(cancellation)
    extra = translations.extra_count()
    _apply_extra_policy(extra, translations.unmatched_ids(_NAMED_UNMATCHED) if extra > 0 else [], options,
                        checked_list(warnings))
    return warnings, progress.units_consumed
_rewrite_package = rewrite_package


def _rewrite_drawing_member(
    source: zipfile.ZipFile,
    target: zipfile.ZipFile,
    info: zipfile.ZipInfo,
    diagrams: DiagramTexts,
    options: OfficeExportOptions,
    cancellation: Any,
) -> None:
    """A diagram's cached drawing with the translations of its texts, or
    its exact bytes when none of them was translated."""
    data = read_part_bytes(source, info.filename, options.max_unit_bytes)
    root = parse_xml(data, info.filename)
    orders = source_declaration_orders(data, root)
    kept: bytes | None = None
    if rewrite_diagram_drawing(root, diagrams):
        prologue = utf8_prologue(data)
        rewritten = serialize_xml_bounded(root, options.max_unit_bytes, info.filename, prologue)
        rewritten = restore_declaration_orders(rewritten, root, orders)
        kept = stored_part(
            data, rewritten, info.filename, _DRAWING_PARAGRAPH, prologue, options.max_unit_bytes, reordered=bool(orders)
        )
    if kept is None:
        copy_zip_member(source, target, info, cancellation)
    else:
        target.writestr(copy_zip_info(info), kept)


# How many of the translations no unit took are named in the message.
_NAMED_UNMATCHED: Final = 10


def unmatched_message(extra: int, named: list[str]) -> str:
    """Names the translations no unit of the document took, the first few
    of them in the order supplied."""
    message = str(extra) + " supplied translation unit(s) did not match source document: " + ", ".join(named)
    return message + (" and " + str(extra - len(named)) + " more" if extra > len(named) else "")


def _apply_extra_policy(
    extra: int, named: list[str], options: OfficeExportOptions, warnings: list[OfficeWarning]
) -> None:
    if extra <= 0:
        return
    message = unmatched_message(extra, named)
    if options.extra_translation_policy is ExtraTranslationPolicy.ERROR:
        raise OfficeReinsertionError(message)
    warnings.append(OfficeWarning("office.extra_translation", message, named[0] if extra == 1 else None))
