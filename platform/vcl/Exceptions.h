#pragma once
// The error types that handlers raise and the event loop shows.
#include <exception>
#include <string>

// The general error: carries only its message.
class Exception : public std::exception {
 public:
  explicit Exception(std::u16string message);
  const std::u16string& Message() const noexcept { return message_; }
  // UTF-8 copy of the message, for std::exception users.
  const char* what() const noexcept override;

 private:
  std::u16string message_;
  std::string utf8_;
};

// The silent abort: the event loop drops it without any sign.
class EAbort : public Exception {
 public:
  EAbort();
};

// A file could not be created or written ("Cannot create file "%s". %s").
class EFCreateError : public Exception {
 public:
  using Exception::Exception;
};

// A resource is missing ("Resource %s not found").
class EResNotFound : public Exception {
 public:
  using Exception::Exception;
};

// A stream refused an operation, such as writing to a resource stream.
class EStreamError : public Exception {
 public:
  using Exception::Exception;
};

// Raises the silent abort.
[[noreturn]] void Abort();
