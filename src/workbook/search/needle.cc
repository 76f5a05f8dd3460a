#include "workbook/search/needle.h"

#include "workbook/utils.h"

namespace workbook::internal {
namespace {

bool is_digit(unsigned c) { return c >= '0' && c <= '9'; }

// A pattern character that matches itself alone, or with its other ASCII
// case, under the caseless flag in UTF mode. Not k and s: the Kelvin sign
// and the long s match them too. Not the pattern's special characters.
bool plain_pattern_char(unsigned c) {
  if (c < 0x20 || c >= 0x7f) return false;
  const unsigned low = c | 0x20;
  if (low == 'k' || low == 's') return false;
  return std::strchr(".^$|()[]{}*+?\\", static_cast<int>(c)) == nullptr;
}

// A rough rarity in text: lower ranks are searched for first.
int rarity_rank(unsigned char c) {
  static constexpr std::string_view kByFrequency =
      "zqxjkvbpygfwmucldrhsnioate ";
  const std::size_t at = kByFrequency.find(static_cast<char>(c));
  if (at != std::string_view::npos) return static_cast<int>(at) + 4;
  if (is_digit(c)) return 14;
  return 0;  // punctuation
}

// The longest run of plain characters, at the top level of a pattern
// without alternatives, that no quantifier follows: every match holds it.
// The scan stops at the first group, class or escape (an option setting
// there may change what follows). It drops the character before a
// quantifier, and before a group or an escape: a comment or an empty \Q\E
// may stand between a character and its quantifier.
std::string required_run(std::string_view regex) {
  if (regex.find('|') != std::string_view::npos) return {};
  std::string best, run;
  auto end_run = [&] {
    if (run.size() > best.size()) best = run;
    run.clear();
  };
  for (char ch : regex) {
    const auto c = static_cast<unsigned char>(ch);
    if (plain_pattern_char(c)) {
      run += static_cast<char>(ascii_lower(c));
      continue;
    }
    const bool quantifier = c == '*' || c == '+' || c == '?' || c == '{';
    const bool stop =
        c == '(' || c == '[' || c == '\\' || c == '{' || c >= 0x80;
    if ((quantifier || c == '(' || c == '\\') && !run.empty()) {
      run.pop_back();
    }
    end_run();
    if (stop) break;
  }
  end_run();
  return best;
}

// The needle's two rarest bytes, searched for first.
void choose_anchors(Needle& n) {
  if (n.lower.empty()) return;
  auto rank = [&n](std::size_t i) {
    return rarity_rank(static_cast<unsigned char>(n.lower[i]));
  };
  n.anchor = 0;
  for (std::size_t i = 1; i < n.lower.size(); ++i) {
    if (rank(i) < rank(n.anchor)) n.anchor = i;
  }
  n.second = n.anchor;
  for (std::size_t i = 0; i < n.lower.size(); ++i) {
    if (i != n.anchor && (n.second == n.anchor || rank(i) < rank(n.second))) {
      n.second = i;
    }
  }
}

}  // namespace

Needle needle_of(std::string_view regex, const Regex& re) {
  Needle n;
  n.lower = required_run(regex);
  // Why a pattern of plain characters is exactly its needle. Nothing in it
  // opens a group, class, escape or quantifier, so each character is a
  // literal, and so is a space or '#': with no group there is no option
  // setting, and the extended option is not compiled in. The run is then
  // the whole pattern. A caseless literal matches one subject character of
  // its case set, which for these characters is itself and its other ASCII
  // case (no multi-character folding: see the tests, which ask the engine
  // for every code point). So a match is a run of ASCII bytes equal to the
  // needle but for case, and any such run is a match: in UTF-8 an ASCII
  // byte is always a whole character. The empty pattern, which every text
  // matches, has no needle.
  n.whole = !regex.empty() &&
            std::all_of(regex.begin(), regex.end(), [](char c) {
              return plain_pattern_char(static_cast<unsigned char>(c));
            });
  if (n.lower.empty()) {
    // The engine's first code unit (see PatternScan::may_match, search.cc).
    const int first = re.required_units().first;
    if (first < 0) return n;
    auto u = static_cast<unsigned char>(first);
    n.lower.assign(1, static_cast<char>(ascii_lower(u)));
    return n;
  }
  choose_anchors(n);
  return n;
}

}  // namespace workbook::internal
