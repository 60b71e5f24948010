#pragma once
// ZIP archives: a reader over a file or over bytes in memory, and a small
// writer. The reader walks the central directory (ZIP64 included), reads
// stored and Deflate entries, and checks each entry's CRC-32 and size when it
// is read to its end, so a damaged archive surfaces as an error, never as
// silently wrong content.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/io.h"

namespace zip {

enum Method : std::uint16_t { Store = 0, Deflate = 8 };

struct Entry {
    std::string Name;              // as stored, "/" separated by convention
    std::uint16_t Method = Store;
    std::uint16_t Flags = 0;
    std::uint16_t CreatorVersion = 0;  // high byte: the system that wrote it (3 = Unix)
    std::uint32_t CRC32 = 0;
    std::uint64_t CompressedSize = 0;
    std::uint64_t UncompressedSize = 0;
    std::uint32_t ExternalAttrs = 0;
    std::uint64_t HeaderOffset = 0;   // of the local header, from the start of the file

    // A folder: the name ends with "/", or the recorded attributes say so.
    bool IsDir() const;
    // Permission bits: those recorded by a Unix writer, else 0755 for folders
    // and 0644 (0444 for read-only files) by the MS-DOS attributes.
    unsigned Mode() const;
};

class Source;

class Archive {
public:
    static core::Result<Archive> OpenFile(std::string_view path);
    // The bytes are not copied: they must outlive the archive and its readers.
    static core::Result<Archive> OpenMemory(std::string_view bytes);

    Archive(Archive&&) noexcept;
    Archive& operator=(Archive&&) noexcept;
    ~Archive();

    // In central-directory order.
    const std::vector<Entry>& Entries() const { return entries_; }
    // A reader of the entry's content. Reading it to its end checks the size
    // and CRC-32 ("zip: checksum error" for a mismatch). Readers keep the
    // archive's data alive on their own.
    core::Result<std::unique_ptr<core::Reader>> Open(const Entry& entry) const;

private:
    Archive() = default;
    static core::Result<Archive> Load(std::shared_ptr<Source> src);

    std::shared_ptr<Source> src_;
    std::vector<Entry> entries_;
    std::uint64_t dataEnd_ = 0;  // entry data must lie before the central directory
};

// Writes an archive to out. Entries are compressed whole; sizes are known
// before each local header is written, so no data descriptors are used.
// Names with non-ASCII letters are marked as UTF-8. Timestamps are fixed, so
// the same input always gives the same bytes.
class Writer {
public:
    explicit Writer(core::Writer& out) : out_(out) {}
    core::Result<> Add(std::string_view name, std::string_view data, Method method = Deflate, unsigned mode = 0644);
    core::Result<> AddDir(std::string_view name, unsigned mode = 0755);
    // Writes the central directory; the writer takes nothing afterwards.
    core::Result<> Close();

private:
    core::Result<> Put(std::string_view bytes);
    core::Result<> AddEntry(Entry e, std::string_view stored);

    core::Writer& out_;
    std::uint64_t offset_ = 0;
    std::vector<Entry> entries_;
    bool closed_ = false;
};

}  // namespace zip
