// The ZIP reader over bytes in memory, entry data included. An entry read to
// its end without an error has the size and CRC-32 its directory records; what
// was read survives being written by our writer and read again.
#include <zlib.h>

#include <memory>
#include <vector>

#include "fuzzsupport.h"
#include "zip/zip.h"

namespace {
constexpr std::size_t kMaxRead = 64 << 20;  // a bomb is read this far, then left
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string in(fuzz::Text(data, size));  // exactly the input's bytes: overreads are found
    auto archive = zip::Archive::OpenMemory(in);
    if (!archive) return 0;

    std::vector<std::pair<const zip::Entry*, std::string>> read;
    std::size_t total = 0;
    for (const zip::Entry& e : archive->Entries()) {
        (void)e.IsDir();
        (void)e.Mode();
        auto r = archive->Open(e);
        if (!r) continue;
        std::string content;
        char buf[16384];
        bool ended = false;
        while (total < kMaxRead) {
            auto n = (*r)->Read(buf, sizeof buf);
            if (!n) break;
            if (*n == 0) {
                ended = true;
                break;
            }
            fuzz::Check(*n <= sizeof buf, "read more than asked", e.Name);
            content.append(buf, *n);
            total += *n;
        }
        if (!ended) continue;
        fuzz::Check(content.size() == e.UncompressedSize, "entry size differs from its record", e.Name);
        const auto crc = crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size()));
        fuzz::Check(crc == e.CRC32, "entry CRC-32 differs from its record", e.Name);
        read.emplace_back(&e, std::move(content));
    }

    core::StringWriter out;
    zip::Writer w(out);
    std::vector<std::pair<std::string, std::string>> written;
    for (auto& [e, content] : read) {
        if (e->Name.empty() || e->IsDir()) continue;
        if (!w.Add(e->Name, content, written.size() % 2 ? zip::Store : zip::Deflate)) continue;
        written.emplace_back(e->Name, content);
    }
    fuzz::Check(w.Close().has_value(), "closing a written archive failed");
    auto again = zip::Archive::OpenMemory(out.Data());
    fuzz::Check(again.has_value(), "our own archive does not open");
    fuzz::Check(again->Entries().size() == written.size(), "our own archive lost entries");
    for (std::size_t i = 0; i < written.size(); ++i) {
        const zip::Entry& e = again->Entries()[i];
        fuzz::Check(e.Name == written[i].first, "name changed", written[i].first, e.Name);
        auto r = again->Open(e);
        fuzz::Check(r.has_value(), "our own entry does not open", e.Name);
        auto content = core::ReadAll(**r);
        fuzz::Check(content.has_value() && *content == written[i].second, "content changed", e.Name);
    }
    return 0;
}
