// Error values returned by every internal operation; the binding turns them into Python exceptions.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace vgn {

enum class ErrorKind {
    TypeError,
    ValueError,
    IndexError,
    OverflowError,
    RuntimeError,
    MemoryError,
    SystemError,
    // The search found more closed patterns than its caller allows
    // (SearchProgress::max_patterns).
    PatternLimit,
    // A Python exception is already set in the interpreter (raised by a callback
    // such as __float__ or by a signal handler); the binding leaves it in place.
    PythonError,
};

struct Error {
    ErrorKind kind = ErrorKind::SystemError;
    std::string message;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(ErrorKind kind, std::string message) {
    return std::unexpected<Error>(Error{kind, std::move(message)});
}

inline std::unexpected<Error> fail(Error error) {
    return std::unexpected<Error>(std::move(error));
}

}  // namespace vgn
