"""Option records, result records and the error tree of the Office path."""

import dataclasses

import pytest

from varno.office import errors as office_errors
from varno.office.errors import (OfficeError, OfficePackageError, OfficeProtocolError, OfficeProtocolVersionError,
                                 OfficeUnsupportedPackageError)
from varno.office.models import OfficeExportResult, OfficeRuntimeInfo, OfficeWarning
from varno.office.options import (ExtraTranslationPolicy, MissingTranslationPolicy, OfficeExportOptions,
                                  OfficeImportOptions, OfficeValidationMode, TagMismatchPolicy)
from varno.office.payloads import _options_payload

IMPORT_PAYLOAD = {
    "max_frame_bytes": 16777216, "max_unit_bytes": 8388608, "max_zip_entries": 10000,
    "max_compressed_bytes": 1073741824, "max_uncompressed_bytes": 4294967296, "max_compression_ratio": 100.0,
    "max_text_unit_chars": 1000000,
    **{flag: True for flag in (
        "include_headers_footers", "include_comments", "include_slides", "include_speaker_notes", "include_notes",
        "include_slide_masters", "include_slide_layouts", "include_notes_masters", "include_handout_masters",
        "include_master_layout_content", "include_alt_text", "include_charts", "include_diagrams",
        "include_document_metadata", "include_hidden_slides")},
}


def test_default_payloads_list_the_worker_keys_in_order():
    assert list(_options_payload(OfficeImportOptions()).items()) == list(IMPORT_PAYLOAD.items())
    export = _options_payload(OfficeExportOptions())
    assert list(export.items()) == list(IMPORT_PAYLOAD.items()) + [
        ("max_translation_units", 1000000), ("max_translation_bytes", 1073741824),
        ("missing_translation_policy", "preserve"), ("extra_translation_policy", "warn")]
    assert type(export["missing_translation_policy"]) is str


def test_client_only_fields_never_reach_the_worker():
    changed = OfficeExportOptions(timeout_seconds=1, startup_timeout_seconds=2, idle_timeout_seconds=3,
                                  validation_mode=OfficeValidationMode.OFF,
                                  tag_mismatch_policy=TagMismatchPolicy.WARN)
    assert _options_payload(changed) == _options_payload(OfficeExportOptions())


def test_reals_are_stored_as_floats_and_integers_take_booleans():
    options = OfficeImportOptions(max_compression_ratio=50, max_zip_entries=True, timeout_seconds=5)
    assert options.max_compression_ratio == 50.0 and type(options.max_compression_ratio) is float
    assert type(options.timeout_seconds) is float
    assert options.max_zip_entries == 1
    assert type(_options_payload(options)["max_compression_ratio"]) is float


@pytest.mark.parametrize(
    "build, message",
    [
        (lambda: OfficeImportOptions(include_comments=1), "bool object expected; got int"),
        (lambda: OfficeImportOptions(max_zip_entries=1.5), "int object expected; got float"),
        (lambda: OfficeImportOptions(timeout_seconds="5"), "float object expected; got str"),
        (lambda: OfficeImportOptions(validation_mode="off"),
         "varno.office.options.OfficeValidationMode object expected; got str"),
        (lambda: OfficeExportOptions(missing_translation_policy=ExtraTranslationPolicy.WARN),
         "varno.office.options.MissingTranslationPolicy object expected; got varno.office.options.ExtraTranslationPolicy"),
        (lambda: OfficeExportOptions(max_translation_bytes=None), "int object expected; got None"),
    ],
)
def test_wrong_field_types_are_refused(build, message):
    with pytest.raises(TypeError, match=f"^{message}$"):
        build()


def test_records_are_frozen_values_without_range_checks():
    options = OfficeExportOptions(max_translation_units=0, max_frame_bytes=-1,
                                  validation_mode=OfficeValidationMode.OFF)
    assert options.max_translation_units == 0
    with pytest.raises(dataclasses.FrozenInstanceError):
        options.max_frame_bytes = 5
    with pytest.raises(dataclasses.FrozenInstanceError):
        del options.max_frame_bytes
    with pytest.raises((AttributeError, TypeError)):
        options.unknown = 1
    assert OfficeImportOptions(30.0) == OfficeImportOptions(timeout_seconds=30)
    assert hash(OfficeImportOptions(30.0)) == hash(OfficeImportOptions(timeout_seconds=30))
    assert OfficeImportOptions() != OfficeExportOptions()
    fields = [f.name for f in dataclasses.fields(OfficeExportOptions)]
    assert fields[25:] == ["validation_mode", "missing_translation_policy", "extra_translation_policy",
                           "tag_mismatch_policy", "max_translation_units", "max_translation_bytes"]
    assert "timeout_seconds=120.0" in repr(OfficeImportOptions())


def test_enumerations_are_texts():
    assert [m.value for m in ExtraTranslationPolicy] == ["warn", "error"]
    assert MissingTranslationPolicy.WARN == "warn" and str(MissingTranslationPolicy.WARN) == "warn"
    assert [m.name for m in OfficeValidationMode] == ["OFF", "BASIC", "OPENXML"]


def test_result_records_defaults_and_checks():
    first, second = OfficeWarning("c", "m"), OfficeWarning("c", "m")
    assert (first.unit_id, first.part, first.extensions) == (None, None, {})
    assert first.extensions is not second.extensions
    result = OfficeExportResult("out.docx", 3)
    assert (result.warnings, result.source_fingerprint, result.output_bytes) == ((), "", 0)
    info = OfficeRuntimeInfo("1.0", 1, 0)
    assert (info.rid, info.build_commit, info.openxml_sdk_version, info.sha256) == ("", "", "", "")
    with pytest.raises(TypeError, match="^str or None object expected; got int$"):
        OfficeWarning("c", "m", unit_id=5)
    with pytest.raises(TypeError, match="^tuple object expected; got list$"):
        OfficeExportResult("x", 1, warnings=[])
    with pytest.raises(dataclasses.FrozenInstanceError):
        info.sha256 = "x"


def test_error_tree():
    classes = [getattr(office_errors, name) for name in (
        "OfficeRuntimeUnavailable", "OfficeProtocolError", "OfficeProtocolVersionError", "OfficeWorkerError",
        "OfficeTimeoutError", "OfficeCancelledError", "OfficePackageError", "OfficeUnsupportedPackageError",
        "OfficeValidationError", "OfficeReinsertionError")]
    assert all(issubclass(cls, OfficeError) and not issubclass(cls, ValueError) for cls in classes)
    assert issubclass(OfficeProtocolVersionError, OfficeProtocolError)
    assert issubclass(OfficeUnsupportedPackageError, OfficePackageError)
    assert str(OfficeProtocolError("bad frame")) == "bad frame"
