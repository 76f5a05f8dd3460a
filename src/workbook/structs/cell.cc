/*
 * Stores a cell compactly: bits_ packs a small type code into its low bits, alongside a pointer to
 * an Extras block. That block is allocated only when needed and holds the formula, style id,
 * hidden value and any data type other than the five short letters. Getters fall back to kAbsent
 * when there is no block.
 */
#include "workbook/structs/cell.h"

#include <utility>

namespace workbook {

// The sizes the memory budget of a sheet counts on (see cell.h).
static_assert(sizeof(void*) != 8 || sizeof(Cell) == 40);
static_assert(sizeof(void*) != 8 || sizeof(Shared<Cell>) == 48);
// On 32-bit targets 40, or 48 where 64-bit values align to 8 bytes (ARM).
static_assert(sizeof(void*) != 4 || sizeof(Shared<Cell>) <= 48);

namespace {

const std::optional<std::string> kAbsent;
constexpr std::string_view kLetters[] = {"s", "n", "b", "d", "f"};

}  // namespace

// Frees this cell's block first, then takes other's bits, block pointer included, and resets
// other's to kS so the block keeps one owner.
Cell& Cell::operator=(Cell&& other) noexcept {
  if (this != &other) {
    delete extras_ptr();
    coordinate = other.coordinate;
    value = std::move(other.value);
    bits_ = std::exchange(other.bits_, kS);
  }
  return *this;
}

Cell::~Cell() { delete extras_ptr(); }

std::string_view Cell::data_type() const {
  if (code() == kOther) return extras_ptr()->data_type;
  return kLetters[code()];
}

void Cell::set_data_type(std::string_view text) {
  // Codes below kOther index kLetters, e.g. "n" gives code 1; only the code bits change, so an
  // existing block stays.
  for (std::uintptr_t i = 0; i < kOther; ++i) {
    if (text == kLetters[i]) {
      bits_ = (bits_ & ~std::uintptr_t{kCodeMask}) | i;
      return;
    }
  }
  // Any other text is kept in the block under kOther; a later known letter leaves this string
  // there but unread.
  extras().data_type.assign(text);
  bits_ = (bits_ & ~std::uintptr_t{kCodeMask}) | kOther;
}

Cell::Extras& Cell::extras() {
  if (extras_ptr() == nullptr) {
    auto* e = new Extras();
    // The pointer is ORed with the current code, so Extras' alignment must leave the code bits
    // zero.
    bits_ = reinterpret_cast<std::uintptr_t>(e) | code();
  }
  return *extras_ptr();
}

const std::optional<std::string>& Cell::formula() const {
  Extras* e = extras_ptr();
  return e ? e->formula : kAbsent;
}
const std::optional<std::string>& Cell::style_id() const {
  Extras* e = extras_ptr();
  return e ? e->style_id : kAbsent;
}
const std::optional<std::string>& Cell::hidden_value() const {
  Extras* e = extras_ptr();
  return e ? e->hidden_value : kAbsent;
}

void Cell::set_formula(std::optional<std::string> text) {
  // Clearing a field on a cell with no block does nothing, so absent values never allocate one.
  if (!text && extras_ptr() == nullptr) return;
  extras().formula = std::move(text);
}
void Cell::set_style_id(std::optional<std::string> text) {
  if (!text && extras_ptr() == nullptr) return;
  extras().style_id = std::move(text);
}
void Cell::set_hidden_value(std::optional<std::string> text) {
  if (!text && extras_ptr() == nullptr) return;
  extras().hidden_value = std::move(text);
}

void set_value_from_text(CellValue& value, std::string_view text) {
  value = parse_cell_value(text);
}

Cell new_cell(std::uint32_t row, std::uint16_t column,
              std::optional<std::string_view> text) {
  CellValue value = text ? parse_cell_value(*text) : CellValue{};
  std::string_view letter = data_type_letter(value);
  return Cell(Coordinate{row, column}, std::move(value), letter);
}

Cell cell_from_parts(std::uint32_t row, std::uint16_t column,
                     std::optional<std::string_view> value,
                     std::optional<std::string> formula,
                     std::string_view data_type,
                     std::optional<std::string> style_id) {
  CellValue v;
  if (value) {
    // Type "s" keeps the text as a string without parsing, so "12" stays text rather than becoming
    // a number.
    v = data_type == "s" ? CellValue{std::string(*value)}
                         : parse_cell_value(*value);
  }
  Cell cell(Coordinate{row, column}, std::move(v), data_type);
  cell.set_formula(std::move(formula));
  cell.set_style_id(std::move(style_id));
  return cell;
}

}  // namespace workbook
