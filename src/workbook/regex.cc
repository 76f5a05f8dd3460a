#define PCRE2_CODE_UNIT_WIDTH 8
#include "workbook/regex.h"

#include <cstdint>
#include <new>
#include <string>

#include <pcre2.h>

#include "workbook/system/fork_gate.h"
#include "workbook/system/thread_slot.h"

namespace workbook {
namespace {

constexpr std::uint32_t kMatchLimit = 1000000;

bool jit_available() {
  static const bool available = [] {
    std::uint32_t jit = 0;
    return pcre2_config(PCRE2_CONFIG_JIT, &jit) >= 0 && jit == 1;
  }();
  return available;
}

// The thread's JIT stack, large enough for patterns that recurse deeply.
// Made when the engine has a JIT: without one a deep match would fail on
// the engine's small default stack, so a stack that cannot be made is
// std::bad_alloc rather than a quiet change of result.
struct JitStack {
  pcre2_jit_stack* stack = nullptr;
  JitStack() {
    if (!jit_available()) return;
    stack = pcre2_jit_stack_create(32 * 1024, 1024 * 1024, nullptr);
    if (stack == nullptr) throw std::bad_alloc();
  }
  ~JitStack() {
    if (stack) pcre2_jit_stack_free(stack);
  }
  JitStack(const JitStack&) = delete;
  JitStack& operator=(const JitStack&) = delete;
};

// The thread's match context: the match limit, with the thread's JIT stack
// given directly, so a match needs no call back to find it.
struct MatchContext {
  pcre2_match_context* ctx = nullptr;
  MatchContext() {
    static auto& stacks = *new ThreadSlot<JitStack>;
    pcre2_jit_stack* stack = stacks.get().stack;
    ctx = pcre2_match_context_create(nullptr);
    if (ctx == nullptr) throw std::bad_alloc();
    pcre2_set_match_limit(ctx, kMatchLimit);
    pcre2_jit_stack_assign(ctx, nullptr, stack);
  }
  ~MatchContext() { pcre2_match_context_free(ctx); }
  MatchContext(const MatchContext&) = delete;
  MatchContext& operator=(const MatchContext&) = delete;
};

pcre2_match_context* thread_match_context() {
  static auto& contexts = *new ThreadSlot<MatchContext>;
  return contexts.get().ctx;
}

struct MatchData {
  pcre2_match_data* data = nullptr;
  std::uint32_t pairs = 0;
  MatchData() = default;
  ~MatchData() {
    if (data) pcre2_match_data_free(data);
  }
  MatchData(const MatchData&) = delete;
  MatchData& operator=(const MatchData&) = delete;
  // Grows to at least n pairs. Throws std::bad_alloc.
  pcre2_match_data* get(std::uint32_t n) {
    if (data == nullptr || pairs < n) {
      if (data) pcre2_match_data_free(data);
      pairs = 0;
      data = pcre2_match_data_create(n, nullptr);
      if (data == nullptr) throw std::bad_alloc();
      pairs = n;
    }
    return data;
  }
};

// Match data for match_groups, grown to the largest pattern seen.
MatchData& thread_group_data() {
  static auto& slot = *new ThreadSlot<MatchData>;
  return slot.get();
}

// Match data of one pair for searches, never regrown: match_groups on the
// same thread uses its own, so a live Searcher's pointer stays valid.
pcre2_match_data* thread_search_data() {
  static auto& slot = *new ThreadSlot<MatchData>;
  return slot.get().get(1);
}

std::size_t char_offset(std::string_view text, std::size_t bytes) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < bytes && i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++chars;
  }
  return chars;
}

// Matches subject against code into md, through the JIT when the pattern
// was compiled for it. Returns PCRE2's result code.
int run_match(const pcre2_code* code, bool jit, std::string_view subject,
              pcre2_match_data* md, pcre2_match_context* ctx) {
  auto s = reinterpret_cast<PCRE2_SPTR>(subject.data());
  return jit ? pcre2_jit_match(code, s, subject.size(), 0, 0, md, ctx)
             : pcre2_match(code, s, subject.size(), 0, PCRE2_NO_UTF_CHECK, md,
                           ctx);
}

}  // namespace

// The JIT's allocator of executable memory keeps one lock for the process,
// taken to compile a pattern and to free a compiled one: both run inside a
// ForkPass, so that a fork never leaves that lock held in the child.
struct Regex::Code {
  pcre2_code* code = nullptr;
  bool jit = false;
  std::uint32_t groups = 0;
  ~Code() {
    if (!jit_available()) {
      pcre2_code_free(code);
      return;
    }
    ForkPass pass;
    pcre2_code_free(code);
  }
};

Result<Regex> Regex::compile(std::string_view pattern) {
  int err = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()),
                    pattern.size(), PCRE2_UTF | PCRE2_UCP, &err, &offset,
                    nullptr);
  if (code == nullptr) {
    PCRE2_UCHAR buf[256];
    int n = pcre2_get_error_message(err, buf, sizeof buf);
    std::string msg = n < 0 ? "invalid regular expression"
                            : std::string(reinterpret_cast<char*>(buf),
                                          static_cast<std::size_t>(n));
    msg += " at position ";
    msg += std::to_string(char_offset(pattern, offset));
    return Error{std::move(msg), {}};
  }
  // Owned before anything else can throw.
  std::unique_ptr<pcre2_code, void (*)(pcre2_code*)> owned(code,
                                                           pcre2_code_free);
  auto c = std::make_shared<Code>();
  c->code = owned.release();
  if (jit_available()) {
    ForkPass pass;
    c->jit = pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) == 0;
  }
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &c->groups);
  return Regex(std::move(c));
}

bool Regex::search(std::string_view subject) const {
  return searcher()(subject);
}

Regex::Searcher Regex::searcher() const {
  Searcher s;
  s.code_ = code_->code;
  s.jit_ = code_->jit;
  s.data_ = thread_search_data();
  s.context_ = thread_match_context();
  return s;
}

bool Regex::Searcher::operator()(std::string_view subject) const {
  int rc = run_match(static_cast<const pcre2_code*>(code_), jit_, subject,
                     static_cast<pcre2_match_data*>(data_),
                     static_cast<pcre2_match_context*>(context_));
  // rc 0 means a match whose groups did not fit: still a match.
  return rc >= 0;
}

Regex::RequiredUnits Regex::required_units() const {
  RequiredUnits units;
  std::uint32_t type = 0, unit = 0;
  if (pcre2_pattern_info(code_->code, PCRE2_INFO_FIRSTCODETYPE, &type) == 0 &&
      type == 1 &&
      pcre2_pattern_info(code_->code, PCRE2_INFO_FIRSTCODEUNIT, &unit) == 0) {
    units.first = static_cast<int>(unit);
  }
  if (pcre2_pattern_info(code_->code, PCRE2_INFO_LASTCODETYPE, &type) == 0 &&
      type == 1 &&
      pcre2_pattern_info(code_->code, PCRE2_INFO_LASTCODEUNIT, &unit) == 0) {
    units.last = static_cast<int>(unit);
  }
  return units;
}

bool Regex::match_groups(
    std::string_view subject,
    std::vector<std::optional<std::string_view>>& groups) const {
  pcre2_match_data* md = thread_group_data().get(code_->groups + 1);
  int rc = run_match(code_->code, code_->jit, subject, md,
                     thread_match_context());
  if (rc < 0) return false;
  PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
  groups.assign(code_->groups + 1, std::nullopt);
  for (std::uint32_t k = 0; k <= code_->groups; ++k) {
    if (static_cast<int>(k) >= rc && rc != 0) break;
    PCRE2_SIZE b = ov[2 * k], e = ov[2 * k + 1];
    if (b == PCRE2_UNSET) continue;
    groups[k] = subject.substr(b, e - b);
  }
  return true;
}

}  // namespace workbook
