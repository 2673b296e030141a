"""The exception tree of the Office path.

Every class is a plain subclass built with one English message; callers
catch `OfficeError` for all of them. The worker client raises the runtime,
protocol, worker, timeout and reinsertion errors; the package and validation
errors belong to the in-process Office path.
"""

from __future__ import annotations


class OfficeError(Exception):
    """Common base of every Office error."""


class OfficeRuntimeUnavailable(OfficeError):
    """No usable worker runtime: executable, runtime package or metadata missing or wrong."""


class OfficeProtocolError(OfficeError):
    """A frame or payload from the worker breaks the protocol."""


class OfficeProtocolVersionError(OfficeProtocolError):
    """The runtime record names another protocol major version."""


class OfficeWorkerError(OfficeError):
    """The worker process failed, ended unexpectedly or reported an error."""


class OfficeTimeoutError(OfficeError):
    """A startup, idle or total time limit of the worker ran out."""


class OfficeCancelledError(OfficeError):
    """Exported for callers; cancellation itself raises AsyncExportCancelled."""


class OfficePackageError(OfficeError):
    """A package is unsafe or malformed."""


class OfficeUnsupportedPackageError(OfficePackageError):
    """A package is well formed but of a kind that is not served."""


class OfficeValidationError(OfficeError):
    """A written package fails the check its validation mode selects."""


class OfficeReinsertionError(OfficeError):
    """Reinsertion limits or policies are violated."""
