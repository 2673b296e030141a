"""varno: a localization toolkit.

Read translation and document files into one document model, write the model
out in any supported format, write translations back into copies of original
files, and keep a translation memory in PostgreSQL.

The public names load at their first access: `varno.parse`, `varno.stream`,
`varno.export`, `varno.write`, `varno.convert`, `varno.async_`,
`varno.database`, `varno.placeholders`, `varno.types` and the facade `Varno`.
"""

import sys as _sys

from varno._api import MovedModuleFinder as _MovedModuleFinder
from varno._api import bind_upward_homes as _bind_upward_homes
from varno._api import get_attribute as __getattr__
from varno._api import public_dir as __dir__

# The older names of modules that moved load as the modules they moved to.
_sys.meta_path.insert(0, _MovedModuleFinder())
# What the records offer from above them (export, regen, spools, moved names) loads at its first use.
_bind_upward_homes()
