#pragma once
// The project's exception hierarchy. Failures that an operation foresees come back as data;
// everything else is one of these and reaches the host unchanged.
#include <exception>
#include <stdexcept>
#include <string>

namespace nurvex {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reading or writing a file failed (missing, not a regular file, permission, disk full...).
class IoError : public Error {
 public:
  using Error::Error;
};

// A lock file cannot be opened or locked (a read-only file system, a user who may only read the
// folder, the folder gone): what the lock guards can be read, not changed.
class LockUnavailableError : public IoError {
 public:
  using IoError::IoError;
};

// A file of ours exists but does not hold what it must (bad JSON, wrong kind of value).
class CorruptFileError : public Error {
 public:
  using Error::Error;
};

// A caller handed in something unusable (bad id, path outside the store, too large a file...).
class InvalidInputError : public Error {
 public:
  using Error::Error;
};

// Text that is not UTF-8 where UTF-8 is required.
class NotUtf8Error : public Error {
 public:
  using Error::Error;
};

// Text that is UTF-8 but not JSON.
class JsonSyntaxError : public Error {
 public:
  using Error::Error;
};

// Python source that the parser rejects, as CPython would. Only the Python front end raises it.
class SyntaxError : public Error {
 public:
  SyntaxError(const std::string& message, int line = 0, int column = 0)
      : Error(message), line_(line), column_(column) {}
  int line() const { return line_; }
  int column() const { return column_; }

 private:
  int line_;
  int column_;
};

// What a failure says to a person: its message, or "out of memory" for an allocation that
// failed, whose own message ("std::bad_alloc") tells a user nothing.
std::string error_message(const std::exception& error);

}  // namespace nurvex
