#pragma once
// Outcome of a storage or set-up operation: ok, or a kind and a message for the operator.
#include <string>
#include <utility>

namespace quorvel::tracker {

class Status {
 public:
  enum class Kind { kOk, kInvalidArgument, kUnauthorized, kIoError };

  Status() = default;
  static Status ok_status() { return Status(); }
  static Status invalid_argument(std::string message) { return {Kind::kInvalidArgument, std::move(message)}; }
  static Status unauthorized(std::string message) { return {Kind::kUnauthorized, std::move(message)}; }
  static Status io_error(std::string message) { return {Kind::kIoError, std::move(message)}; }

  bool ok() const { return kind_ == Kind::kOk; }
  explicit operator bool() const { return ok(); }
  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }

 private:
  Status(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  Kind kind_ = Kind::kOk;
  std::string message_;
};

}  // namespace quorvel::tracker
