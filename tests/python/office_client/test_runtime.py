"""Finding the worker executable, reading runtime.json and the digest check."""

import hashlib
import json
import sys
import zipfile

import pytest

from varno.office import process, runtime
from varno.office.errors import OfficeProtocolVersionError, OfficeRuntimeUnavailable


@pytest.fixture
def no_runtime_package(monkeypatch, tmp_path):
    monkeypatch.delenv("VARNO_OFFICE_WORKER", raising=False)
    # A None entry makes the import fail with ModuleNotFoundError.
    monkeypatch.setitem(sys.modules, "varno_office_runtime", None)


def test_override_names_the_executable(monkeypatch, tmp_path, no_runtime_package):
    worker = tmp_path / "worker"
    worker.write_bytes(b"")
    monkeypatch.setenv("VARNO_OFFICE_WORKER", str(worker))
    assert runtime.executable_path() == worker
    assert process.worker_available()
    monkeypatch.setenv("VARNO_OFFICE_WORKER", str(tmp_path))
    assert runtime.executable_path() == tmp_path
    monkeypatch.setenv("VARNO_OFFICE_WORKER", str(tmp_path / "missing"))
    with pytest.raises(OfficeRuntimeUnavailable, match="^Office worker executable not found: .*missing$"):
        runtime.executable_path()
    assert not process.worker_available()


def test_without_runtime_package(monkeypatch, no_runtime_package):
    monkeypatch.setenv("VARNO_OFFICE_WORKER", "")
    with pytest.raises(OfficeRuntimeUnavailable,
                       match=r"^Install varno-python\[office\] to use the external Office worker runtime\.$"):
        runtime.executable_path()
    assert not process.worker_available()
    info = runtime.load_runtime_info()
    assert info is runtime.FALLBACK_RUNTIME is runtime.PYTHON_FALLBACK_RUNTIME
    assert (info.worker_version, info.protocol_major, info.protocol_minor, info.sha256) == ("python-fallback", 1, 0, "")


def test_package_executable_with_and_without_its_own_function(runtime_package):
    # With its own executable_path the package is trusted without an existence check.
    runtime_package.write_module(own_executable_path=True)
    assert runtime.executable_path() == runtime_package.executable
    assert not process.worker_available()
    runtime_package.write_module(own_executable_path=False)
    with pytest.raises(OfficeRuntimeUnavailable, match="^Office worker executable not found: .*bin/varno-office$"):
        runtime.executable_path()
    runtime_package.executable.write_bytes(b"")
    assert runtime.executable_path() == runtime_package.executable
    assert process.worker_available()


def test_package_in_an_archive(monkeypatch, tmp_path):
    # A runtime package the file system does not hold is read through its loader.
    archive = tmp_path / "runtime.zip"
    with zipfile.ZipFile(archive, "w") as bundle:
        bundle.writestr("varno_office_runtime/__init__.py", '"""Runtime package of a test."""\n')
        bundle.writestr("varno_office_runtime/runtime.json", json.dumps({"worker_version": "7.1", "protocol_major": 1}))
    monkeypatch.delenv("VARNO_OFFICE_WORKER", raising=False)
    monkeypatch.syspath_prepend(str(archive))
    monkeypatch.setitem(sys.modules, "varno_office_runtime", None)
    monkeypatch.delitem(sys.modules, "varno_office_runtime")
    assert runtime.load_runtime_info().worker_version == "7.1"
    with pytest.raises(OfficeRuntimeUnavailable, match="^Office worker executable not found: .*bin/varno-office$"):
        runtime.executable_path()


def test_metadata_is_read_afresh(runtime_package):
    runtime_package.write_record({"worker_version": "1.2", "protocol_major": 1, "protocol_minor": 9, "rid": "x",
                                  "build_commit": "abc", "openxml_sdk_version": "3", "sha256": "AB", "other": []})
    info = runtime.load_runtime_info()
    assert (info.worker_version, info.protocol_minor, info.rid, info.build_commit,
            info.openxml_sdk_version, info.sha256) == ("1.2", 9, "x", "abc", "3", "AB")
    runtime_package.write_record({"protocol_major": 1})
    assert runtime.load_runtime_info().worker_version == ""


@pytest.mark.parametrize(
    "record, field, value",
    [
        ({"protocol_major": "1"}, "protocol_major", 1),
        ({"protocol_major": " +1 "}, "protocol_major", 1),
        ({"protocol_major": True}, "protocol_major", 1),
        # A whole number written with a fraction is that number, not 0.
        ({"protocol_major": 1.0, "protocol_minor": 2.0}, "protocol_minor", 2),
        ({"protocol_major": 1, "protocol_minor": 0.5}, "protocol_minor", 0),
        ({"protocol_major": 1, "protocol_minor": None}, "protocol_minor", 0),
        ({"protocol_major": 1, "worker_version": 5}, "worker_version", "5"),
        ({"protocol_major": 1, "worker_version": None}, "worker_version", ""),
        ({"protocol_major": 1, "sha256": ""}, "sha256", ""),
    ],
)
def test_metadata_field_conversion(runtime_package, record, field, value):
    runtime_package.write_record(record)
    assert getattr(runtime.load_runtime_info(), field) == value


@pytest.mark.parametrize(
    "record, error, message",
    [
        ("[1, 2]", OfficeRuntimeUnavailable, "^Office runtime metadata must be a JSON object$"),
        ({"protocol_major": 2, "protocol_minor": 3}, OfficeProtocolVersionError,
         r"^Office runtime protocol 2\.3 is incompatible with client protocol 1\.0$"),
        ({"protocol_minor": 4}, OfficeProtocolVersionError, r"^Office runtime protocol 0\.4 is incompatible"),
        ({"protocol_major": 1.5}, OfficeProtocolVersionError, r"^Office runtime protocol 0\.0 is incompatible"),
        ({"protocol_major": "one"}, ValueError, "invalid literal"),
        # A digest that is there but is no text must not become the text "None".
        ({"protocol_major": 1, "sha256": None}, OfficeRuntimeUnavailable,
         "^Office runtime metadata sha256 must be a string$"),
        ("{not json", json.JSONDecodeError, "Expecting property name"),
    ],
)
def test_bad_metadata(runtime_package, record, error, message):
    runtime_package.write_record(record)
    with pytest.raises(error, match=message):
        runtime.load_runtime_info()


def test_missing_metadata(runtime_package, monkeypatch, tmp_path):
    (runtime_package.package / "runtime.json").unlink()
    worker = tmp_path / "worker"
    worker.write_bytes(b"")
    monkeypatch.setenv("VARNO_OFFICE_WORKER", str(worker))
    assert process.worker_available()
    with pytest.raises(OfficeRuntimeUnavailable, match="^Office runtime metadata is missing$"):
        runtime.load_runtime_info()


@pytest.mark.parametrize(
    "content, expected, ok",
    [
        (b"worker", hashlib.sha256(b"worker").hexdigest(), True),
        (b"worker", hashlib.sha256(b"worker").hexdigest().upper(), True),
        (b"worker", hashlib.sha256(b"worker").hexdigest() + "\n", False),
        (b"worker!", hashlib.sha256(b"worker").hexdigest(), False),
        (b"", hashlib.sha256(b"").hexdigest(), True),
        (b"x" * (1024 * 1024), hashlib.sha256(b"x" * (1024 * 1024)).hexdigest(), True),
        (b"x" * (1024 * 1024 + 1), hashlib.sha256(b"x" * (1024 * 1024)).hexdigest(), False),
    ],
    ids=["match", "upper-case", "line-break", "other-file", "empty", "one-chunk", "chunk-and-a-byte"],
)
def test_digest_check(tmp_path, content, expected, ok):
    path = tmp_path / "worker"
    path.write_bytes(content)
    if ok:
        runtime.validate_executable_digest(path, expected)
    else:
        with pytest.raises(OfficeRuntimeUnavailable, match="^Office worker executable digest mismatch$"):
            runtime.validate_executable_digest(path, expected)


def test_empty_digest_opens_nothing(tmp_path):
    runtime.validate_executable_digest(tmp_path / "missing", "")
    with pytest.raises(FileNotFoundError):
        runtime.validate_executable_digest(tmp_path / "missing", "00")
    with pytest.raises(TypeError, match="^str object expected; got None$"):
        runtime.validate_executable_digest(tmp_path / "missing", None)


def test_executable_name(monkeypatch):
    assert runtime._executable_name() == "varno-office"
    monkeypatch.setattr("os.name", "nt")
    assert runtime._executable_name() == "varno-office.exe"
