// A compiled regular expression (PCRE2, UTF and UCP, JIT when available).
//
// A Regex is safe for concurrent use by multiple threads: the compiled code is
// shared read-only and match data is kept per thread.
//
// Each match may take at most 1,000,000 backtracking steps; a match that fails
// inside the engine (that limit, the JIT stack) counts as no match.
//
//   Result<Regex> re = Regex::compile("(?i)abc");
//   if (!re) report(re.error().message);
//   re->search("xxABCxx")  -> true
#ifndef QUORVEL_WORKBOOK_REGEX_H_
#define QUORVEL_WORKBOOK_REGEX_H_

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "workbook/error.h"

namespace workbook {

class Regex {
 public:
  // Compiles pattern as written. On failure the error's message is the
  // engine's, with the position counted in characters from the pattern's
  // start.
  static Result<Regex> compile(std::string_view pattern);

  // Whether the pattern matches anywhere in subject (unanchored).
  // REQUIRES: subject is valid UTF-8 (all texts of the model are).
  bool search(std::string_view subject) const;

  // Leftmost-first match with captures: groups[k] is the text of group k
  // (0 is the whole match), or nullopt when the group took no part. Returns
  // false on no match or an engine failure.
  bool match_groups(std::string_view subject,
                    std::vector<std::optional<std::string_view>>& groups) const;

 private:
  struct Code;
  explicit Regex(std::shared_ptr<const Code> code) : code_(std::move(code)) {}
  std::shared_ptr<const Code> code_;
};

}  // namespace workbook

#endif  // QUORVEL_WORKBOOK_REGEX_H_
