from pathlib import Path
from typing import Callable

import pytest


@pytest.fixture
def write_file(tmp_path: Path) -> Callable[[str, str], str]:
    def write(name: str, content: str) -> str:
        path = tmp_path / name
        path.write_text(content, encoding="utf-8")
        return str(path)

    return write


def xliff12(units: str, source: str = "en", target: str | None = "de", datatype: str = "plaintext") -> str:
    target_attr = f' target-language="{target}"' if target else ""
    return (
        '<?xml version="1.0" encoding="UTF-8"?>'
        '<xliff version="1.2" xmlns="urn:oasis:names:tc:xliff:document:1.2">'
        f'<file original="f.txt" datatype="{datatype}" source-language="{source}"{target_attr}><body>'
        f"{units}</body></file></xliff>"
    )


def tmx14(units: str, srclang: str = "en") -> str:
    return (
        '<?xml version="1.0" encoding="UTF-8"?><tmx version="1.4">'
        f'<header creationtool="t" creationtoolversion="1" segtype="sentence" o-tmf="x" adminlang="en" srclang="{srclang}" datatype="plaintext"/>'
        f"<body>{units}</body></tmx>"
    )


def tmx_unit(source: str, target: str, tuid: str | None = None, lang: str = "de") -> str:
    tuid_attr = f' tuid="{tuid}"' if tuid is not None else ""
    return (
        f'<tu{tuid_attr}><tuv xml:lang="en"><seg>{source}</seg></tuv>'
        f'<tuv xml:lang="{lang}"><seg>{target}</seg></tuv></tu>'
    )
