// An owned reference to a Python object. Needs the interpreter lock.
#ifndef QUORVEL_BINDING_OWNED_H_
#define QUORVEL_BINDING_OWNED_H_

#include <utility>

#include "errors.h"

namespace binding {

// One strong reference, released on destruction.
class Owned {
 public:
  Owned() = default;
  // Takes over p; throws PyErrorSet when p is nullptr (a failed call).
  static Owned checked(PyObject* p) {
    if (p == nullptr) throw_pending();
    return Owned(p);
  }
  static Owned steal(PyObject* p) { return Owned(p); }
  static Owned borrow(PyObject* p) { return Owned(Py_XNewRef(p)); }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  Owned(Owned&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  Owned& operator=(Owned&& other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~Owned() { Py_XDECREF(p_); }

  PyObject* get() const { return p_; }
  PyObject* release() { return std::exchange(p_, nullptr); }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  explicit Owned(PyObject* p) : p_(p) {}
  PyObject* p_ = nullptr;
};

}  // namespace binding

#endif  // QUORVEL_BINDING_OWNED_H_
