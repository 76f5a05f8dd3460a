// The JSON writer's buffer and stores: growth of a sink's memory from a
// small block through several prefault steps, commits of any size on the
// way, the ASCII flag; and the escaped form of strings around every word
// boundary of the eight-byte scan.
#include "workbook/json/json_output.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "workbook/json/json_put.h"

#include "support.h"

namespace workbook {
namespace {

using internal::put_string;
using internal::put_text;
using internal::string_room;

void append(JsonOutput& out, std::string_view text) {
  out.commit(put_text(out.room(text.size()), text));
}

// Pieces of many sizes, past the first block and through several prefault
// steps (2 MiB each): every byte lands where it was written.
TEST(JsonOutput, GrowsThroughEveryStepAndKeepsTheBytes) {
  StringSink sink;
  JsonOutput out(sink);
  std::string want;
  std::uint32_t x = 1;
  for (std::size_t size : {0, 1, 7, 127, 128, 129, 4096, 100000, 3000000,
                           1, 2 << 20, 5, 7000000}) {
    std::string piece(size, '\0');
    for (char& c : piece) {
      x = x * 1103515245 + 12345;
      c = static_cast<char>('a' + (x >> 16) % 26);
    }
    append(out, piece);
    want += piece;
  }
  const JsonWritten written = out.finish();
  ASSERT_EQ(written.size, want.size());
  EXPECT_TRUE(std::string_view(sink.text).substr(0, written.size) == want);
  EXPECT_TRUE(written.ascii);
}

TEST(JsonOutput, RoomIsAskedForAtMostAndCommittedAsWritten) {
  StringSink sink;
  JsonOutput out(sink);
  char* p = out.room(1000);  // more than is written
  out.commit(put_text(p, "ab"));
  append(out, "c");
  const JsonWritten written = out.finish();
  EXPECT_EQ(std::string_view(sink.text).substr(0, written.size), "abc");
}

TEST(JsonOutput, AsciiFlagSeesEveryStringByte) {
  for (std::string_view s : {"plain", "caf\xC3\xA9", "\x7F", "tail \xE2\x82\xAC"}) {
    StringSink sink;
    JsonOutput out(sink);
    out.commit(put_string(out.room(string_room(s)), s, out.seen()));
    const JsonWritten written = out.finish();
    bool ascii = true;
    for (unsigned char c : s) ascii = ascii && c < 0x80;
    EXPECT_EQ(written.ascii, ascii) << s;
  }
}

struct EscapeCase {
  std::string text;
  std::string json;
};

class JsonPutString : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(JsonPutString, EscapesExactlyTheSpecialBytes) {
  const EscapeCase& c = GetParam();
  std::string buf(string_room(c.text), '\0');
  std::uint64_t seen = 0;
  char* end = put_string(buf.data(), c.text, seen);
  EXPECT_EQ(std::string(buf.data(), end), c.json);
}

// The special byte at each place of a word and across word boundaries.
std::vector<EscapeCase> escape_cases() {
  std::vector<EscapeCase> cases = {
      {"", "\"\""},
      {"\"\\/\x7F", "\"\\\"\\\\/\x7F\""},
      {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
      {std::string("\0\x01\x1f", 3), "\"\\u0000\\u0001\\u001f\""},
      {"\xD0\x9B", "\"\xD0\x9B\""},
  };
  for (std::size_t at = 0; at < 17; ++at) {
    std::string text(17, 'x');
    text[at] = '\n';
    std::string json = "\"";
    json.append(at, 'x');
    json.append("\\n");
    json.append(16 - at, 'x');
    json.append("\"");
    cases.push_back({text, json});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, JsonPutString,
                         ::testing::ValuesIn(escape_cases()));

}  // namespace
}  // namespace workbook
