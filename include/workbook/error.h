// Error values: a message and a chain of causes, outermost first. Native code
// returns them; the binding turns them into Python exceptions in one place.
#ifndef QUORVEL_WORKBOOK_ERROR_H_
#define QUORVEL_WORKBOOK_ERROR_H_

#include <cstdio>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace workbook {

struct Error {
  std::string message;
  std::vector<std::string> causes;

  // The message, then "\n\nCaused by:" and the causes: one cause indented by
  // four spaces, several numbered from 0 in a field of five characters.
  std::string full_text() const {
    std::string out = message;
    if (causes.empty()) return out;
    out += "\n\nCaused by:";
    if (causes.size() == 1) {
      out += "\n    ";
      out += causes.front();
      return out;
    }
    for (std::size_t i = 0; i < causes.size(); ++i) {
      char num[32];
      std::snprintf(num, sizeof num, "\n%5zu: ", i);
      out += num;
      out += causes[i];
    }
    return out;
  }
};

// Either a value or an Error.
template <typename T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}        // NOLINT: implicit on purpose
  Result(Error error) : v_(std::move(error)) {}    // NOLINT
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

}  // namespace workbook

#endif  // QUORVEL_WORKBOOK_ERROR_H_
