"""The private names of the reinsertion side, gathered in one place so
that `varno.office.backend` can offer them beside the reading side."""

from __future__ import annotations

from varno.office.commit import _commit_target_outputs, _target_output_names
from varno.office.docx_rewrite import _handle_missing_office_translation, _replace_docx_paragraph, _rewrite_docx_part
from varno.office.output import (
    _temporary_output_path,
    _use_worker,
    _validate_written_package,
    _write_output,
    _write_target_outputs,
)
from varno.office.pptx_rewrite import (
    _replace_pptx_paragraph,
    _rewrite_pptx_alt_text,
    _rewrite_pptx_comments,
    _rewrite_pptx_metadata,
    _rewrite_pptx_part,
)
from varno.office.reinsert import _check_document, _check_options_or_none, _reinsert, _selected_document, _source_document_from_extensions
from varno.office.rewrite import _copy_zip_info, _copy_zip_member, _rewrite_package, _rewrite_xml_part
from varno.office.spool import _RewriteProgress, _TranslationSpool
from varno.office.translations import (
    _close_iterator,
    _translation_items_for,
    _translation_text,
    _validate_translation_limits,
)
from varno.office.xml_writer import _BoundedXmlWriter, _serialize_xml_bounded, _serialized_xml_size, _write_xml

__all__ = [
    "_BoundedXmlWriter",
    "_RewriteProgress",
    "_TranslationSpool",
    "_check_document",
    "_check_options_or_none",
    "_close_iterator",
    "_commit_target_outputs",
    "_copy_zip_info",
    "_copy_zip_member",
    "_handle_missing_office_translation",
    "_reinsert",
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
