/*
 * Holds either a value or an Error in one variant, index 0 for the value and 1 for the error, so
 * has_value is just an index check. Accessors do not check first: value() on an error, or error()
 * on a value, throws std::bad_variant_access from std::get. Result<void> keeps only a flag and an
 * Error, and a default-constructed one is a success whose error() is an empty message.
 */
#pragma once

// A small stand-in for std::expected (C++23): a value or an Error.

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <variant>

namespace velmorin {

struct Error {
    std::string message;

    // "rename history.db: No such file or directory"
    static Error from_errno(std::string_view what, int code)
    {
        return Error{std::string(what) + ": " + std::strerror(code)};
    }
    // Reads errno at the call, so it must come before anything else that may change errno.
    static Error from_errno(std::string_view what) { return from_errno(what, errno); }
};

template<typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : m_storage(std::in_place_index<0>, std::move(value)) { }
    Result(Error error) : m_storage(std::in_place_index<1>, std::move(error)) { }

    bool has_value() const { return m_storage.index() == 0; }
    explicit operator bool() const { return has_value(); }

    T& value() & { return std::get<0>(m_storage); }
    const T& value() const& { return std::get<0>(m_storage); }
    T&& value() && { return std::get<0>(std::move(m_storage)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const Error& error() const { return std::get<1>(m_storage); }

    // Returns a copy: the held value, or the fallback converted to T when an error is held.
    template<typename U>
    T value_or(U&& fallback) const&
    {
        return has_value() ? value() : static_cast<T>(std::forward<U>(fallback));
    }

private:
    std::variant<T, Error> m_storage;
};

template<>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : m_error(std::move(error)), m_failed(true) { }

    bool has_value() const { return !m_failed; }
    explicit operator bool() const { return has_value(); }
    const Error& error() const { return m_error; }

private:
    Error m_error;
    bool m_failed = false;
};

} // namespace velmorin
