"""TMX: the reader (`reader`), the writer (`writer`) and the regenerator
(`regen`); the inline-code grammar the reader and the regenerator share
(`tags`, with the map of code elements `tag_kinds`), and how a unit's TMX
properties and attributes are recorded (`prop_record`, `tu_attributes`),
which the XLIFF road carries too. Each is imported by its own name; the
face loads nothing."""
