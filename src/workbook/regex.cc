#define PCRE2_CODE_UNIT_WIDTH 8
#include "workbook/regex.h"

#include <cstdint>
#include <string>

#include <pcre2.h>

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

// Per-thread JIT stack, large enough for patterns that recurse deeply.
pcre2_jit_stack* thread_jit_stack(void*) {
  struct Holder {
    pcre2_jit_stack* stack = pcre2_jit_stack_create(32 * 1024, 1024 * 1024,
                                                    nullptr);
    ~Holder() {
      if (stack) pcre2_jit_stack_free(stack);
    }
  };
  thread_local Holder holder;
  return holder.stack;
}

// One match context for the process: read-only once made.
pcre2_match_context* match_context() {
  static pcre2_match_context* ctx = [] {
    pcre2_match_context* c = pcre2_match_context_create(nullptr);
    if (c) {
      pcre2_set_match_limit(c, kMatchLimit);
      pcre2_jit_stack_assign(c, thread_jit_stack, nullptr);
    }
    return c;
  }();
  return ctx;
}

struct MatchData {
  pcre2_match_data* data = nullptr;
  std::uint32_t pairs = 0;
  ~MatchData() {
    if (data) pcre2_match_data_free(data);
  }
  // Grows to at least n pairs; returns nullptr on allocation failure.
  pcre2_match_data* get(std::uint32_t n) {
    if (data == nullptr || pairs < n) {
      if (data) pcre2_match_data_free(data);
      data = pcre2_match_data_create(n, nullptr);
      pairs = data ? n : 0;
    }
    return data;
  }
};

MatchData& thread_match_data() {
  thread_local MatchData md;
  return md;
}

// The thread's own match context: the process limits, with the thread's JIT
// stack given directly, so a match needs no call back to find it.
pcre2_match_context* thread_match_context() {
  struct Holder {
    pcre2_match_context* ctx = nullptr;
    Holder() {
      ctx = pcre2_match_context_create(nullptr);
      if (ctx == nullptr) return;
      pcre2_set_match_limit(ctx, kMatchLimit);
      pcre2_jit_stack_assign(ctx, nullptr, thread_jit_stack(nullptr));
    }
    ~Holder() {
      if (ctx) pcre2_match_context_free(ctx);
    }
  };
  thread_local Holder holder;
  return holder.ctx;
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
              pcre2_match_data* md,
              pcre2_match_context* ctx = match_context()) {
  auto s = reinterpret_cast<PCRE2_SPTR>(subject.data());
  return jit ? pcre2_jit_match(code, s, subject.size(), 0, 0, md, ctx)
             : pcre2_match(code, s, subject.size(), 0, PCRE2_NO_UTF_CHECK, md,
                           ctx);
}

}  // namespace

struct Regex::Code {
  pcre2_code* code = nullptr;
  bool jit = false;
  std::uint32_t groups = 0;
  ~Code() { pcre2_code_free(code); }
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
  c->jit = jit_available() && pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) == 0;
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
  // Match data of one pair, never regrown: match_groups on the same thread
  // grows its own, so a live Searcher's pointer stays valid.
  thread_local MatchData search_data;
  s.data_ = search_data.get(1);
  pcre2_match_context* ctx = thread_match_context();
  s.context_ = ctx != nullptr ? ctx : match_context();
  return s;
}

bool Regex::Searcher::operator()(std::string_view subject) const {
  if (data_ == nullptr) return false;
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
  pcre2_match_data* md = thread_match_data().get(code_->groups + 1);
  if (md == nullptr) return false;
  int rc = run_match(code_->code, code_->jit, subject, md);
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
