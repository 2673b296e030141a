import pytest

import varno.data.structure

# Behaviour such as the refusal to subclass a record from Python belongs to
# the mypyc-compiled build only.
COMPILED = varno.data.structure.__file__.endswith(".so")


def pytest_collection_modifyitems(config: pytest.Config, items: list[pytest.Item]) -> None:
    if COMPILED:
        # The compiled build calls the functions of its own modules directly,
        # so a fake put in a module's place there is never called.
        marker = "interpreted_only"
        skip = pytest.mark.skip(reason="a fake stands in for a function the compiled build calls directly")
    else:
        marker = "compiled_only"
        skip = pytest.mark.skip(reason="needs the mypyc-compiled build; running the interpreted sources")
    for item in items:
        if marker in item.keywords:
            item.add_marker(skip)
