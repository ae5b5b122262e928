#pragma once
// A made-up set of environment variables for code that takes a platform::EnvironmentLookup.

#include "platform/environment.h"

#include <map>
#include <string>

namespace testsupport {

class FakeEnvironment {
public:
    FakeEnvironment() = default;
    FakeEnvironment(std::initializer_list<std::pair<const std::string, std::string>> values) : values_(values) {}

    void Set(const std::string& name, const std::string& value) { values_[name] = value; }
    void Unset(const std::string& name) { values_.erase(name); }

    // The lookup refers to this object, which must outlive it.
    platform::EnvironmentLookup Lookup() const
    {
        return [this](const char* name) -> const char* {
            auto it = values_.find(name);
            return it == values_.end() ? nullptr : it->second.c_str();
        };
    }

private:
    std::map<std::string, std::string> values_;
};

} // namespace testsupport
