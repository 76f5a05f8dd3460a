// A compiled regular expression (PCRE2, UTF and UCP, JIT when available).
//
// A Regex is safe for concurrent use by multiple threads: the compiled code is
// shared read-only and match data is kept per thread.
//
// Each match may take at most 1,000,000 backtracking steps; a match that fails
// inside the engine (that limit, the JIT stack) counts as no match. Running
// out of memory for the thread's match data, match context or JIT stack
// throws std::bad_alloc.
//
//   Result<Regex> re = Regex::compile("(?i)abc");
//   if (!re) report(re.error().message);
//   re->search("xxABCxx")  -> true
//
// Scans over many texts fetch the thread's scratch space once per piece:
//
//   Regex::Searcher search = re->searcher();   // on the scanning thread
//   for (std::string_view t : piece) hits += search(t);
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

  // A matcher bound to the calling thread's match data and JIT stack, so
  // that a scan pays for finding them once rather than per text. Use it on
  // the thread that made it, and not after the Regex is gone.
  // Throws std::bad_alloc when the thread's match state cannot be made.
  class Searcher {
   public:
    // As Regex::search.
    bool operator()(std::string_view subject) const;

   private:
    friend class Regex;
    const void* code_ = nullptr;  // the Regex's compiled code
    void* data_ = nullptr;        // the thread's match data
    void* context_ = nullptr;     // the thread's match context
    bool jit_ = false;
  };
  Searcher searcher() const;

  // Code units that every match contains, as the engine records them for
  // its own start-up checks: `first`, the first code unit of every match of
  // an unanchored pattern, and `last`, the rightmost literal code unit that
  // every match holds after its start; -1 where the engine records none.
  // Under a caseless flag a letter below 128 may also stand in its other
  // ASCII case; a code unit from 128 up is matched as it is.
  struct RequiredUnits {
    int first = -1;
    int last = -1;
  };
  RequiredUnits required_units() const;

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
