"""PO: the reader (`reader`), the writer (`writer`) and the regenerator
(`regen`) of gettext catalogues, and the grammar the reader and the
regenerator share (`grammar`). Each is imported by its own name; the face
loads nothing."""
