#include "workbook/search/boundary.h"

#include "workbook/query.h"
#include "workbook/search/cell_read.h"

namespace workbook {
namespace {

struct Boundary {
  const CellRef* cell;
  std::uint32_t row;
};

std::optional<Boundary> next_boundary(BoundaryPass& pass) {
  constexpr auto kAlways = [](Coordinate) { return true; };
  while (pass.position < pass.cells.size()) {
    QUORVEL_PREFETCH_AHEAD(internal::ListSeq{pass.cells}, pass.position);
    const CellRef* cell = pass.cells[pass.position++];
    internal::CellView view = internal::read_cell(*cell, kAlways);
    // While a block is open only its closing matters, and while none is only
    // an opening: each cell needs at most one of the two patterns.
    if (!pass.open) {
      if (pass.before->search(view.text)) {
        pass.open = true;
        return Boundary{cell, view.coordinate.row};
      }
    } else if (pass.after->search(view.text)) {
      pass.open = false;
      return Boundary{cell, view.coordinate.row};
    }
  }
  return std::nullopt;
}

struct Patterns {
  Regex before;
  Regex after;
};

Result<Patterns> compile_both(std::string_view before_regex,
                              std::string_view after_regex) {
  Result<Regex> before = compile_cell_pattern(before_regex);
  if (!before) return before.error();
  Result<Regex> after = compile_cell_pattern(after_regex);
  if (!after) return after.error();
  return Patterns{std::move(*before), std::move(*after)};
}

}  // namespace

const CellRef* next_boundary_cell(BoundaryPass& pass) {
  std::optional<Boundary> b = next_boundary(pass);
  return b ? b->cell : nullptr;
}

std::optional<std::uint32_t> next_boundary_row(BoundaryPass& pass) {
  std::optional<Boundary> b = next_boundary(pass);
  if (!b) return std::nullopt;
  return b->row;
}

namespace {

// Compiles both patterns (the before one first) and runs one pass over cells
// with them.
template <typename Pass>
Result<std::vector<const CellRef*>> with_patterns(std::string_view before_regex,
                                                 std::string_view after_regex,
                                                 CellList cells, Pass run) {
  Result<Patterns> re = compile_both(before_regex, after_regex);
  if (!re) return re.error();
  BoundaryPass pass{cells, 0, &re->before, &re->after, false};
  return run(pass);
}

// The boundary search over the sheet's cells in sorted order, with handles
// of its own.
template <typename Search>
Result<std::vector<CellRef>> sorted_search(const Sheet& sheet, Search search) {
  Result<std::vector<const CellRef*>> found =
      search(CellList(sorted_cell_list(sheet.cells)));
  if (!found) return found.error();
  std::vector<CellRef> out;
  out.reserve(found->size());
  for (const CellRef* cell : *found) out.push_back(*cell);
  return out;
}

}  // namespace

Result<std::vector<const CellRef*>> find_cells_multi_regex(
    std::string_view before_regex, std::string_view after_regex,
    CellList cells) {
  return with_patterns(before_regex, after_regex, cells, [](BoundaryPass& pass) {
    std::vector<const CellRef*> out;
    while (const CellRef* cell = next_boundary_cell(pass)) out.push_back(cell);
    return out;
  });
}

Result<std::vector<const CellRef*>> find_cells_between_regex(
    std::string_view before_regex, std::string_view after_regex,
    CellList cells) {
  return with_patterns(
      before_regex, after_regex, cells,
      [&](BoundaryPass& pass) -> std::vector<const CellRef*> {
        // Only the first block selects rows, so the pass may stop after its
        // two boundaries: later ones would change nothing.
        std::optional<std::uint32_t> first = next_boundary_row(pass);
        if (!first) return {};
        const std::uint32_t lo = *first;
        const std::uint32_t hi =
            next_boundary_row(pass).value_or(UINT32_MAX);
        if (hi < lo) return {};
        return find_cells_range_rows(lo, hi, cells);
      });
}

Result<std::vector<CellRef>> sheet_find_cells_multi_regex(
    const Sheet& sheet, std::string_view before_regex,
    std::string_view after_regex) {
  return sorted_search(sheet, [&](CellList cells) {
    return find_cells_multi_regex(before_regex, after_regex, cells);
  });
}

Result<std::vector<CellRef>> sheet_find_cells_between_regex(
    const Sheet& sheet, std::string_view before_regex,
    std::string_view after_regex) {
  return sorted_search(sheet, [&](CellList cells) {
    return find_cells_between_regex(before_regex, after_regex, cells);
  });
}

}  // namespace workbook
