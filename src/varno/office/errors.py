"""The exception tree of the Office path.

Every class is a plain subclass built with one English message; callers
catch `OfficeError` for all of them. The worker client raises the runtime,
protocol, worker, timeout and reinsertion errors; the package and validation
errors belong to the in-process Office path. A package, policy or limit
refusal that the worker reports is raised as one of the `OfficeWorker*`
classes below, each a subclass of both `OfficeWorkerError` and the class the
in-process path raises for the same refusal, so one handler catches both roads.
"""

from __future__ import annotations

from typing import TypeVar

_Class = TypeVar("_Class", bound=type)


def _python_class(cls: _Class) -> _Class:
    """Returns the class unchanged. Marked so, a class stays an ordinary
    Python class in the compiled build, which lets the worker's errors below
    derive from two of them."""
    return cls


@_python_class
class OfficeError(Exception):
    """Common base of every Office error."""


@_python_class
class OfficeRuntimeUnavailable(OfficeError):
    """No usable worker runtime: executable, runtime package or metadata missing or wrong."""


@_python_class
class OfficeProtocolError(OfficeError):
    """A frame or payload from the worker breaks the protocol."""


@_python_class
class OfficeProtocolVersionError(OfficeProtocolError):
    """The runtime record names another protocol major version."""


@_python_class
class OfficeWorkerError(OfficeError):
    """The worker process failed, ended unexpectedly or reported an error."""


@_python_class
class OfficeTimeoutError(OfficeError):
    """A startup, idle or total time limit of the worker ran out."""


@_python_class
class OfficeCancelledError(OfficeError):
    """Exported for callers; cancellation itself raises AsyncExportCancelled."""


@_python_class
class OfficePackageError(OfficeError):
    """A package is unsafe or malformed."""


@_python_class
class OfficeUnsupportedPackageError(OfficePackageError):
    """A package is well formed but of a kind that is not served."""


@_python_class
class OfficeValidationError(OfficeError):
    """A written package fails the check its validation mode selects."""


@_python_class
class OfficeReinsertionError(OfficeError):
    """Reinsertion limits or policies are violated."""


@_python_class
class OfficeWorkerPackageError(OfficeWorkerError, OfficePackageError):
    """The worker found a package unsafe or malformed."""


@_python_class
class OfficeWorkerUnsupportedPackageError(OfficeWorkerPackageError, OfficeUnsupportedPackageError):
    """The worker found a package of a kind that is not served."""


@_python_class
class OfficeWorkerReinsertionError(OfficeWorkerError, OfficeReinsertionError):
    """The worker refused a reinsertion under its limits or policies."""
