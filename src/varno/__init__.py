"""varno: a localization toolkit.

Read translation and document files into one document model, write the model
out in any supported format, write translations back into copies of original
files, and keep a translation memory in PostgreSQL.
"""
