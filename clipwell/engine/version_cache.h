#pragma once
// What the tools answered to their version queries, kept by the file that
// answered (its path, size and modification time) so that a start with
// unchanged tools runs none of them. Kept in a small JSON file; a file that
// cannot be read is taken as empty.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace engine::detail {

struct CachedVersion {
    std::string Path;
    std::string Arg;
    std::int64_t Size = 0;
    std::int64_t ModTime = 0;
    std::string Output;

    template <class S, class V>
    static void Fields(S& s, V&& v) {
        v("path", s.Path);
        v("arg", s.Arg);
        v("size", s.Size);
        v("modTime", s.ModTime);
        v("output", s.Output);
    }
};

class VersionCache {
public:
    // file: where the answers are kept across runs; "" keeps them in memory.
    explicit VersionCache(std::string file) : file_(std::move(file)) {}

    // The answer of `path arg`: the kept one while the file is as it was
    // when it answered, else query's (kept unless empty). fresh: always query.
    std::string Get(const std::string& path, const std::string& arg, bool fresh,
                    const std::function<std::string()>& query);
    // Drops what was kept for path (after the engine replaced the file).
    void Forget(const std::string& path);

private:
    void loadLocked();
    void saveLocked() const;

    std::mutex mu_;
    std::string file_;
    bool loaded_ = false;
    std::vector<CachedVersion> entries_;
};

}  // namespace engine::detail
