"""Starting the extraction of a DOCX or PPTX read by path before the rest of
the Office road has loaded.

Loading the backend, the projection and the document model's Office parts
takes a fresh process tens of milliseconds that the worker can use. `begin`
starts the worker (when none runs yet) and sends it the extraction request
of the read about to begin, without waiting for an answer; the read then
takes the reply from that worker, matched by its path, format, locales and
options (`varno.office.process`). `end`, called however the read ended,
discards a request the read did not take.

Nothing here raises and nothing is checked beyond what picks the request:
when anything stands in the way, the read starts the worker itself and meets
the cause where it always does.
"""

from __future__ import annotations

import os
from pathlib import Path
from typing import Final

from varno.office import process
from varno.office.options import OfficeImportOptions
from varno.office.worker_choice import use_worker, use_worker as _use_worker
from varno.office.worker_paths import is_text_path

_FORMATS: Final = frozenset({"docx", "pptx"})


def begin(file_format: str, source: object, source_locale: object, target_locale: object, options: object) -> bool:
    """Send the extraction request of an import of `source` ahead; True when it went."""
    if file_format not in _FORMATS or not isinstance(source, (str, Path)):
        return False
    if not isinstance(source_locale, str) or (target_locale is not None and not isinstance(target_locale, str)):
        return False
    if options is None:
        options = OfficeImportOptions()
    elif not isinstance(options, OfficeImportOptions):
        return False
    # The path as the import hands it to the worker client.
    path = os.fspath(Path(source))
    if not is_text_path(path) or not use_worker():
        return False
    return process.begin_early_extraction(path, file_format, source_locale, target_locale, options)


def end() -> None:
    """Discard the request this thread sent ahead, unless its read took it."""
    process.forget_early_extraction()
