// A cell of a sheet and a comment. Each lives in its own Shared holder;
// every field is guarded by that holder's lock.
//
// Memory matters: a sheet may hold millions of cells. The rarely set fields
// (formula, style id, hidden value, a data_type other than one of the five
// letters) live out of line, and the data_type letter rides in the low bits of
// the pointer to them, so a plain cell is the coordinate, the value (a text of
// up to 15 bytes in place) and one word: 40 bytes on 64-bit targets, 48 with
// its holder's count and lock, in a pool block of that size.
#ifndef QUORVEL_WORKBOOK_STRUCTS_CELL_H_
#define QUORVEL_WORKBOOK_STRUCTS_CELL_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "workbook/structs/coordinate.h"
#include "workbook/system/shared.h"
#include "workbook/value.h"

namespace workbook {

struct Cell {
  Coordinate coordinate;
  CellValue value;

  Cell() = default;
  Cell(Coordinate c, CellValue v, std::string_view data_type)
      : coordinate(c), value(std::move(v)) {
    set_data_type(data_type);
  }
  Cell(Cell&& other) noexcept
      : coordinate(other.coordinate),
        value(std::move(other.value)),
        bits_(std::exchange(other.bits_, kS)) {}
  Cell& operator=(Cell&& other) noexcept;
  ~Cell();

  // Normally one of "s", "n", "b", "d", "f"; a cell read from a Python object
  // keeps whatever text it was given.
  std::string_view data_type() const;
  void set_data_type(std::string_view text);

  const std::optional<std::string>& formula() const;
  const std::optional<std::string>& style_id() const;
  const std::optional<std::string>& hidden_value() const;
  void set_formula(std::optional<std::string> text);
  void set_style_id(std::optional<std::string> text);
  void set_hidden_value(std::optional<std::string> text);

 private:
  struct alignas(8) Extras {
    std::optional<std::string> formula;
    std::optional<std::string> style_id;
    std::optional<std::string> hidden_value;
    std::string data_type;  // used when the code is kOther
  };
  // The data_type code lives in the low three bits of bits_, the Extras
  // pointer (8-aligned, may be null) in the rest.
  enum : std::uintptr_t { kS, kN, kB, kD, kF, kOther, kCodeMask = 7 };

  std::uintptr_t code() const { return bits_ & kCodeMask; }
  Extras* extras_ptr() const {
    return reinterpret_cast<Extras*>(bits_ & ~std::uintptr_t{kCodeMask});
  }
  Extras& extras();

  std::uintptr_t bits_ = kS;
};

struct Comment {
  Coordinate coordinate;
  std::string author;
  std::string text;
};

using CellRef = Ref<Cell>;
using CommentRef = Ref<Comment>;

// A cell list: ordered pointers to handles, borrowed from the caller. The
// same handle may stand in it more than once. The list searches (search.h)
// take one.
using CellList = std::span<const CellRef* const>;

// Replaces the value by parse_cell_value(text); nothing else changes.
// REQUIRES: the cell's write lock is held (the caller then sets formula and
// data_type itself).
void set_value_from_text(CellValue& value, std::string_view text);

// A new cell of Sheet.cell: the parsed value (Empty without text), no formula,
// style id or hidden value, data_type the letter of the value.
Cell new_cell(std::uint32_t row, std::uint16_t column,
              std::optional<std::string_view> text);

// A cell read from a Python object: data_type "s" keeps the value text as a
// String unparsed (even ""), any other data_type parses it; an absent value
// is Empty. data_type is stored as given.
Cell cell_from_parts(std::uint32_t row, std::uint16_t column,
                     std::optional<std::string_view> value,
                     std::optional<std::string> formula,
                     std::string_view data_type,
                     std::optional<std::string> style_id);

}  // namespace workbook

#endif  // QUORVEL_WORKBOOK_STRUCTS_CELL_H_
