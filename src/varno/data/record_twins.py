"""The field tables of the records' twins, for the record base to fetch:
each record module registers `twin_table` when it loads, so that the base
below them names none of their modules, and the twins (with `dataclasses`)
are imported only when a table is first asked for."""

from __future__ import annotations


def twin_table() -> dict[str, type]:
    """The twin dataclasses of the package's records, by qualified name."""
    from varno.data import record_fields

    return record_fields.TWINS
