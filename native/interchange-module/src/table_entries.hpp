#pragma once

#include "pyx/python.hpp"

// The row writers of the CSV and XLSX exporters.
namespace ixn {

PyMethodDef* write_table_rows_def();
PyMethodDef* xlsx_row_xml_def();

}  // namespace ixn
