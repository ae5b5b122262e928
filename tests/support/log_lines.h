#pragma once
// The lines of a log file's text, without their line ends, and the count of a text in it, for
// the tests that pick lines out.

#include <string>
#include <vector>

namespace testsupport {

inline std::vector<std::string> LogLines(const std::string& log)
{
    std::vector<std::string> lines;
    size_t begin = 0;
    while (begin < log.size()) {
        size_t end = log.find('\n', begin);
        if (end == std::string::npos)
            end = log.size();
        lines.push_back(log.substr(begin, end - begin));
        begin = end + 1;
    }
    return lines;
}

// How many times text stands in log.
inline size_t CountOf(const std::string& log, const std::string& text)
{
    size_t count = 0;
    for (size_t at = log.find(text); !text.empty() && at != std::string::npos; at = log.find(text, at + 1))
        ++count;
    return count;
}

} // namespace testsupport
