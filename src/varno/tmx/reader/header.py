"""The `header` element of a TMX file."""

from __future__ import annotations

from typing import Any

from varno.type_checks import expected_type_error as _type_error
from varno.tmx.reader.models import HeaderData
from varno.io.xml_reading import element_children, local_name

_UNKNOWN_ORIGIN = "unknown_origin"
# The TMX marker for "any language may be the source".
_ANY_SOURCE = "*all*"


def _optional_text(value: object) -> str | None:
    if value is None or isinstance(value, str):
        return value
    raise _type_error("str or None", value)


class TmxHeaderParser:
    """Turns a TMX `header` element into a `HeaderData`; keeps no state."""

    def __init__(self) -> None:
        pass

    def parse(self, element: Any) -> HeaderData:
        attrs: Any = element.attrib
        tool = _optional_text(attrs.get("creationtool"))
        if not tool:
            tool = _UNKNOWN_ORIGIN
        raw_version = _optional_text(attrs.get("creationtoolversion"))
        version = raw_version if raw_version else ""
        origin = (tool + " " + version).strip()
        creationdate = _optional_text(attrs.get("creationdate"))
        timestamp = creationdate if creationdate else ""
        extensions: dict[str, str] = {"input_format": "tmx"}
        self._add_if_present(extensions, "admin_locale", _optional_text(attrs.get("adminlang")))
        self._add_if_present(extensions, "data_type", _optional_text(attrs.get("datatype")))
        self._add_if_present(extensions, "segmentation", _optional_text(attrs.get("segtype")))
        self._add_if_present(extensions, "translation_memory_format", _optional_text(attrs.get("o-tmf")))
        self._add_if_present(extensions, "tool_name", tool)
        self._add_if_present(extensions, "tool_version", raw_version)
        raw_source = _optional_text(attrs.get("srclang"))
        srclang = raw_source if raw_source and raw_source != _ANY_SOURCE else ""
        raw_target = _optional_text(attrs.get("tgtlang"))
        tgtlang = raw_target if raw_target else ""
        for child in element_children(element):
            tag: object = child.tag
            if not isinstance(tag, str):
                # Comments and processing instructions say nothing about the document.
                continue
            name = local_name(tag)
            text = _optional_text(child.text)
            if name == "prop":
                prop_type = _optional_text(child.get("type"))
                key = "property." + self._normalize_key(prop_type if prop_type else "unknown")
                extensions[key] = text if text is not None else ""
            elif text:
                extensions["property." + self._normalize_key(name)] = text
        return HeaderData(origin=origin, timestamp=timestamp, srclang=srclang, tgtlang=tgtlang, extensions=extensions)

    def _add_if_present(self, extensions: dict[str, str], key: str, value: str | None) -> None:
        if value:
            extensions[key] = value

    def _normalize_key(self, value: str) -> str:
        return value.lower().replace(" ", "_").replace("-", "_")
