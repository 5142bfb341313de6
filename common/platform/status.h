#pragma once
// The outcome of an operation that can fail: either ok, or a code that says what kind of
// failure it was and a message that says what failed ("open /x/y.json: No such file").
//
// Every function of the common library, the platform layer and the programs that can fail
// and whose caller must decide what to do returns a Status (or a Result<T> when it also
// hands back a value). Both are [[nodiscard]]: a failure is never dropped by accident. A
// caller that really does not care says so with `(void)` and a comment.
//
// Functions whose shape is fixed by their peers (an exported C function, a document reader
// that its callers treat as bool) keep that shape and use Status inside.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qoks {

class [[nodiscard]] Status {
 public:
  enum class Code : unsigned char {
    ok = 0,
    notFound,         // the file, block, lock, route or record is not there
    invalidArgument,  // the caller's input is malformed or out of range
    ioError,          // the operating system refused (open, write, rename, socket, ...)
    corruption,       // stored or received data does not parse
    busy,             // held by someone else (a lock taken with "wait 0", a full queue)
    timedOut,         // no answer within the time limit
    unavailable,      // a peer, a library or a device is missing
    notSupported,     // asked for something this build or platform does not do
  };

  // The default value is ok.
  Status() = default;

  static Status notFound(std::string_view what) { return {Code::notFound, what}; }
  static Status invalidArgument(std::string_view what) { return {Code::invalidArgument, what}; }
  static Status ioError(std::string_view what) { return {Code::ioError, what}; }
  // An I/O error whose message ends with the text of `errnoValue` ("what: No such file...").
  static Status fromErrno(std::string_view what, int errnoValue);
  static Status corruption(std::string_view what) { return {Code::corruption, what}; }
  static Status busy(std::string_view what) { return {Code::busy, what}; }
  static Status timedOut(std::string_view what) { return {Code::timedOut, what}; }
  static Status unavailable(std::string_view what) { return {Code::unavailable, what}; }
  static Status notSupported(std::string_view what) { return {Code::notSupported, what}; }

  bool ok() const { return code_ == Code::ok; }
  Code code() const { return code_; }
  bool is(Code code) const { return code_ == code; }
  // What failed, without the kind ("" when ok).
  const std::string& message() const { return message_; }
  // "OK", or the kind and the message: "IO error: open /x/y.json: No such file or directory".
  std::string toString() const;

  // The same failure with more context in front: "loading camera 3: " + message.
  Status withContext(std::string_view context) const;

  friend bool operator==(const Status& a, const Status& b) {
    return a.code_ == b.code_ && a.message_ == b.message_;
  }

 private:
  Status(Code code, std::string_view message) : code_(code), message_(message) {}
  Code code_ = Code::ok;
  std::string message_;
};

// The text of a code ("OK", "Not found", "Invalid argument", "IO error", ...).
const char* codeName(Status::Code code);

// A value or the Status that says why there is none.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}         // NOLINT: implicit on purpose
  Result(Status status) : status_(std::move(status)) {  // NOLINT: implicit on purpose
    if (status_.ok())
      status_ = Status::invalidArgument("Result made from an ok Status without a value");
  }

  bool ok() const { return value_.has_value(); }
  // The same as ok(), so that a Result reads like the pointer or optional it replaces.
  explicit operator bool() const { return ok(); }
  const Status& status() const { return status_; }
  // Only when ok().
  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  // The value, or `fallback` when there is none (as std::optional, which Result replaces).
  T value_or(T fallback) const& { return value_ ? *value_ : std::move(fallback); }
  T value_or(T fallback) && { return value_ ? std::move(*value_) : std::move(fallback); }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  T& operator*() & { return *value_; }
  const T& operator*() const& { return *value_; }

 private:
  Status status_;
  std::optional<T> value_;
};

}  // namespace qoks
