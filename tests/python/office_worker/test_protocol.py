"""The worker's frame protocol and command loop, driven over its pipes."""

import uuid

import pytest

from office_frames import (CANCEL, DONE, DOCUMENT_START, EXTRACT, HELLO, READY, REINSERT, T_END, T_UNIT, UNIT,
                           build_docx, extract_request, frame, hello, run, wpara)


def test_empty_input_is_refused_before_the_handshake():
    session = run(b"")
    assert session.status == 1
    assert "Office worker expected hello frame" in session.stderr
    assert session.frames == []


def test_hello_then_end_of_input_gives_ready_and_status_0():
    rid = uuid.uuid4().bytes
    session = run(frame(HELLO, {}, rid))
    assert session.status == 0
    [ready] = session.frames
    assert (ready.frame_type, ready.request_id, ready.flags, ready.major, ready.minor) == (READY, rid, 1, 1, 0)
    assert ready.payload == {"required": {"worker": "varno-office", "worker_version": "0.5.3",
                                          "protocol_major": 1, "protocol_minor": 0}}
    assert session.raw[32:].startswith(b'{"required":{"worker":"varno-office"')


def test_cancel_between_requests_ends_with_status_2_and_no_output():
    session = run(hello() + frame(CANCEL, {}))
    assert session.status == 2
    assert session.types() == [READY]
    assert session.stderr == ""


@pytest.mark.parametrize(
    "stream, message",
    [
        (frame(EXTRACT, {}), "Office worker expected hello frame"),
        (hello() + hello(), "Unexpected Office protocol frame: Hello"),
        (hello() + frame(99, {}), "Unexpected Office protocol frame: 99"),
        (hello() + frame(T_UNIT, {}), "Unexpected Office protocol frame: TranslationUnit"),
        (hello() + b"VRN1\0\1", "Office protocol frame is truncated"),
        (hello() + frame(EXTRACT, {}, raw=b"{}")[:-1], "Office protocol payload is truncated"),
        (hello() + b"XXXX" + frame(EXTRACT, {})[4:], "Invalid Office protocol frame magic"),
        (hello() + frame(EXTRACT, {}, major=2), "Unsupported Office protocol major version: 2"),
        (hello() + frame(EXTRACT, None, raw=b"", length=4_294_967_295),
         "Office protocol frame exceeds max_frame_bytes"),
        (hello() + frame(EXTRACT, None, raw=b"x" * (16_777_216 + 1)), "Office protocol frame exceeds max_frame_bytes"),
        (hello() + frame(EXTRACT, None, raw=b"null"), "Office protocol payload must be a JSON object"),
        (hello() + frame(EXTRACT, None, raw=b"[]"), "Office protocol payload must be a JSON object"),
        (hello() + frame(EXTRACT, None, raw=b'"x"'), "Office protocol payload must be a JSON object"),
        (hello() + frame(EXTRACT, {"optional": {}}), "Office protocol frame is missing required object"),
        (hello() + frame(EXTRACT, {"required": None}), "Office protocol frame is missing required object"),
        (hello() + frame(EXTRACT, {"required": {"format": "docx"}}), "Office protocol field is missing: source_path"),
        (hello() + frame(EXTRACT, {"required": {"format": None, "source_path": "x"}}),
         "Office protocol field is missing: format"),
    ],
    ids=["first-not-hello", "second-hello", "unknown-type", "translation-unit-between-requests", "short-header",
         "short-payload", "magic", "major", "huge-length", "one-over-limit", "null", "array", "string",
         "no-required", "null-required", "missing-field", "null-field"],
)
def test_protocol_failures_end_with_status_1(stream, message):
    session = run(stream)
    assert session.status == 1
    assert message in session.stderr
    assert [f.frame_type for f in session.frames] in ([], [READY])


def test_failure_text_names_the_exception_class():
    session = run(hello() + frame(99, {}))
    assert session.stderr.startswith("Varno.Office.Core.OfficeException: Unexpected Office protocol frame: 99")


def test_empty_payload_is_invalid_json_and_flags_are_not_acted_on(tmp_path):
    assert run(hello() + frame(EXTRACT, None, raw=b"")).status == 1
    path = build_docx(tmp_path / "a.docx", wpara("word"))
    stream = hello() + extract_request(path, "docx")
    flagless = stream[:len(hello()) + 10] + b"\xff\xfe" + stream[len(hello()) + 12:]
    assert run(flagless).types() == [READY, DOCUMENT_START, UNIT, DONE]


def test_payload_of_exactly_the_limit_is_read(tmp_path):
    path = build_docx(tmp_path / "a.docx", wpara("word"))
    request = {"required": {"format": "docx", "source_path": str(path)}, "pad": ""}
    import json
    size = len(json.dumps(request).encode())
    request["pad"] = "x" * (16_777_216 - size)
    session = run(hello() + frame(EXTRACT, request))
    assert session.status == 0, session.stderr
    assert session.types() == [READY, DOCUMENT_START, UNIT, DONE]


def _reinsert_header(path, output, rid, options=None):
    required = {"format": "docx", "source_path": str(path), "output_path": str(output)}
    if options is not None:
        required["options"] = options
    return frame(REINSERT, {"required": required}, rid)


@pytest.mark.parametrize(
    "tail, message",
    [
        (lambda rid: frame(CANCEL, {}, rid), "Unexpected Office reinsertion frame: Cancel"),
        (lambda rid: frame(HELLO, {}, rid), "Unexpected Office reinsertion frame: Hello"),
        (lambda rid: frame(T_UNIT, {"required": {"unit_id": "x", "target": "y"}}, uuid.uuid4().bytes),
         "Office protocol request ID mismatch"),
        (lambda rid: frame(CANCEL, {}, uuid.uuid4().bytes), "Office protocol request ID mismatch"),
        (lambda rid: b"", "Office protocol ended before translation_end"),
        (lambda rid: frame(T_UNIT, {"required": {}}, rid), "Office protocol field is missing: target"),
        (lambda rid: frame(T_UNIT, {"required": {"target": "y"}}, rid), "Office protocol field is missing: unit_id"),
        (lambda rid: frame(T_UNIT, {}, rid), "Office protocol frame is missing required object"),
    ],
    ids=["cancel", "hello", "other-id", "other-id-wrong-type", "eof", "no-target", "no-unit-id", "no-required"],
)
def test_reinsertion_collection_failures(tmp_path, tail, message):
    path = build_docx(tmp_path / "a.docx", wpara("word"))
    rid = uuid.uuid4().bytes
    session = run(hello() + _reinsert_header(path, tmp_path / "out.docx", rid) + tail(rid))
    assert session.status == 1
    assert message in session.stderr
    assert session.types() == [READY]
    assert not (tmp_path / "out.docx").exists()


def test_translation_limit_is_checked_while_collecting(tmp_path):
    path = build_docx(tmp_path / "a.docx", wpara("word"))
    rid = uuid.uuid4().bytes
    header = _reinsert_header(path, tmp_path / "out.docx", rid, {"max_text_unit_chars": 0})
    empty = frame(T_UNIT, {"required": {"unit_id": "a", "target": ""}}, rid)
    long = frame(T_UNIT, {"required": {"unit_id": "b", "target": "x"}}, rid)
    session = run(hello() + header + empty + long + frame(T_END, {"required": {}}, rid))
    assert session.status == 1
    assert "Varno.Office.Core.OfficeReinsertionException: Office translation exceeds max_text_unit_chars" in session.stderr


@pytest.mark.parametrize(
    "options, ok",
    [
        ([], True),
        ({"max_compression_ratio": 50}, True),
        ({"max_zip_entries": 1.5}, False),
        ({"max_zip_entries": "10"}, False),
        ({"max_zip_entries": 2**31}, False),
        ({"include_comments": 1}, False),
        ({"missing_translation_policy": 3}, False),
        ({"max_zip_entries": None, "unknown": [1]}, True),
    ],
)
def test_option_types(tmp_path, options, ok):
    path = build_docx(tmp_path / "a.docx", wpara("word"))
    session = run(hello() + extract_request(path, "docx", options))
    assert (session.status == 0) is ok, session.stderr
    if not ok:
        key = next(iter(options))
        assert f"Office protocol option has an invalid type: {key}" in session.stderr


def test_reply_frames_are_limited_by_the_request(tmp_path):
    path = build_docx(tmp_path / "a.docx", wpara("word"))
    session = run(hello() + extract_request(path, "docx", {"max_frame_bytes": 10}))
    assert session.status == 1
    assert "Office protocol frame exceeds max_frame_bytes" in session.stderr
    assert session.types() == [READY]


def test_requests_follow_each_other_and_cancel_after_a_reply(tmp_path):
    path = build_docx(tmp_path / "a.docx", wpara("word"))
    first, second = uuid.uuid4().bytes, uuid.uuid4().bytes
    session = run(hello() + extract_request(path, "docx", rid=first) + extract_request(path, "docx", rid=second)
                  + frame(CANCEL, {}))
    assert session.status == 2
    assert session.types() == [READY, DOCUMENT_START, UNIT, DONE, DOCUMENT_START, UNIT, DONE]
    assert [f.request_id for f in session.frames[1:4]] == [first] * 3
    assert [f.request_id for f in session.frames[4:]] == [second] * 3
    assert all(f.flags == 1 and f.major == 1 and f.minor == 0 for f in session.frames)


def test_reader_going_away_ends_the_worker_with_status_1(tmp_path):
    import subprocess

    from office_frames import worker_path
    path = build_docx(tmp_path / "a.docx", "".join(wpara(f"paragraph {i}") for i in range(20_000)))
    proc = subprocess.Popen([str(worker_path())], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    proc.stdin.write(hello() + extract_request(path, "docx"))
    proc.stdin.close()
    proc.stdout.read(64)
    proc.stdout.close()
    assert proc.wait(timeout=60) == 1
    assert "write failed" in proc.stderr.read().decode()
