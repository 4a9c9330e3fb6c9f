// Failure reporting of the graph runner: an error description, and the
// result-or-error value every fallible operation returns. The runner throws
// nothing; callers turn these into their own error values.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace tfgraph {

class Error {
 public:
  explicit Error(std::string description) : description_(std::move(description)) {}
  const std::string& description() const { return description_; }
  // Debug rendering: the kind and the quoted description, e.g.
  // GraphError("Conv2D 'conv1': filter rank 3, expected 4").
  std::string DebugString() const;

 private:
  std::string description_;
};

// Success or an Error.
class Status {
 public:
  Status() = default;
  Status(Error error) : error_(std::move(error)) {}  // NOLINT: implicit on purpose
  bool ok() const { return !error_.has_value(); }
  const Error& error() const { return *error_; }

 private:
  std::optional<Error> error_;
};

// A value or an Error.
template <typename T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}      // NOLINT: implicit on purpose
  Result(Error error) : v_(std::move(error)) {}  // NOLINT: implicit on purpose
  bool ok() const { return v_.index() == 0; }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

}  // namespace tfgraph
