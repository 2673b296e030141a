"""Finding the worker executable, reading its runtime record and checking
the executable against the record's digest.

Nothing is cached: every call reads `VARNO_OFFICE_WORKER`, the runtime
package `varno_office_runtime` and its `runtime.json` again. Failures raise
`OfficeRuntimeUnavailable` (missing executable, package or metadata, digest
mismatch) or `OfficeProtocolVersionError` (another protocol major); the JSON
reader's, the text decoder's and the file system's own errors pass through.
"""

from __future__ import annotations

import hashlib
import importlib
import json
import math
import os
from functools import partial
from pathlib import Path
from types import ModuleType
from typing import Any, Final

from varno.type_checks import expected_type_error
from varno.office.errors import OfficeProtocolVersionError, OfficeRuntimeUnavailable
from varno.office.models import OfficeRuntimeInfo

PROTOCOL_MAJOR: Final = 1
PROTOCOL_MINOR: Final = 0

RUNTIME_PACKAGE: Final = "varno_office_runtime"
WORKER_ENVIRONMENT_VARIABLE: Final = "VARNO_OFFICE_WORKER"

# The digest is computed in reads of this size, so the executable is never
# held in memory whole.
_DIGEST_CHUNK_BYTES: Final = 1024 * 1024

FALLBACK_RUNTIME: Final = OfficeRuntimeInfo(
    worker_version="python-fallback",
    protocol_major=PROTOCOL_MAJOR,
    protocol_minor=PROTOCOL_MINOR,
)
PYTHON_FALLBACK_RUNTIME: Final = FALLBACK_RUNTIME


def _executable_name() -> str:
    return "varno-office.exe" if os.name == "nt" else "varno-office"


def _runtime_module() -> ModuleType | None:
    """The runtime package, or None when it is not installed."""
    try:
        return importlib.import_module(RUNTIME_PACKAGE)
    except ModuleNotFoundError as error:
        if error.name != RUNTIME_PACKAGE:
            raise
        return None


def _package_directory(module: ModuleType) -> Path | None:
    """The directory of a runtime package installed on the file system; None
    for one only its loader can open (an archive)."""
    location: object = getattr(module, "__file__", None)
    if not isinstance(location, str):
        return None
    directory = Path(location).parent
    return directory if directory.is_dir() else None


def _package_resource(module: ModuleType) -> Any:
    # Loaded only for a package the file system does not hold: the resource
    # machinery costs a fresh process more than the rest of the lookup.
    resources: Any = importlib.import_module("importlib.resources")
    return resources.files(module.__name__)


def _package_executable(module: ModuleType) -> Path:
    directory = _package_directory(module)
    if directory is not None:
        return directory / "bin" / _executable_name()
    # Nothing inside an archive can be run: the path names where the
    # executable would be, so that the existence check names it.
    return Path(str(_package_resource(module).joinpath("bin").joinpath(_executable_name())))


def executable_path() -> Path:
    """The worker executable: `VARNO_OFFICE_WORKER` when set, else the runtime package's."""
    override = os.environ.get(WORKER_ENVIRONMENT_VARIABLE, "")
    if override:
        if not os.path.exists(override):
            raise OfficeRuntimeUnavailable(f"Office worker executable not found: {override}")
        return Path(override)
    module = _runtime_module()
    if module is None:
        raise OfficeRuntimeUnavailable("Install varno-python[office] to use the external Office worker runtime.")
    own: object = getattr(module, "executable_path", None)
    if callable(own):
        return Path(own())
    path = _package_executable(module)
    if not os.path.exists(path):
        raise OfficeRuntimeUnavailable(f"Office worker executable not found: {path}")
    return path


def _runtime_json_text(module: ModuleType) -> str:
    directory = _package_directory(module)
    if directory is not None:
        return (directory / "runtime.json").read_text(encoding="utf-8")
    text: str = _package_resource(module).joinpath("runtime.json").read_text(encoding="utf-8")
    return text


def _load_runtime_json(module: ModuleType) -> dict[str, Any]:
    """The parsed runtime.json of the runtime package, keys as text, in the file's order."""
    try:
        text = _runtime_json_text(module)
    except FileNotFoundError:
        raise OfficeRuntimeUnavailable("Office runtime metadata is missing") from None
    parsed: object = json.loads(text)
    if not isinstance(parsed, dict):
        raise OfficeRuntimeUnavailable("Office runtime metadata must be a JSON object")
    return {str(key): value for key, value in parsed.items()}


def _metadata_int(metadata: dict[str, Any], key: str) -> int:
    """An integer field: integers and booleans as they are, decimal text parsed
    (ValueError otherwise), a whole number written with a fraction (1.0) as
    that integer, anything else 0."""
    value: object = metadata.get(key, 0)
    if isinstance(value, int):
        return int(value)
    if isinstance(value, str):
        return int(value, 10)
    if isinstance(value, float) and math.isfinite(value) and value.is_integer():
        return int(value)
    return 0


def _metadata_text(metadata: dict[str, Any], key: str) -> str:
    """A text field: text as it is, null or a missing key as empty text, any
    other value as its JSON text."""
    value: object = metadata.get(key)
    if value is None:
        return ""
    if isinstance(value, str):
        return value
    return json.dumps(value, separators=(",", ":"))


def _metadata_digest(metadata: dict[str, Any]) -> str:
    # An integrity value that is present but no text (null included) is a
    # broken record, not a request to skip the check.
    if "sha256" not in metadata:
        return ""
    value: object = metadata["sha256"]
    if not isinstance(value, str):
        raise OfficeRuntimeUnavailable("Office runtime metadata sha256 must be a string")
    return value


def load_runtime_info() -> OfficeRuntimeInfo:
    """The installed runtime's record, or the fallback record without a runtime package."""
    module = _runtime_module()
    if module is None:
        return FALLBACK_RUNTIME
    metadata = _load_runtime_json(module)
    info = OfficeRuntimeInfo(
        worker_version=_metadata_text(metadata, "worker_version"),
        protocol_major=_metadata_int(metadata, "protocol_major"),
        protocol_minor=_metadata_int(metadata, "protocol_minor"),
        rid=_metadata_text(metadata, "rid"),
        build_commit=_metadata_text(metadata, "build_commit"),
        openxml_sdk_version=_metadata_text(metadata, "openxml_sdk_version"),
        sha256=_metadata_digest(metadata),
    )
    if info.protocol_major != PROTOCOL_MAJOR:
        raise OfficeProtocolVersionError(
            f"Office runtime protocol {info.protocol_major}.{info.protocol_minor} is incompatible "
            f"with client protocol {PROTOCOL_MAJOR}.{PROTOCOL_MINOR}"
        )
    return info


def validate_executable_digest(path: str | os.PathLike[str], expected_sha256: str) -> None:
    """OfficeRuntimeUnavailable unless the file's SHA-256 equals `expected_sha256`
    (case aside); an empty expected value skips the check."""
    if not isinstance(expected_sha256, str):
        raise expected_type_error("str", expected_sha256)
    if not expected_sha256:
        return
    digest = hashlib.sha256()
    with open(path, "rb") as stream:
        read_chunk = partial(stream.read, _DIGEST_CHUNK_BYTES)
        for chunk in iter(read_chunk, b""):
            digest.update(chunk)
    if digest.hexdigest().lower() != expected_sha256.lower():
        raise OfficeRuntimeUnavailable("Office worker executable digest mismatch")
