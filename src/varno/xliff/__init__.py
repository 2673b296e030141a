"""XLIFF 1.2, 2.0 and 2.1: the reader (`reader`), the writer (`writer`) and
the regenerator (`regen`). Each is imported by its own name; the face loads
nothing."""
