"""The private names of the reinsertion side, gathered in one place so
that `varno.office.backend` can offer them beside the reading side."""

from __future__ import annotations

from varno.office.commit import commit_target_outputs, commit_target_outputs as _commit_target_outputs, target_output_names, target_output_names as _target_output_names
from varno.office.docx_rewrite import handle_missing_office_translation, handle_missing_office_translation as _handle_missing_office_translation, replace_docx_paragraph, replace_docx_paragraph as _replace_docx_paragraph, rewrite_docx_part, rewrite_docx_part as _rewrite_docx_part
from varno.office.output import temporary_output_path, temporary_output_path as _temporary_output_path, validate_written_package, validate_written_package as _validate_written_package, write_output, write_output as _write_output, write_target_outputs, write_target_outputs as _write_target_outputs
from varno.office.worker_choice import use_worker, use_worker as _use_worker
from varno.office.pptx_rewrite import (
    replace_pptx_paragraph, replace_pptx_paragraph as _replace_pptx_paragraph,
    rewrite_pptx_alt_text, rewrite_pptx_alt_text as _rewrite_pptx_alt_text,
    rewrite_pptx_comments, rewrite_pptx_comments as _rewrite_pptx_comments,
    rewrite_pptx_metadata, rewrite_pptx_metadata as _rewrite_pptx_metadata,
    rewrite_pptx_part, rewrite_pptx_part as _rewrite_pptx_part,
)
from varno.office.reinsert import check_document, check_options_or_none, reinsert, selected_document, selected_document as _selected_document, source_document_from_extensions, source_document_from_extensions as _source_document_from_extensions
from varno.office.rewrite import copy_zip_info, copy_zip_info as _copy_zip_info, copy_zip_member, copy_zip_member as _copy_zip_member, rewrite_package, rewrite_package as _rewrite_package, rewrite_xml_part, rewrite_xml_part as _rewrite_xml_part
from varno.office.spool import RewriteProgress, RewriteProgress as _RewriteProgress, TranslationSpool, TranslationSpool as _TranslationSpool
from varno.office.translations import (
    close_iterator, close_iterator as _close_iterator,
    translation_items_for, translation_items_for as _translation_items_for,
    translation_text, translation_text as _translation_text,
    validate_translation_limits, validate_translation_limits as _validate_translation_limits,
)
from varno.office.xml_writer import BoundedXmlWriter, BoundedXmlWriter as _BoundedXmlWriter, serialize_xml_bounded, serialize_xml_bounded as _serialize_xml_bounded, serialized_xml_size, serialized_xml_size as _serialized_xml_size, write_xml, write_xml as _write_xml

__all__ = [
    "_BoundedXmlWriter",
    "_RewriteProgress",
    "_TranslationSpool",
    "check_document",
    "check_options_or_none",
    "_close_iterator",
    "_commit_target_outputs",
    "_copy_zip_info",
    "_copy_zip_member",
    "_handle_missing_office_translation",
    "reinsert",
    "_replace_docx_paragraph",
    "_replace_pptx_paragraph",
    "_rewrite_docx_part",
    "_rewrite_package",
    "_rewrite_pptx_alt_text",
    "_rewrite_pptx_comments",
    "_rewrite_pptx_metadata",
    "_rewrite_pptx_part",
    "_rewrite_xml_part",
    "_selected_document",
    "_serialize_xml_bounded",
    "_serialized_xml_size",
    "_source_document_from_extensions",
    "_target_output_names",
    "_temporary_output_path",
    "_translation_items_for",
    "_translation_text",
    "_use_worker",
    "_validate_translation_limits",
    "_validate_written_package",
    "_write_output",
    "_write_target_outputs",
    "_write_xml",
]
