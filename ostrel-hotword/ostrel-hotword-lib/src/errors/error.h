// Error values of the hotword engine and the Result type every fallible
// operation returns.
//
// An Error is a message plus an optional cause (another Error), so errors form
// a chain from the outermost context to the innermost platform failure. Nothing
// in the engine throws: failures travel as values up to the function
// interface, which prints and stores `Pretty()`.
//
// Usage:
//   Result<Config> ReadConfig(const Path& p) {
//     OSTREL_TRY_ASSIGN(auto text, ReadWholeFile(p));      // early return on error
//     OSTREL_TRY(Validate(text));
//     return Config{...};
//   }
//   auto r = ReadConfig(p);
//   if (!r) std::cerr << r.error().Pretty();
//   else use(r.value());
//
// Thread contract: Error and Result are plain values; an Error shares its
// immutable cause chain between copies, so copies may live on other threads.
#ifndef OSTREL_HOTWORD_ERRORS_ERROR_H
#define OSTREL_HOTWORD_ERRORS_ERROR_H

#include <cassert>
#include <memory>
#include <string>
#include <utility>
#include <variant>

namespace ostrel {

class Error {
 public:
  // A message error: no cause.
  explicit Error(std::string message) : message_(std::move(message)) {}

  // A context error: `context` becomes the message, `cause` the wrapped error.
  static Error WithCause(std::string context, Error cause) {
    Error e(std::move(context));
    e.cause_ = std::make_shared<const Error>(std::move(cause));
    return e;
  }

  // Wraps this error under a context message (the usual way to add what an
  // operation was doing to a lower error).
  Error Context(std::string context) && { return WithCause(std::move(context), std::move(*this)); }
  Error Context(std::string context) const& { return WithCause(std::move(context), *this); }

  const std::string& message() const { return message_; }
  // The next error of the chain, or null for the innermost one.
  const Error* cause() const { return cause_.get(); }

  // The text in which an error leaves the engine: the message and a line
  // break, then " -> caused by: ", the cause's message and a line break for
  // every cause from outer to inner.
  std::string Pretty() const;

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
};

// Either a value or an Error. Constructible implicitly from both, so a
// function returning Result<T> can `return value;` or `return Error("...");`.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { assert(ok()); return std::get<0>(v_); }
  const T& value() const& { assert(ok()); return std::get<0>(v_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }

  Error& error() & { assert(!ok()); return std::get<1>(v_); }
  const Error& error() const& { assert(!ok()); return std::get<1>(v_); }
  Error&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Error> v_;
};

// Success without a value, or an Error.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::make_unique<Error>(std::move(error))) {}  // NOLINT
  Result(const Result& o) : error_(o.error_ ? std::make_unique<Error>(*o.error_) : nullptr) {}
  Result(Result&&) noexcept = default;
  Result& operator=(const Result& o) {
    error_ = o.error_ ? std::make_unique<Error>(*o.error_) : nullptr;
    return *this;
  }
  Result& operator=(Result&&) noexcept = default;

  bool ok() const { return !error_; }
  explicit operator bool() const { return ok(); }
  Error& error() & { assert(!ok()); return *error_; }
  const Error& error() const& { assert(!ok()); return *error_; }
  Error&& error() && { assert(!ok()); return std::move(*error_); }

 private:
  std::unique_ptr<Error> error_;
};

using Status = Result<void>;
inline Status Ok() { return Status(); }

}  // namespace ostrel

#define OSTREL_CONCAT_INNER(a, b) a##b
#define OSTREL_CONCAT(a, b) OSTREL_CONCAT_INNER(a, b)

// Evaluates a Result-returning expression and returns its error from the
// enclosing function when it failed.
#define OSTREL_TRY(expr)                                  \
  do {                                                    \
    auto ostrel_try_result_ = (expr);                     \
    if (!ostrel_try_result_.ok()) {                       \
      return std::move(ostrel_try_result_).error();       \
    }                                                     \
  } while (0)

// `OSTREL_TRY_ASSIGN(auto x, expr);` declares x from the value of expr, or
// returns expr's error from the enclosing function.
#define OSTREL_TRY_ASSIGN(lhs, expr) \
  OSTREL_TRY_ASSIGN_IMPL(OSTREL_CONCAT(ostrel_try_tmp_, __LINE__), lhs, expr)
#define OSTREL_TRY_ASSIGN_IMPL(tmp, lhs, expr) \
  auto tmp = (expr);                           \
  if (!tmp.ok()) {                             \
    return std::move(tmp).error();             \
  }                                            \
  lhs = std::move(tmp).value()

#endif  // OSTREL_HOTWORD_ERRORS_ERROR_H
