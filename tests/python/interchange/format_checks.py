"""The rules of XLIFF 1.2, XLIFF 2.0/2.1 and TMX 1.4 that a writer can break,
checked on a whole file with lxml: the TMX DTD, restated; for XLIFF, the
content models of the inline elements (restated from the schemas) and the
cross-reference rules of codes that a schema states as keys (unique ids,
a start before its end, every non-isolated start and every annotation
marker ended in its unit).

`problems(path)` lists what a file breaks; a file is valid when the list is
empty. The checks are the same for an input and for what was written from
it, so that "valid where the input was" compares like with like.
"""

from __future__ import annotations

import io
from pathlib import Path

from lxml import etree

PARSER = etree.XMLParser(resolve_entities=False, no_network=True, load_dtd=False, huge_tree=True)

# The inline content of a TMX 1.4 segment, which the code checks read on
# their own.
TMX_SEG_DTD = """
<!ELEMENT seg (#PCDATA | bpt | ept | it | ph | hi | ut)*>
<!ELEMENT bpt (#PCDATA | sub)*>
<!ATTLIST bpt i CDATA #REQUIRED x CDATA #IMPLIED type CDATA #IMPLIED>
<!ELEMENT ept (#PCDATA | sub)*>
<!ATTLIST ept i CDATA #REQUIRED>
<!ELEMENT it (#PCDATA | sub)*>
<!ATTLIST it pos (begin | end) #REQUIRED x CDATA #IMPLIED type CDATA #IMPLIED>
<!ELEMENT ph (#PCDATA | sub)*>
<!ATTLIST ph x CDATA #IMPLIED assoc CDATA #IMPLIED type CDATA #IMPLIED>
<!ELEMENT ut (#PCDATA | sub)*>
<!ATTLIST ut x CDATA #IMPLIED>
<!ELEMENT hi (#PCDATA | bpt | ept | it | ph | hi | ut)*>
<!ATTLIST hi x CDATA #IMPLIED type CDATA #IMPLIED>
<!ELEMENT sub (#PCDATA | bpt | ept | it | ph | hi | ut)*>
<!ATTLIST sub datatype CDATA #IMPLIED type CDATA #IMPLIED>
"""

TMX_DTD = (
    """
<!ELEMENT tmx (header, body)>
<!ATTLIST tmx version CDATA #REQUIRED>
<!ELEMENT header (note | ude | prop)*>
<!ATTLIST header creationtool CDATA #REQUIRED creationtoolversion CDATA #REQUIRED
    segtype (block | paragraph | sentence | phrase) #REQUIRED o-tmf CDATA #REQUIRED adminlang CDATA #REQUIRED
    srclang CDATA #REQUIRED datatype CDATA #REQUIRED o-encoding CDATA #IMPLIED creationdate CDATA #IMPLIED
    creationid CDATA #IMPLIED changedate CDATA #IMPLIED changeid CDATA #IMPLIED>
<!ELEMENT note (#PCDATA)>
<!ATTLIST note xml:lang CDATA #IMPLIED o-encoding CDATA #IMPLIED>
<!ELEMENT prop (#PCDATA)>
<!ATTLIST prop type CDATA #REQUIRED xml:lang CDATA #IMPLIED o-encoding CDATA #IMPLIED>
<!ELEMENT ude (map+)>
<!ATTLIST ude name CDATA #REQUIRED base CDATA #IMPLIED>
<!ELEMENT map EMPTY>
<!ATTLIST map unicode CDATA #REQUIRED code CDATA #IMPLIED ent CDATA #IMPLIED subst CDATA #IMPLIED>
<!ELEMENT body (tu*)>
<!ELEMENT tu ((note | prop)*, tuv+)>
<!ATTLIST tu tuid CDATA #IMPLIED o-encoding CDATA #IMPLIED datatype CDATA #IMPLIED usagecount CDATA #IMPLIED
    lastusagedate CDATA #IMPLIED creationtool CDATA #IMPLIED creationtoolversion CDATA #IMPLIED
    creationdate CDATA #IMPLIED creationid CDATA #IMPLIED changedate CDATA #IMPLIED segtype CDATA #IMPLIED
    changeid CDATA #IMPLIED o-tmf CDATA #IMPLIED srclang CDATA #IMPLIED>
<!ELEMENT tuv ((note | prop)*, seg)>
<!ATTLIST tuv xml:lang CDATA #REQUIRED o-encoding CDATA #IMPLIED datatype CDATA #IMPLIED
    usagecount CDATA #IMPLIED lastusagedate CDATA #IMPLIED creationtool CDATA #IMPLIED
    creationtoolversion CDATA #IMPLIED creationdate CDATA #IMPLIED creationid CDATA #IMPLIED
    changedate CDATA #IMPLIED o-tmf CDATA #IMPLIED changeid CDATA #IMPLIED>"""
    + TMX_SEG_DTD
)

NS12 = "urn:oasis:names:tc:xliff:document:1.2"
NS2_PREFIX = "urn:oasis:names:tc:xliff:document:2."

# XLIFF 1.2: which inline elements each may hold (None: text only), and its required attributes.
_INLINE_12: dict[str, tuple[frozenset[str] | None, tuple[str, ...]]] = {}
_CONTENT_12 = frozenset({"g", "bpt", "ept", "ph", "it", "mrk", "x", "bx", "ex"})
for _name in ("source", "target", "seg-source", "g", "mrk"):
    _INLINE_12[_name] = (_CONTENT_12, ())
for _name in ("bpt", "ept", "ph", "it"):
    _INLINE_12[_name] = (frozenset({"sub"}), ("id",))
_INLINE_12["sub"] = (_CONTENT_12, ())
for _name in ("x", "bx", "ex"):
    _INLINE_12[_name] = (frozenset(), ("id",))
_INLINE_12["g"] = (_CONTENT_12, ("id",))
_INLINE_12["mrk"] = (_CONTENT_12, ("mtype",))

# XLIFF 2: the same for the core inline elements.
_CONTENT_2 = frozenset({"cp", "ph", "pc", "sc", "ec", "mrk", "sm", "em"})
_INLINE_2: dict[str, tuple[frozenset[str], tuple[str, ...]]] = {
    "source": (_CONTENT_2, ()),
    "target": (_CONTENT_2, ()),
    "pc": (_CONTENT_2, ("id",)),
    "mrk": (_CONTENT_2, ("id",)),
    "cp": (frozenset(), ("hex",)),
    "ph": (frozenset(), ("id",)),
    "sc": (frozenset(), ("id",)),
    "ec": (frozenset(), ()),
    "sm": (frozenset(), ("id",)),
    "em": (frozenset(), ("startRef",)),
}


def problems(path: Path | str) -> list[str]:
    """What the file breaks of its format's rules; empty when it holds to them."""
    try:
        tree = etree.parse(str(path), PARSER)
    except etree.XMLSyntaxError as error:
        return ["not well-formed: " + str(error)]
    root = tree.getroot()
    local = etree.QName(root).localname
    if local == "tmx":
        return _tmx_problems(root)
    namespace = etree.QName(root).namespace or ""
    if namespace.startswith(NS2_PREFIX):
        return _xliff2_problems(root, namespace)
    return _xliff12_problems(root)


def _tmx_problems(root: etree._Element) -> list[str]:
    dtd = etree.DTD(io.StringIO(TMX_DTD))
    found = [] if dtd.validate(root) else [str(error) for error in dtd.error_log.filter_from_errors()]
    for seg in root.iter("seg"):
        begins = [code.get("i") for code in seg.iter("bpt")]
        ends = [code.get("i") for code in seg.iter("ept")]
        if len(set(begins)) != len(begins) or sorted(begins) != sorted(ends):
            found.append(f"line {seg.sourceline}: bpt/ept do not pair: {begins} {ends}")
    return found


def _inline(element: etree._Element, rules: dict, namespace: str, found: list[str]) -> None:
    """The content model of `element` and every inline element in it."""
    allowed, required = rules[etree.QName(element).localname]
    for attribute in required:
        if element.get(attribute) is None:
            found.append(f"line {element.sourceline}: {etree.QName(element).localname} without {attribute}")
    for child in element:
        if not isinstance(child.tag, str):
            continue
        name = etree.QName(child)
        if name.namespace != namespace:
            found.append(f"line {child.sourceline}: foreign element {child.tag} in inline content")
        elif allowed is None or name.localname not in allowed:
            found.append(f"line {child.sourceline}: {name.localname} inside {etree.QName(element).localname}")
        else:
            _inline(child, rules, namespace, found)


def _xliff12_problems(root: etree._Element) -> list[str]:
    found: list[str] = []
    if etree.QName(root).namespace != NS12:
        return [f"root {root.tag} is not XLIFF 1.2"]
    for file in root.iter(f"{{{NS12}}}file"):
        for attribute in ("original", "source-language", "datatype"):
            if file.get(attribute) is None:
                found.append(f"line {file.sourceline}: file without {attribute}")
    for unit in root.iter(f"{{{NS12}}}trans-unit"):
        if unit.get("id") is None or unit.find(f"{{{NS12}}}source") is None:
            found.append(f"line {unit.sourceline}: trans-unit without id or source")
        for name in ("source", "target", "seg-source"):
            for content in unit.findall(f"{{{NS12}}}{name}"):
                _inline(content, _INLINE_12, NS12, found)
                _pairs_12(content, found)
        _segment_nesting_12(unit, found)
    return found


def _segment_places(content: etree._Element) -> dict[str, tuple[str, ...]]:
    """Each segment marker's mid with the codes (`g` ids) it stands in."""
    places: dict[str, tuple[str, ...]] = {}
    for marker in content.iter(f"{{{NS12}}}mrk"):
        if marker.get("mtype") != "seg":
            continue
        around: list[str] = []
        parent = marker.getparent()
        while parent is not None and parent is not content:
            if etree.QName(parent).localname == "g":
                around.append(parent.get("id") or "")
            parent = parent.getparent()
        places[marker.get("mid") or ""] = tuple(reversed(around))
    return places


def _segment_nesting_12(unit: etree._Element, found: list[str]) -> None:
    """The segment markers of a target stand in the codes that hold them in
    the `seg-source`: a segment is the same span of both."""
    segmented = unit.find(f"{{{NS12}}}seg-source")
    target = unit.find(f"{{{NS12}}}target")
    if segmented is None or target is None:
        return
    expected = _segment_places(segmented)
    for mid, around in _segment_places(target).items():
        if mid in expected and expected[mid] != around:
            found.append(
                f"line {target.sourceline}: segment marker {mid!r} inside codes {list(around)},"
                f" in the seg-source inside {list(expected[mid])}"
            )


def _pairs_12(content: etree._Element, found: list[str]) -> None:
    """A `bpt` and its `ept` share an id (or rid), the start first."""
    opened: list[str] = []
    for code in content.iter(f"{{{NS12}}}bpt", f"{{{NS12}}}ept"):
        key = code.get("rid") or code.get("id") or ""
        if etree.QName(code).localname == "bpt":
            opened.append(key)
        elif key in opened:
            opened.remove(key)
        else:
            found.append(f"line {code.sourceline}: ept {key!r} without its bpt before it")
    for key in opened:
        found.append(f"line {content.sourceline}: bpt {key!r} without its ept")


def _xliff2_problems(root: etree._Element, namespace: str) -> list[str]:
    found: list[str] = []
    for unit in root.iter(f"{{{namespace}}}unit"):
        for side in ("source", "target"):
            contents = [
                content
                for segment in unit
                if isinstance(segment.tag, str) and etree.QName(segment).localname in ("segment", "ignorable")
                for content in segment.findall(f"{{{namespace}}}{side}")
            ]
            for content in contents:
                _inline(content, _INLINE_2, namespace, found)
            _pairs_2(unit, contents, namespace, found)
    return found


def _pairs_2(unit: etree._Element, contents: list[etree._Element], namespace: str, found: list[str]) -> None:
    """The keys of one side of a unit: ids unique, every `sc` not marked
    isolated ended by an `ec` naming it later in the unit, and the reverse."""
    where = f"unit {unit.get('id')!r} (line {unit.sourceline})"
    ids: list[str] = []
    starts: dict[str, bool] = {}
    markers: dict[str, bool] = {}
    for content in contents:
        for code in content.iter():
            if not isinstance(code.tag, str) or etree.QName(code).namespace != namespace:
                continue
            name = etree.QName(code).localname
            if name in ("source", "target"):
                continue
            own = code.get("id")
            if own is not None and name != "ec":
                ids.append(own)
            if name == "sc" and code.get("isolated") != "yes":
                starts[own or ""] = False
            elif name == "ec" and code.get("isolated") == "yes":
                if code.get("id") is None or code.get("startRef") is not None:
                    found.append(f"{where}: isolated ec needs an id and no startRef")
                ids.append(code.get("id") or "")
            elif name == "ec":
                key = code.get("startRef") or ""
                if starts.get(key) is not False:
                    found.append(f"{where}: ec startRef={key!r} without an open sc before it")
                starts[key] = True
            elif name == "sm":
                markers[own or ""] = False
            elif name == "em":
                key = code.get("startRef") or ""
                if markers.get(key) is not False:
                    found.append(f"{where}: em startRef={key!r} without an open sm before it")
                markers[key] = True
    if len(set(ids)) != len(ids):
        found.append(f"{where}: ids not unique: {sorted(ids)}")
    for key, ended in starts.items():
        if not ended:
            found.append(f"{where}: sc {key!r} is not isolated and has no ec in its unit")
    for key, ended in markers.items():
        if not ended:
            found.append(f"{where}: sm {key!r} has no em in its unit")
