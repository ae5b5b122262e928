#pragma once
// A temporary folder that is removed with everything in it when the object ends, or a kept
// folder at a path of its own (a walk whose steps, each a test of its own, go on in it).

#include <filesystem>
#include <string>

namespace testsupport {

class TempDir {
public:
    TempDir();
    // The folder at `path`, made when missing and left as it is when the object ends.
    explicit TempDir(const std::filesystem::path& path);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    std::string operator/(const std::string& relative) const { return (path_ / relative).string(); }

    // Writes a file below the folder, creating parent folders.
    void WriteFile(const std::string& relative, const std::string& content) const;
    void WriteFile(const std::string& relative, const void* data, size_t size) const;
    std::string ReadFile(const std::string& relative) const;

private:
    std::filesystem::path path_;
    bool kept_ = false;
};

// The whole file in one read (empty when it cannot be opened). The process tests read a
// program's growing log and screen dumps of megabytes many times a second: a read through a
// stream iterator, a character at a time, took most of a core of the test process.
std::string ReadWholeFile(const std::filesystem::path& path);

} // namespace testsupport
