import pytest

import varno.data.structure

# Behaviour such as the refusal to subclass a record from Python belongs to
# the mypyc-compiled build only.
COMPILED = varno.data.structure.__file__.endswith(".so")


def pytest_collection_modifyitems(config: pytest.Config, items: list[pytest.Item]) -> None:
    if COMPILED:
        return
    skip = pytest.mark.skip(reason="needs the mypyc-compiled build; running the interpreted sources")
    for item in items:
        if "compiled_only" in item.keywords:
            item.add_marker(skip)
