#pragma once
// Test helper: keeps a file open the way a running program's image is held,
// so that nobody can open it for writing or move it. Windows only; elsewhere
// Held() is false.

#include <memory>
#include <string>

namespace updatertest {

class FileHold {
public:
    explicit FileHold(const std::string& path);
    ~FileHold();
    FileHold(const FileHold&) = delete;
    FileHold& operator=(const FileHold&) = delete;
    bool Held() const;

private:
    void* handle_ = nullptr;
};

}  // namespace updatertest
