#pragma once
// Streaming interfaces shared by files, HTTP bodies and archive entries, so one
// copy loop serves downloads, extraction and hashing alike.

#include <cstddef>
#include <string>

#include "core/error.h"

namespace core {

class Reader {
public:
    virtual ~Reader() = default;
    // Reads up to n bytes into buf. 0 means the end of the data; an error
    // (a broken connection, a checksum mismatch) is never reported as an end.
    virtual Result<std::size_t> Read(char* buf, std::size_t n) = 0;
};

class Writer {
public:
    virtual ~Writer() = default;
    // Writes all n bytes or fails.
    virtual Result<> Write(const char* buf, std::size_t n) = 0;
};

// Collects everything written into a string.
class StringWriter final : public Writer {
public:
    Result<> Write(const char* buf, std::size_t n) override {
        data_.append(buf, n);
        return {};
    }
    std::string& Data() { return data_; }

private:
    std::string data_;
};

// Reads until the end and gives everything read.
Result<std::string> ReadAll(Reader& r);

}  // namespace core
