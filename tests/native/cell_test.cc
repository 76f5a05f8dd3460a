/*
 * Checks how cells are built from text. new_cell parses the text into a typed value and sets the
 * matching data type letter, while cell_from_parts keeps whatever data type it is given and parses
 * the value unless that type is exactly "s". Parameterized tables hold each input with the
 * expected kind, text form and letter. Further tests cover set_value_from_text and how data_type
 * is stored, switched and moved.
 */
#include "workbook/structs/cell.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace workbook {
namespace {

// One new_cell input, with the value kind, text form and data type letter it must give.
struct NewCellCase {
  std::optional<std::string> text;
  ValueKind kind;
  std::string value_text;
  std::string data_type;
};

// Names a case by its input text in gtest's failure output.
void PrintTo(const NewCellCase& c, std::ostream* os) {
  *os << (c.text ? "'" + *c.text + "'" : std::string("no text"));
}

class NewCellTest : public ::testing::TestWithParam<NewCellCase> {};

TEST_P(NewCellTest, ParsesTextAndSetsLetter) {
  const NewCellCase& c = GetParam();
  std::optional<std::string_view> text;
  if (c.text) text = *c.text;
  // Row 7 and column 3 are arbitrary; new_cell never sets a formula, style or hidden value.
  Cell cell = new_cell(7, 3, text);
  EXPECT_EQ(cell.coordinate.row, 7u);
  EXPECT_EQ(cell.coordinate.column, 3u);
  EXPECT_EQ(value_kind(cell.value), c.kind);
  EXPECT_EQ(value_to_text(cell.value), c.value_text);
  EXPECT_EQ(cell.data_type(), c.data_type);
  EXPECT_FALSE(cell.formula());
  EXPECT_FALSE(cell.style_id());
  EXPECT_FALSE(cell.hidden_value());
}

// Absent and empty text both give an empty value with "s". "-0" parses as the integer 0 and loses
// its sign, while "-0.0" stays a double and keeps it. The date text comes back with zero-padded
// fields.
INSTANTIATE_TEST_SUITE_P(
    Values, NewCellTest,
    ::testing::Values(
        NewCellCase{std::nullopt, ValueKind::kEmpty, "", "s"},
        NewCellCase{"", ValueKind::kEmpty, "", "s"},
        NewCellCase{"-0", ValueKind::kInteger, "0", "n"},
        NewCellCase{"-0.0", ValueKind::kNumber, "-0", "n"},
        NewCellCase{"FALSE", ValueKind::kBool, "false", "b"},
        NewCellCase{"2024-1-2 3:4:5", ValueKind::kDateTime, "2024-01-02 03:04:05", "d"},
        NewCellCase{"hello", ValueKind::kString, "hello", "s"}));

struct PartsCase {
  std::optional<std::string> value;
  std::string data_type;
  ValueKind kind;
  std::string value_text;
};

void PrintTo(const PartsCase& c, std::ostream* os) {
  *os << (c.value ? "'" + *c.value + "'" : std::string("no value")) << " as '"
      << c.data_type << "'";
}

class CellFromPartsTest : public ::testing::TestWithParam<PartsCase> {};

// Row 4294967295 and column 65535 are the largest uint32 and uint16 values, so the coordinate
// keeps both full ranges.
TEST_P(CellFromPartsTest, KeepsDataTypeAndParsesUnlessS) {
  const PartsCase& c = GetParam();
  std::optional<std::string_view> value;
  if (c.value) value = *c.value;
  Cell cell = cell_from_parts(4294967295u, 65535, value, std::string("=A1"),
                              c.data_type, std::string("style-9"));
  EXPECT_EQ(cell.coordinate.row, 4294967295u);
  EXPECT_EQ(cell.coordinate.column, 65535u);
  EXPECT_EQ(value_kind(cell.value), c.kind);
  EXPECT_EQ(value_to_text(cell.value), c.value_text);
  EXPECT_EQ(cell.data_type(), c.data_type);
  EXPECT_EQ(cell.formula(), std::optional<std::string>("=A1"));
  EXPECT_EQ(cell.style_id(), std::optional<std::string>("style-9"));
  EXPECT_FALSE(cell.hidden_value());
}

// Only the exact lowercase "s" keeps the text unparsed: "S" and "b" still parse "12" as an
// integer, and an unknown type such as "xyz" parses "TRUE" as a bool. The data type is stored as
// given either way, and no value at all gives an empty value, even for "s".
INSTANTIATE_TEST_SUITE_P(
    Parts, CellFromPartsTest,
    ::testing::Values(
        // "s" keeps the text unparsed, even an empty one.
        PartsCase{"", "s", ValueKind::kString, ""},
        PartsCase{"12", "s", ValueKind::kString, "12"},
        PartsCase{"true", "s", ValueKind::kString, "true"},
        PartsCase{"12", "n", ValueKind::kInteger, "12"},
        PartsCase{"12", "b", ValueKind::kInteger, "12"},
        PartsCase{"12", "S", ValueKind::kInteger, "12"},
        PartsCase{"", "", ValueKind::kEmpty, ""},
        PartsCase{"", "S", ValueKind::kEmpty, ""},
        PartsCase{"TRUE", "xyz", ValueKind::kBool, "true"},
        PartsCase{"1.5", "f", ValueKind::kNumber, "1.5"},
        PartsCase{std::nullopt, "s", ValueKind::kEmpty, ""},
        PartsCase{std::nullopt, "n", ValueKind::kEmpty, ""}));

// An absent formula and style stay absent rather than becoming empty strings.
TEST(CellFromParts, AbsentPartsStayAbsent) {
  Cell cell = cell_from_parts(1, 1, "x", std::nullopt, "s", std::nullopt);
  EXPECT_FALSE(cell.formula());
  EXPECT_FALSE(cell.style_id());
  EXPECT_FALSE(cell.hidden_value());
  EXPECT_EQ(cell.data_type(), "s");
}

// The old string is replaced by the parsed integer 42, and empty text then clears it to the empty
// kind.
TEST(SetValueFromText, ReplacesTheValue) {
  CellValue value{std::string("old")};
  set_value_from_text(value, "42");
  EXPECT_EQ(value, CellValue{std::int32_t{42}});
  set_value_from_text(value, "");
  EXPECT_EQ(value_kind(value), ValueKind::kEmpty);
}

// data_type is stored as a small code for the five letters and out of line
// for any other text; switching between the two must give back what was set.
TEST(CellDataType, StoresLettersAndOtherTexts) {
  // A cell built by default reports "s".
  Cell cell;
  EXPECT_EQ(cell.data_type(), "s");
  // The list switches between the five letters and other texts, including "", "S" and "ss", so
  // each step may change how the text is held.
  for (const char* text : {"n", "xyz", "b", "", "d", "S", "f", "s", "ss"}) {
    cell.set_data_type(text);
    EXPECT_EQ(cell.data_type(), text);
  }
  // A text with an embedded NUL keeps all three bytes, so it is held by length and not as a C
  // string. The move keeps the out-of-line text as well.
  cell.set_data_type(std::string("a\0b", 3));
  EXPECT_EQ(cell.data_type(), std::string_view("a\0b", 3));
  Cell moved = std::move(cell);
  EXPECT_EQ(moved.data_type(), std::string_view("a\0b", 3));
}

}  // namespace
}  // namespace workbook
