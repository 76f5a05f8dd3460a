// Internal to the cell searches (search.cc, scan_loop.h, boundary.cc):
// reading one cell into a per-thread text buffer. The scans ask for the
// cells they will read next through structs/list_seq.h. Callers of the
// library use search.h instead.
#ifndef QUORVEL_WORKBOOK_SEARCH_CELL_READ_H_
#define QUORVEL_WORKBOOK_SEARCH_CELL_READ_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "workbook/structs/cell.h"
#include "workbook/structs/list_seq.h"

namespace workbook {
namespace internal {

// The calling thread's text buffer; one that an outsized text made huge is
// dropped here rather than kept for the thread's lifetime.
std::string& scratch_text();

// What a test reads of one cell: its row and column, and its value text in
// the thread's scratch_text (valid until the thread's next read_cell with
// text).
struct CellView {
  Coordinate coordinate;
  bool has_text = false;
  std::string_view text;
};

// Reads the coordinate under the cell's read lock and, when with_text(coord)
// holds, the value text too (has_text); the lock is released on return.
template <typename WithText>
CellView read_cell(const CellRef& cell, WithText&& with_text)
    QUORVEL_LOCKS_EXCLUDED(cell->mutex());

template <typename WithText>
CellView read_cell(const CellRef& cell, WithText&& with_text) {
  CellView view;
  std::string& buf = scratch_text();
  {
    ReadLock<Cell> c(*cell);
    view.coordinate = c->coordinate;
    if (!with_text(view.coordinate)) return view;
    buf.clear();
    append_value_text(c->value, buf);
  }
  view.has_text = true;
  view.text = buf;
  return view;
}

}  // namespace internal
}  // namespace workbook

#endif  // QUORVEL_WORKBOOK_SEARCH_CELL_READ_H_
