"""Bounded streaming XML rewriter: one pass from input to output, with the
elements of one name (the records) held whole and handed to a callback.

Outside records every node is written as it is parsed and then dropped, so
memory holds the open elements, one record (within the record limits) and
the comments and processing instructions after the root (within the epilog
limit). Output is UTF-8 with a fresh declaration and the input's final line
break; names, prefixes, attribute order, text, whitespace, comments,
processing instructions and entity references inside the root come
through, and an internal DTD subset is copied as written so that the
entities it declares stay declared. A record is serialised by lxml in one
call, so its empty elements keep their short form.

Errors: `ValueError` with fixed texts for structural faults and exceeded
limits, lxml's own errors for malformed input, `AsyncExportCancelled` once
the cancellation event is set. `_stream_xml_rewrite` commits its output
only when the whole run succeeds.
"""

from __future__ import annotations

import codecs
import re
from collections.abc import Callable
from pathlib import Path
from typing import Any, Protocol

from varno.exporters.regen import limits
from varno.io.doctype import confined_doctype, doctype_end
from varno.io.atomic import atomic_output_path, raise_if_cancelled
from varno.io.xml_reading import local_name
from varno.io.input_files import open_input

# lxml ships no type information; the binding is reached as an untyped module.
from lxml import etree  # type: ignore[import-untyped]

_EVENTS = ("start", "end", "comment", "pi")

# The namespace declarations lxml puts first in a serialised element's start
# tag, for every namespace in scope that the subtree uses.
_START_TAG_DECLARATIONS = re.compile(rb'^<[^\s>/]+((?:\s+xmlns(?::[^\s=]+)?="[^"]*")*)')
_DECLARATION = re.compile(rb'\s+xmlns(?::([^\s=]+))?="([^"]*)"')

Callback = Callable[[Any], object]


class _XmlElementContext(Protocol):
    def __enter__(self) -> None: ...
    def __exit__(self, exc_type: object, exc_value: object, traceback: object) -> None: ...


class _XmlWriter(Protocol):
    def element(self, tag: str, attrib: dict[str, str], nsmap: dict[str | None, str] | None = None) -> Any: ...
    def write(self, content: Any, *, with_tail: bool = True, pretty_print: bool = False) -> None: ...
    def write_declaration(self) -> None: ...
    def write_doctype(self, doctype: str) -> None: ...


class _XmlOutputFrame:
    """One element outside records whose start tag is written and end tag is not."""

    context: Any
    element: Any
    text_written: bool
    # The last child node written, from which entity references that get no
    # parse event of their own are found.
    last_child: Any
    # The namespaces in scope inside the element, taken at its first record.
    scope: dict[Any, Any] | None

    def __init__(self, element: Any, context: Any) -> None:
        self.element = element
        self.context = context
        self.text_written = False
        self.last_child = None
        self.scope = None


class _PrologCapture:
    """The input stream, keeping the bytes read before the root element."""

    _stream: Any
    captured: list[bytes]
    captured_bytes: int
    capturing: bool
    # The last bytes of the input, to end the output with the same line break.
    last_bytes: bytes

    def __init__(self, stream: Any) -> None:
        self._stream = stream
        self.captured = []
        self.captured_bytes = 0
        self.capturing = True
        self.last_bytes = b""

    def read(self, size: int = -1) -> bytes:
        data: bytes = self._stream.read(size)
        if data:
            self.last_bytes = (self.last_bytes + data[-2:])[-2:]
        if self.capturing and data:
            room = limits.max_xml_prolog_bytes() - self.captured_bytes
            if room > 0:
                piece = data[:room]
                self.captured.append(piece)
                self.captured_bytes += len(piece)
        return data


class _RewriteState:
    """The state of one run: open frames, record counts and the epilog."""

    writer: Any
    output: Any
    record_name: str
    rewrite_record: Callback
    on_start: Callback | None
    on_end: Callback | None
    capture: _PrologCapture
    frames: list[_XmlOutputFrame]
    root_seen: bool
    depth: int
    elements: int
    characters: int
    epilog: list[bytes]
    epilog_bytes: int
    cancellation: Any
    # A written node whose tail is not written yet: the parser may still be
    # growing it when the node's event comes, so it goes out at the next
    # event, when it is whole.
    tail_node: Any

    def __init__(
        self,
        writer: Any,
        output: Any,
        capture: _PrologCapture,
        record_name: str,
        rewrite_record: Callback,
        on_start: Callback | None,
        on_end: Callback | None,
        cancellation: Any,
    ) -> None:
        self.writer = writer
        self.output = output
        self.capture = capture
        self.record_name = record_name
        self.rewrite_record = rewrite_record
        self.on_start = on_start
        self.on_end = on_end
        self.cancellation = cancellation
        self.frames = []
        self.tail_node = None
        self.root_seen = False
        self.depth = 0
        self.elements = 0
        self.characters = 0
        self.epilog = []
        self.epilog_bytes = 0


def stream_xml_rewrite(
    source: Path,
    output: Path,
    *,
    record_name: str,
    rewrite_record: Callback,
    on_start: Callback | None = None,
    on_end: Callback | None = None,
    cancellation: Any = None,
) -> None:
    """Rewrite the file `source` into `output`, committed only on success."""
    if not isinstance(record_name, str):
        raise TypeError(f"record_name must be str, not {type(record_name).__name__}")
    with atomic_output_path(output, "wb", cancellation=cancellation) as output_file:
        # The temporary file's own buffered stream, without the wrapper that
        # every one of many small writes would pass through.
        output_stream: Any = getattr(output_file, "file", output_file)
        with open_input(source, "rb") as input_stream:
            stream_xml_rewrite_stream(
                input_stream,
                output_stream,
                record_name=record_name,
                rewrite_record=rewrite_record,
                on_start=on_start,
                on_end=on_end,
                cancellation=cancellation,
            )
_stream_xml_rewrite = stream_xml_rewrite


def stream_xml_rewrite_stream(
    input_stream: Any,
    output_stream: Any,
    *,
    record_name: str,
    rewrite_record: Callback,
    on_start: Callback | None = None,
    on_end: Callback | None = None,
    cancellation: Any,
) -> None:
    """Rewrite one XML document from `input_stream` to `output_stream`; neither is closed."""
    if not isinstance(record_name, str):
        raise TypeError(f"record_name must be str, not {type(record_name).__name__}")
    capture = _PrologCapture(input_stream)
    events: Any = etree.iterparse(
        capture,
        events=_EVENTS,
        no_network=True,
        resolve_entities=False,
        load_dtd=False,
        huge_tree=False,
        remove_blank_text=False,
    )
    with etree.xmlfile(output_stream, encoding="UTF-8", buffered=False) as writer:
        writer.write_declaration()
        state = _RewriteState(writer, output_stream, capture, record_name, rewrite_record, on_start, on_end, cancellation)
        for event, node in events:
            raise_if_cancelled(cancellation)
            if event == "start":
                _handle_start(state, node)
            elif event == "end":
                _handle_end(state, node)
            else:
                _handle_other(state, node)
    for chunk in state.epilog:
        raise_if_cancelled(cancellation)
        output_stream.write(chunk)
    if state.root_seen:
        output_stream.write(_final_line_break(capture.last_bytes))
    if state.depth != 0 or state.frames:
        raise ValueError("XML document ended before all elements were closed")
    if not state.root_seen:
        raise ValueError("XML document does not contain a root element")
_stream_xml_rewrite_stream = stream_xml_rewrite_stream


def _flush_tail(state: _RewriteState) -> None:
    node = state.tail_node
    if node is not None:
        state.tail_node = None
        _write_tail(state.writer, node.tail)


def _handle_start(state: _RewriteState, node: Any) -> None:
    if state.depth == 0:
        _flush_tail(state)
    if state.depth > 0:
        # Inside a record only the nodes are counted here; their characters
        # are counted at their end, where text and tail are complete.
        state.depth += 1
        state.elements += 1
        _validate_xml_record_size(state.elements, state.characters)
        return
    frames = state.frames
    if local_name(node.tag) == state.record_name:
        if frames:
            _write_pending(state.writer, frames[-1], node)
        state.depth = 1
        state.elements = 1
        state.characters = 0
        return
    writer = state.writer
    if frames:
        _write_pending(writer, frames[-1], node)
    elif state.root_seen:
        raise ValueError("XML document contains multiple roots")
    else:
        state.root_seen = True
        state.capture.capturing = False
        doctype = _doctype_text(node, state.capture)
        if doctype:
            # Without what points outside the document.
            writer.write_doctype(confined_doctype(doctype)[0])
    if state.on_start is not None:
        state.on_start(node)
    context: Any = writer.element(node.tag, _output_attributes(node), _local_nsmap(node))
    context.__enter__()
    frames.append(_XmlOutputFrame(node, context))


def _handle_end(state: _RewriteState, node: Any) -> None:
    writer = state.writer
    frames = state.frames
    if state.depth > 0:
        state.characters += _node_characters(node)
        _validate_xml_record_size(state.elements, state.characters)
        state.depth -= 1
        if state.depth > 0:
            return
        state.rewrite_record(node)
        if frames:
            _write_record(state.output, frames[-1], node)
            state.tail_node = node
        else:
            # Outside the root the writer must see the record itself.
            _write_completed_element(writer, node)
        if frames:
            frames[-1].last_child = node
        _release_written(node)
        return
    if not frames or frames[-1].element is not node:
        raise ValueError("XML event stream is not properly nested")
    _flush_tail(state)
    frame = frames.pop()
    _write_pending(writer, frame, None)
    frame.context.__exit__(None, None, None)
    state.tail_node = node
    if frames:
        frames[-1].last_child = node
    if state.on_end is not None:
        state.on_end(node)
    _release_written(node)


def _handle_other(state: _RewriteState, node: Any) -> None:
    if state.depth > 0:
        state.elements += 1
        state.characters += _text_length(node.text) + _text_length(node.tail)
        _validate_xml_record_size(state.elements, state.characters)
        return
    writer = state.writer
    frames = state.frames
    _flush_tail(state)
    if frames:
        frame = frames[-1]
        _write_pending(writer, frame, node)
        _write_element_without_tail(writer, node)
        state.tail_node = node
        frame.last_child = node
        _release_written(node)
    elif state.root_seen:
        chunk: bytes = etree.tostring(node, encoding="UTF-8", with_tail=True)
        total = state.epilog_bytes + len(chunk)
        if total > limits.max_xml_epilog_bytes():
            raise ValueError("XML epilog exceeds its regeneration size limit")
        state.epilog_bytes = total
        state.epilog.append(chunk)
        clear_emitted_element(node)
    else:
        _write_completed_element(writer, node)
        clear_emitted_element(node)


def _final_line_break(last_bytes: bytes) -> bytes:
    """The line break the input ended with, or nothing."""
    if last_bytes.endswith(b"\r\n"):
        return b"\r\n"
    if last_bytes.endswith(b"\n"):
        return b"\n"
    return b""


def _text_length(value: object) -> int:
    if isinstance(value, str):
        return len(value)
    return 0


def _node_characters(node: Any) -> int:
    """The characters of a record element: attribute names and values, text, tail."""
    total = 0
    text: object = node.text
    if isinstance(text, str):
        total += len(text)
    tail: object = node.tail
    if isinstance(tail, str):
        total += len(tail)
    if node.attrib:
        for name, value in node.attrib.items():
            total += len(name) + len(value)
    return total


def _validate_xml_record_size(elements: int, characters: int) -> None:
    """Refuse a record over its node or character limit."""
    element_limit = limits.max_xml_record_elements()
    if elements > element_limit:
        raise ValueError("XML record has more than " + str(element_limit) + " elements")
    if characters > limits.max_xml_record_characters():
        raise ValueError("XML record exceeds its regeneration text limit")


def _write_frame_text(writer: Any, frame: _XmlOutputFrame) -> None:
    """Write the frame element's text, once."""
    if not frame.text_written:
        text: object = frame.element.text
        if text is not None:
            writer.write(text)
        frame.text_written = True


def _write_pending(writer: Any, frame: _XmlOutputFrame, upto: Any) -> None:
    """Write the frame's text, then the entity references that stand before
    `upto` (or before the end) since the last child written.

    The parser reports no event for an entity reference, so without this an
    element's `&name;` would vanish from the output.
    """
    _write_frame_text(writer, frame)
    last = frame.last_child
    node: Any
    if last is not None:
        node = last.getnext()
    else:
        node = None
        for child in frame.element:
            node = child
            break
    while node is not None and node is not upto:
        if node.tag is etree.Entity:
            writer.write(node, with_tail=False)
            _write_tail(writer, node.tail)
            frame.last_child = node
        node = node.getnext()


def _write_record(output: Any, frame: _XmlOutputFrame, node: Any) -> None:
    """Write a record and its subtree, without its tail, straight to the output.

    lxml serialises the subtree in one call; the declarations it repeats
    from the record's ancestors are dropped, since the output has them in
    scope already. The writer is unbuffered, so this lands in its place.
    """
    data: bytes = etree.tostring(node, encoding="UTF-8", xml_declaration=False, with_tail=False)
    match = _START_TAG_DECLARATIONS.match(data)
    if match is None or match.start(1) == match.end(1):
        output.write(data)
        return
    scope = frame.scope
    if scope is None:
        scope = dict(frame.element.nsmap)
        frame.scope = scope
    kept: list[bytes] = []
    for declaration in _DECLARATION.finditer(match.group(1)):
        raw_prefix: bytes | None = declaration.group(1)
        prefix = None if raw_prefix is None else raw_prefix.decode("utf-8")
        uri: object = scope.get(prefix)
        if not isinstance(uri, str) or _escaped_attribute(uri) != declaration.group(2):
            kept.append(declaration.group(0))
    output.write(data[: match.start(1)] + b"".join(kept) + data[match.end(1) :])


def _escaped_attribute(value: str) -> bytes:
    return value.replace("&", "&amp;").replace("<", "&lt;").replace('"', "&quot;").encode("utf-8")


def _write_tail(writer: Any, tail: str | None) -> None:
    if tail is not None:
        writer.write(tail)


def _write_completed_element(writer: Any, node: Any) -> None:
    _write_element_without_tail(writer, node)
    _write_tail(writer, node.tail)


def _write_element_without_tail(writer: Any, node: Any) -> None:
    """Write a node and its subtree, without the node's tail."""
    if not isinstance(node.tag, str):
        writer.write(node, with_tail=False)
        return
    context: Any = writer.element(node.tag, _output_attributes(node), _local_nsmap(node))
    context.__enter__()
    text: object = node.text
    if text is not None:
        writer.write(text)
    for child in node:
        _write_element_without_tail(writer, child)
        _write_tail(writer, child.tail)
    context.__exit__(None, None, None)


def _output_attributes(element: Any) -> dict[str, str]:
    """The attributes in input order, names of the XML namespace as "xml:" names."""
    result: dict[str, str] = {}
    prefix = "{" + limits.XML_NS + "}"
    for raw_name, raw_value in element.attrib.items():
        name: str = raw_name.decode("utf-8") if isinstance(raw_name, bytes) else raw_name
        value: str = raw_value.decode("utf-8") if isinstance(raw_value, bytes) else raw_value
        if name.startswith(prefix):
            name = "xml:" + name[len(prefix) :]
        result[name] = value
    return result


def _local_nsmap(element: Any) -> dict[str | None, str] | None:
    """The namespace declarations that are new on `element`, or None."""
    parent: Any = element.getparent()
    inherited: dict[Any, Any] = {} if parent is None else parent.nsmap
    kept: dict[str | None, str] = {}
    xml_ns = limits.XML_NS
    for prefix, uri in element.nsmap.items():
        if uri == xml_ns:
            continue
        if prefix in inherited and inherited[prefix] == uri:
            continue
        kept[prefix] = uri
    return kept if kept else None


def _release_written(element: Any) -> None:
    """Free a written element and the siblings before it, its tail kept:
    the parser may still be growing that text node, and its text is written
    once whole (`_flush_tail`)."""
    element.clear(keep_tail=True)
    parent: Any = element.getparent()
    if parent is None:
        return
    while element.getprevious() is not None:
        del parent[0]


def clear_emitted_element(element: Any) -> None:
    """Free a written element and the siblings before it."""
    element.clear()
    parent: Any = element.getparent()
    if parent is None:
        return
    while element.getprevious() is not None:
        del parent[0]
_clear_emitted_element = clear_emitted_element


def iter_direct_children(parent: Any, name: str) -> Any:
    """The direct children of `parent` whose local name is `name`, lazily."""
    if not isinstance(name, str):
        raise TypeError(f"name must be str, not {type(name).__name__}")
    return _direct_children(parent, name)
_iter_direct_children = iter_direct_children


def _direct_children(parent: Any, name: str) -> Any:
    for child in parent:
        if local_name(child.tag) == name:
            yield child


# --- document type declaration ------------------------------------------------


def _doctype_text(root: Any, capture: _PrologCapture) -> str:
    """The declaration to write before the root: lxml's own form, or the
    declaration as written when it has an internal subset."""
    docinfo: Any = root.getroottree().docinfo
    plain: object = getattr(docinfo, "doctype", "")
    text = plain if isinstance(plain, str) else ""
    if docinfo.internalDTD is None:
        return text
    encoding: object = docinfo.encoding
    written = _written_doctype(b"".join(capture.captured), encoding if isinstance(encoding, str) else "UTF-8")
    if not written:
        raise ValueError("XML document type declaration exceeds its regeneration size limit")
    return written


def _written_doctype(prolog: bytes, encoding: str) -> str:
    """The complete `<!DOCTYPE ...>` of the prolog bytes, or "" when they end first."""
    decoder = codecs.getincrementaldecoder(encoding)(errors="strict")
    text: str = decoder.decode(prolog, False)
    start = text.find("<!DOCTYPE")
    while start >= 0 and _inside_prolog_markup(text, start):
        start = text.find("<!DOCTYPE", start + 1)
    if start < 0:
        return ""
    end = doctype_end(text, start)
    return text[start:end] if end >= 0 else ""


def _inside_prolog_markup(text: str, position: int) -> bool:
    """Whether `position` lies in a comment or processing instruction of the prolog."""
    index = 0
    while True:
        comment = text.find("<!--", index, position)
        instruction = text.find("<?", index, position)
        candidates = [found for found in (comment, instruction) if found >= 0]
        if not candidates:
            return False
        opening = min(candidates)
        closer = "-->" if opening == comment else "?>"
        end = text.find(closer, opening + 2)
        if end < 0 or end + len(closer) > position:
            return True
        index = end + len(closer)
