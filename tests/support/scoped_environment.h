/*
 * Changes environment variables and remembers each one's value from before its first change, so
 * the destructor puts that value back, or removes a variable that was absent.
 */
#pragma once

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace velmorin::test_support {

// Sets (or, with none, removes) environment variables for the life of the object.
class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    ~ScopedEnvironment()
    {
        for (auto& [name, old] : m_old) {
            if (old)
                ::setenv(name.c_str(), old->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    void set(const std::string& name, std::optional<std::string> value)
    {
        // Only the first change of a name records the old value: setting HOME twice still restores
        // the value from before both.
        if (!m_old.contains(name)) {
            const char* old = std::getenv(name.c_str());
            m_old[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }

private:
    // An empty optional means the variable was unset.
    std::map<std::string, std::optional<std::string>> m_old;
};

} // namespace velmorin::test_support
