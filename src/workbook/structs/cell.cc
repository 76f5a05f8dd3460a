#include "workbook/structs/cell.h"

#include <utility>

namespace workbook {
namespace {

const std::optional<std::string> kAbsent;
constexpr std::string_view kLetters[] = {"s", "n", "b", "d", "f"};

}  // namespace

std::string_view Cell::data_type() const {
  if (data_type_ == kOther) return extras_->data_type;
  return kLetters[data_type_];
}

void Cell::set_data_type(std::string_view text) {
  for (std::uint8_t i = 0; i < kOther; ++i) {
    if (text == kLetters[i]) {
      data_type_ = i;
      return;
    }
  }
  extras().data_type.assign(text);
  data_type_ = kOther;
}

Cell::Extras& Cell::extras() {
  if (!extras_) extras_ = std::make_unique<Extras>();
  return *extras_;
}

const std::optional<std::string>& Cell::formula() const {
  return extras_ ? extras_->formula : kAbsent;
}
const std::optional<std::string>& Cell::style_id() const {
  return extras_ ? extras_->style_id : kAbsent;
}
const std::optional<std::string>& Cell::hidden_value() const {
  return extras_ ? extras_->hidden_value : kAbsent;
}

void Cell::set_formula(std::optional<std::string> text) {
  if (!text && !extras_) return;
  extras().formula = std::move(text);
}
void Cell::set_style_id(std::optional<std::string> text) {
  if (!text && !extras_) return;
  extras().style_id = std::move(text);
}
void Cell::set_hidden_value(std::optional<std::string> text) {
  if (!text && !extras_) return;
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
    v = data_type == "s" ? CellValue{std::string(*value)}
                         : parse_cell_value(*value);
  }
  Cell cell(Coordinate{row, column}, std::move(v), data_type);
  cell.set_formula(std::move(formula));
  cell.set_style_id(std::move(style_id));
  return cell;
}

}  // namespace workbook
