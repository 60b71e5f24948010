/*
 * Reads zip archives from a file or from memory and writes new ones to an output. Load finds the
 * end record, then the central directory, and turns its records into entries; Open then follows an
 * entry to its local header and returns a reader that streams the content. All reading goes
 * through a shared Source that is addressed by offset. Writer works in the other direction: each
 * added entry is written at once and remembered, and Close must follow to write the directory that
 * makes the archive readable. The reader understands ZIP64, while the writer refuses archives that
 * would need it.
 */
#include "zip/zip.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

#include "platform/file.h"

namespace zip {

namespace {

// Signatures are compared as little-endian numbers, so 0x04034b50 stands in the file as the bytes
// 50 4B 03 04.
constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kEnd64Sig = 0x06064b50;
constexpr std::uint32_t kEnd64LocatorSig = 0x07064b50;
// These lengths cover the fixed part of each record. Names, extra fields and comments follow it
// and must be bounds-checked separately.
constexpr std::size_t kEndLen = 22;
constexpr std::size_t kEnd64LocatorLen = 20;
constexpr std::size_t kEnd64Len = 56;
constexpr std::size_t kCentralLen = 46;
constexpr std::size_t kLocalLen = 30;
constexpr std::uint16_t kZip64ExtraId = 0x0001;

core::Error FormatError() { return core::Error("zip: not a valid zip file"); }

// The bytes 34 12 give 0x1234 on any host. None of these helpers knows where its buffer ends, so
// callers check the length first.
std::uint16_t U16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t U32(const unsigned char* p) {
    // Each byte is widened to unsigned before shifting; a top byte of 0x80 or more would otherwise
    // reach the sign bit of int.
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint64_t U64(const unsigned char* p) { return U32(p) | static_cast<std::uint64_t>(U32(p + 4)) << 32; }

void Put16(std::string& s, std::uint16_t v) {
    s.push_back(static_cast<char>(v));
    s.push_back(static_cast<char>(v >> 8));
}
void Put32(std::string& s, std::uint32_t v) {
    Put16(s, static_cast<std::uint16_t>(v));
    Put16(s, static_cast<std::uint16_t>(v >> 16));
}

// The pointer is valid only while s lives and is not resized.
const unsigned char* Bytes(const std::string& s, std::size_t at = 0) {
    return reinterpret_cast<const unsigned char*>(s.data()) + at;
}

}  // namespace

// Where the archive's bytes come from.
class Source {
public:
    virtual ~Source() = default;
    virtual core::Result<std::size_t> ReadAt(char* buf, std::size_t n, std::uint64_t offset) = 0;
    virtual std::uint64_t Size() const = 0;

    // Exactly n bytes at offset, or a format error when the archive is shorter.
    core::Result<std::string> ReadExact(std::size_t n, std::uint64_t offset) {
        // The order matters: offset is checked first so that the subtraction cannot wrap. Checking
        // before the allocation also keeps a false length in a record from asking for a huge
        // buffer.
        if (offset > Size() || n > Size() - offset) return core::Fail(FormatError());
        std::string buf(n, '\0');
        auto got = ReadAt(buf.data(), n, offset);
        if (!got) return core::Fail(got.error());
        // The source may have become shorter than Size() said, so a short read is refused here
        // too.
        if (*got != n) return core::Fail(FormatError());
        return buf;
    }
};

namespace {

class MemorySource final : public Source {
public:
    explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
    core::Result<std::size_t> ReadAt(char* buf, std::size_t n, std::uint64_t offset) override {
        // A read at or past the end gives 0 bytes, not an error; Fill and ReadExact turn that into
        // a failure.
        if (offset >= bytes_.size()) return std::size_t{0};
        std::size_t k = std::min<std::uint64_t>(n, bytes_.size() - offset);
        std::memcpy(buf, bytes_.data() + offset, k);
        return k;
    }
    std::uint64_t Size() const override { return bytes_.size(); }

private:
    std::string_view bytes_;
};

class FileSource final : public Source {
public:
    // The size is taken once at opening, and all range checks use that value even if the file
    // changes later.
    FileSource(platform::File f, std::uint64_t size) : file_(std::move(f)), size_(size) {}
    core::Result<std::size_t> ReadAt(char* buf, std::size_t n, std::uint64_t offset) override {
        return file_.ReadAt(buf, n, offset);
    }
    std::uint64_t Size() const override { return size_; }

private:
    platform::File file_;
    std::uint64_t size_;
};

// Streams one entry's content and checks its size and CRC-32 at the end.
class EntryReader final : public core::Reader {
public:
    EntryReader(std::shared_ptr<Source> src, const Entry& e, std::uint64_t dataStart)
        : src_(std::move(src)), entry_(e), pos_(dataStart), left_(e.CompressedSize) {}

    // inflateEnd may only run on a stream that was set up, which inflating_ records.
    ~EntryReader() override {
        if (inflating_) inflateEnd(&zs_);
    }

    // Must succeed before the first Read. It is separate from the constructor so that a zlib
    // failure can be returned as a result.
    core::Result<> Init() {
        if (entry_.Method == Deflate) {
            std::memset(&zs_, 0, sizeof zs_);
            // Negative window bits select raw deflate data, the form used in zip entries, without
            // zlib's header and trailer.
            if (inflateInit2(&zs_, -MAX_WBITS) != Z_OK) return core::Fail("zip: cannot start inflating");
            inflating_ = true;
            in_.resize(std::size_t{64} * 1024);
        }
        return {};
    }

    // Returns 0 once the entry is finished. Size and checksum are only checked at the end, so
    // callers must read until 0 or an error before relying on the content. If a deflated entry
    // exactly fills buf, the stream end may only be seen by the next call.
    core::Result<std::size_t> Read(char* buf, std::size_t n) override {
        if (done_ || n == 0) return std::size_t{0};
        auto got = entry_.Method == Deflate ? ReadDeflate(buf, n) : ReadStored(buf, n);
        if (!got) return got;
        crc_ = crc32_z(crc_, reinterpret_cast<const Bytef*>(buf), *got);
        produced_ += *got;
        // A record that understates the size must not let more data through.
        if (produced_ > entry_.UncompressedSize) return core::Fail("zip: entry is larger than its record says");
        if (ended_) {
            done_ = true;
            if (produced_ != entry_.UncompressedSize) return core::Fail("zip: entry is shorter than its record says");
            if (crc_ != entry_.CRC32) return core::Fail("zip: checksum error");
        }
        return got;
    }

private:
    // Reads compressed bytes and moves pos_ and left_ together. The request is capped at left_, so
    // it never runs into the data of the next entry.
    core::Result<std::size_t> Fill(char* buf, std::size_t n) {
        auto want = static_cast<std::size_t>(std::min<std::uint64_t>(n, left_));
        auto got = src_->ReadAt(buf, want, pos_);
        if (!got) return got;
        // An empty stored entry asks for 0 bytes and gets 0, which is fine. Getting nothing while
        // bytes are still due means the archive was cut short.
        if (*got == 0 && want > 0) return core::Fail("zip: unexpected end of entry data");
        pos_ += *got;
        left_ -= *got;
        return got;
    }

    core::Result<std::size_t> ReadStored(char* buf, std::size_t n) {
        // Stored bytes go straight into the caller's buffer, without in_. The last byte sets
        // ended_, so Read checks the totals in the same call.
        auto got = Fill(buf, n);
        if (got && left_ == 0) ended_ = true;
        return got;
    }

    core::Result<std::size_t> ReadDeflate(char* buf, std::size_t n) {
        zs_.next_out = reinterpret_cast<Bytef*>(buf);
        // avail_out is a 32-bit field, so one call produces at most 1 GiB and larger requests come
        // back short.
        zs_.avail_out = static_cast<uInt>(std::min<std::size_t>(n, 1u << 30));
        const uInt start = zs_.avail_out;
        // Loops until at least one byte comes out or the stream ends, because inflate can use up
        // input without producing output, and returning 0 would look like the end of the entry.
        while (zs_.avail_out == start) {
            // New input is fetched only when the old is used up, since Fill overwrites in_ from
            // its start.
            if (zs_.avail_in == 0 && left_ > 0) {
                auto got = Fill(in_.data(), in_.size());
                if (!got) return core::Fail(got.error());
                zs_.next_in = reinterpret_cast<Bytef*>(in_.data());
                zs_.avail_in = static_cast<uInt>(*got);
            }
            int rc = inflate(&zs_, Z_NO_FLUSH);
            if (rc == Z_STREAM_END) {
                ended_ = true;
                break;
            }
            // Z_BUF_ERROR only means no progress was possible. With input still to fetch, the loop
            // goes on; with none left, the stream has no proper end.
            if (rc == Z_BUF_ERROR && zs_.avail_in == 0 && left_ == 0)
                return core::Fail("zip: unexpected end of entry data");
            if (rc != Z_OK && rc != Z_BUF_ERROR)
                return core::Fail(
                    core::Errorf("zip: corrupt compressed data: %s", zs_.msg ? zs_.msg : "inflate failed"));
        }
        return static_cast<std::size_t>(start - zs_.avail_out);
    }

    // Shared ownership keeps the source open for this reader even after the Archive is gone.
    std::shared_ptr<Source> src_;
    Entry entry_;
    std::uint64_t pos_;
    // Compressed bytes not yet fetched from the source; bytes waiting in in_ are already
    // subtracted.
    std::uint64_t left_;
    z_stream zs_{};
    bool inflating_ = false;
    std::string in_;
    std::uint32_t crc_ = 0;
    std::uint64_t produced_ = 0;
    // ended_ says the compressed data is finished, done_ that Read has reached its final checks
    // and gives no more data.
    bool ended_ = false;
    bool done_ = false;
};

}  // namespace

bool Entry::IsDir() const {
    if (!Name.empty() && (Name.back() == '/' || Name.back() == '\\')) return true;
    // The high byte of CreatorVersion names the system, 3 being Unix, whose mode sits in the upper
    // 16 bits of the attributes. With 0x41ED0000 the mode is 040755, and its type bits 0040000
    // mean a directory.
    if ((CreatorVersion >> 8) == 3 && ((ExternalAttrs >> 16) & 0170000) == 0040000) return true;
    // 0x10 is the DOS directory attribute, consulted only for entries not made on Unix.
    return (ExternalAttrs & 0x10) != 0 && (CreatorVersion >> 8) != 3;
}

unsigned Entry::Mode() const {
    // Keeps the permission bits and drops the file type. A Unix entry with an empty mode falls
    // through to the defaults below.
    if ((CreatorVersion >> 8) == 3 && (ExternalAttrs >> 16) != 0) return (ExternalAttrs >> 16) & 07777;
    if (IsDir()) return 0755;
    return (ExternalAttrs & 0x01) ? 0444 : 0644;
}

Archive::Archive(Archive&&) noexcept = default;
Archive& Archive::operator=(Archive&&) noexcept = default;
Archive::~Archive() = default;

core::Result<Archive> Archive::OpenFile(std::string_view path) {
    auto f = platform::File::Open(path, platform::File::Mode::Read);
    if (!f) return core::Fail(f.error());
    auto size = f->Size();
    if (!size) return core::Fail(size.error());
    return Load(std::make_shared<FileSource>(std::move(*f), *size));
}

// The bytes are viewed, not copied. They must outlive the archive and the readers opened from it.
core::Result<Archive> Archive::OpenMemory(std::string_view bytes) {
    return Load(std::make_shared<MemorySource>(bytes));
}

core::Result<Archive> Archive::Load(std::shared_ptr<Source> src) {
    const std::uint64_t size = src->Size();
    if (size < kEndLen) return core::Fail(FormatError());

    // The end record sits in the last 22 bytes plus at most a 64 KiB comment.
    std::size_t tail = static_cast<std::size_t>(std::min<std::uint64_t>(size, kEndLen + 0xFFFF));
    auto buf = src->ReadExact(tail, size - tail);
    if (!buf) return core::Fail(buf.error());
    std::size_t at = std::string::npos;
    // Scans backwards so that the last fitting record wins. With tail = 22, i starts at 1 and the
    // body runs once with i = 0.
    for (std::size_t i = tail - kEndLen + 1; i-- > 0;) {
        const unsigned char* p = Bytes(*buf, i);
        // The comment length must fit into the remaining bytes, which rules out many chance
        // matches of the signature. Bytes after the comment are tolerated.
        if (U32(p) == kEndSig && i + kEndLen + U16(p + 20) <= tail) {
            at = i;
            break;
        }
    }
    if (at == std::string::npos) return core::Fail(FormatError());
    const std::uint64_t endPos = size - tail + at;
    const unsigned char* e = Bytes(*buf, at);
    std::uint64_t count = U16(e + 10);
    std::uint64_t cdSize = U32(e + 12);
    std::uint64_t cdOffset = U32(e + 16);
    // The directory must end by this position; it moves down to the ZIP64 end record when one is
    // used.
    std::uint64_t cdLimit = endPos;

    // A ZIP64 locator right before the end record points at the ZIP64 end record.
    // The locator's signature may also be the end of the last entry's name: when
    // the end record's own values suffice, a locator that leads to no ZIP64 end
    // record is such a name, not damage.
    const bool needs64 = count == 0xFFFF || cdSize == 0xFFFFFFFF || cdOffset == 0xFFFFFFFF;
    if (endPos >= kEnd64LocatorLen) {
        auto loc = src->ReadExact(kEnd64LocatorLen, endPos - kEnd64LocatorLen);
        if (!loc) return core::Fail(loc.error());
        if (U32(Bytes(*loc)) == kEnd64LocatorSig) {
            std::uint64_t end64 = U64(Bytes(*loc, 8));
            std::optional<std::string> rec;
            // The ZIP64 end record lies whole before the locator.
            if (end64 <= endPos - kEnd64LocatorLen && endPos - kEnd64LocatorLen - end64 >= kEnd64Len) {
                auto r = src->ReadExact(kEnd64Len, end64);
                if (!r) return core::Fail(r.error());
                if (U32(Bytes(*r)) == kEnd64Sig) rec = std::move(*r);
            }
            if (rec) {
                const unsigned char* r = Bytes(*rec);
                // The ZIP64 values replace all three, including those that fitted into the old
                // record.
                count = U64(r + 32);
                cdSize = U64(r + 40);
                cdOffset = U64(r + 48);
                cdLimit = end64;
            } else if (needs64) {
                return core::Fail(FormatError());
            }
        }
    }
    // Where the directory really starts, as other widely used readers find it:
    // at its recorded offset when a directory record is there; otherwise, for
    // an archive behind other data (a self-extracting program) whose offsets
    // count from the archive's own start, right before the end record, the
    // prefix then being added to every offset. The recorded size only serves
    // to find that prefix: the entries are read by their count, so a wrong
    // size with a right count still reads.
    auto directoryAt = [&](std::uint64_t pos) -> core::Result<bool> {
        if (pos >= cdLimit || cdLimit - pos < 4) return false;
        auto sig = src->ReadExact(4, pos);
        if (!sig) return core::Fail(sig.error());
        return U32(Bytes(*sig)) == kCentralSig;
    };
    std::uint64_t base = 0;
    if (count > 0) {
        auto atRecorded = directoryAt(cdOffset);
        if (!atRecorded) return core::Fail(atRecorded.error());
        if (!*atRecorded) {
            if (cdOffset > cdLimit || cdSize > cdLimit - cdOffset) return core::Fail(FormatError());
            // Example: an archive with cdOffset 1000 and cdSize 200 behind a 5000-byte program has
            // cdLimit 6200, so base is 5000 and the directory starts at 6000.
            base = cdLimit - cdSize - cdOffset;
            auto atShifted = directoryAt(base + cdOffset);
            if (!atShifted) return core::Fail(atShifted.error());
            if (base == 0 || !*atShifted) return core::Fail(FormatError());
        }
    }
    const std::uint64_t cdStart = base + cdOffset;
    if (cdStart > cdLimit) return core::Fail(FormatError());
    // Each record takes at least 46 bytes, so 460 bytes allow at most ten. This bounds the reserve
    // below by data that is really there.
    if (count > (cdLimit - cdStart) / kCentralLen) return core::Fail(FormatError());

    auto cd = src->ReadExact(static_cast<std::size_t>(cdLimit - cdStart), cdStart);
    if (!cd) return core::Fail(cd.error());

    Archive a;
    a.src_ = std::move(src);
    // Entry headers and data must lie before the directory; Open checks against this limit.
    a.dataEnd_ = cdStart;
    a.entries_.reserve(static_cast<std::size_t>(count));
    std::size_t pos = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (cd->size() - pos < kCentralLen) return core::Fail(FormatError());
        const unsigned char* c = Bytes(*cd, pos);
        if (U32(c) != kCentralSig) return core::Fail(FormatError());
        Entry en;
        en.CreatorVersion = U16(c + 4);
        en.Flags = U16(c + 8);
        en.Method = U16(c + 10);
        en.CRC32 = U32(c + 16);
        en.CompressedSize = U32(c + 20);
        en.UncompressedSize = U32(c + 24);
        std::size_t nameLen = U16(c + 28), extraLen = U16(c + 30), commentLen = U16(c + 32);
        en.ExternalAttrs = U32(c + 38);
        en.HeaderOffset = U32(c + 42);
        // pos never passes the end of cd, and the fixed part was checked above, so neither
        // subtraction can wrap.
        if (cd->size() - pos - kCentralLen < nameLen + extraLen + commentLen) return core::Fail(FormatError());
        en.Name.assign(cd->data() + pos + kCentralLen, nameLen);

        // ZIP64 extra field: the 64-bit values of exactly the fields marked 0xFFFFFFFF, in order.
        bool needU = en.UncompressedSize == 0xFFFFFFFF, needC = en.CompressedSize == 0xFFFFFFFF,
             needO = en.HeaderOffset == 0xFFFFFFFF;
        const unsigned char* x = c + kCentralLen + nameLen;
        std::size_t xl = extraLen;
        // Walks the extra fields, each an id and a length of two bytes apiece followed by its
        // data. Fewer than 4 bytes left over are ignored.
        while (xl >= 4) {
            std::uint16_t id = U16(x), len = U16(x + 2);
            if (len > xl - 4) return core::Fail(FormatError());
            if (id == kZip64ExtraId) {
                const unsigned char* f = x + 4;
                std::size_t fl = len;
                // Takes the next 8 bytes only for a marked value. If just the uncompressed size
                // and the offset are marked, bytes 0 to 7 go to the size and 8 to 15 to the
                // offset.
                auto take = [&](bool need, std::uint64_t& v) {
                    if (!need) return true;
                    if (fl < 8) return false;
                    v = U64(f);
                    f += 8;
                    fl -= 8;
                    return true;
                };
                if (!take(needU, en.UncompressedSize) || !take(needC, en.CompressedSize) ||
                    !take(needO, en.HeaderOffset))
                    return core::Fail(FormatError());
                // Marks the values as resolved, so a second ZIP64 field changes nothing.
                needU = needC = needO = false;
            }
            x += 4 + len;
            xl -= 4 + len;
        }
        // An uncompressed size of exactly 2^32-1 is plausible in an old archive;
        // a compressed size or offset of that value without ZIP64 data is not.
        if (needC || needO) return core::Fail(FormatError());
        if (en.HeaderOffset > std::numeric_limits<std::uint64_t>::max() - base) return core::Fail(FormatError());
        // Shifted only after the ZIP64 value is in place, since the marker test needs the raw
        // field.
        en.HeaderOffset += base;
        pos += kCentralLen + nameLen + extraLen + commentLen;
        a.entries_.push_back(std::move(en));
    }
    return a;
}

// Sizes, method and checksum come from the directory entry. The local header only supplies its
// signature and the lengths needed to find the data.
core::Result<std::unique_ptr<core::Reader>> Archive::Open(const Entry& entry) const {
    if (entry.Flags & 0x1) return core::Fail("zip: encrypted entries are not supported");
    if (entry.Method != Store && entry.Method != Deflate)
        return core::Fail(core::Errorf("zip: unsupported compression method %d", static_cast<int>(entry.Method)));
    if (entry.HeaderOffset > dataEnd_ || dataEnd_ - entry.HeaderOffset < kLocalLen)
        return core::Fail("zip: entry data runs past the end of the archive");
    auto local = src_->ReadExact(kLocalLen, entry.HeaderOffset);
    if (!local) return core::Fail(local.error());
    const unsigned char* l = Bytes(*local);
    if (U32(l) != kLocalSig) return core::Fail(FormatError());
    // The local name and extra lengths can differ from the directory's, so they are read here. A
    // header at 100 with a 5-byte name and no extra field puts the data at 135.
    std::uint64_t start = entry.HeaderOffset + kLocalLen + U16(l + 26) + U16(l + 28);
    if (start > dataEnd_ || entry.CompressedSize > dataEnd_ - start)
        return core::Fail("zip: entry data runs past the end of the archive");
    auto r = std::make_unique<EntryReader>(src_, entry, start);
    if (auto ok = r->Init(); !ok) return core::Fail(ok.error());
    return std::unique_ptr<core::Reader>(std::move(r));
}

core::Result<> Writer::Put(std::string_view bytes) {
    if (auto r = out_.Write(bytes.data(), bytes.size()); !r) return r;
    // offset_ counts only bytes written successfully, and it supplies the header offsets and the
    // directory's position.
    offset_ += bytes.size();
    return {};
}

// Compresses data in memory in one step; AddEntry then writes it. The checksum and the
// uncompressed size always describe the original data.
core::Result<> Writer::Add(std::string_view name, std::string_view data, Method method, unsigned mode) {
    Entry e;
    e.Name = std::string(name);
    e.Method = method;
    e.CRC32 = static_cast<std::uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
    e.UncompressedSize = data.size();
    // Marks a regular file with Unix permissions in the upper 16 bits, where Mode() looks for
    // them: 0644 is stored as 0100644.
    e.ExternalAttrs = (0100000u | (mode & 07777)) << 16;
    if (method == Store) return AddEntry(std::move(e), data);
    if (method != Deflate)
        return core::Fail(core::Errorf("zip: unsupported compression method %d", static_cast<int>(method)));

    z_stream zs{};
    if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return core::Fail("zip: cannot start deflating");
    // The buffer is sized for the worst case, so a single deflate call with Z_FINISH can complete;
    // anything but Z_STREAM_END is a failure.
    std::string out(deflateBound(&zs, static_cast<uLong>(data.size())) + 16, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) return core::Fail("zip: deflating failed");
    return AddEntry(std::move(e), out);
}

core::Result<> Writer::AddDir(std::string_view name, unsigned mode) {
    Entry e;
    e.Name = std::string(name);
    // IsDir() recognises a directory by its trailing slash, so one is added when missing; an empty
    // name becomes "/".
    if (e.Name.empty() || e.Name.back() != '/') e.Name.push_back('/');
    e.ExternalAttrs = ((0040000u | (mode & 07777)) << 16) | 0x10;
    return AddEntry(std::move(e), {});
}

core::Result<> Writer::AddEntry(Entry e, std::string_view stored) {
    if (closed_) return core::Fail("zip: writer is closed");
    if (e.Name.size() > 0xFFFF) return core::Fail("zip: entry name too long");
    // The size and offset fields are 32 bits wide, and 0xFFFFFFFF in them is the ZIP64 marker, so
    // that value is refused too.
    if (stored.size() >= 0xFFFFFFFF || e.UncompressedSize >= 0xFFFFFFFF || offset_ >= 0xFFFFFFFF ||
        entries_.size() >= 0xFFFF)
        return core::Fail("zip: archive too large for this writer");
    e.CompressedSize = stored.size();
    // Must be taken before the header is written, because Put advances offset_.
    e.HeaderOffset = offset_;
    // 3 declares Unix attributes, which IsDir() and Mode() test for; 20 stands for version 2.0 of
    // the format.
    e.CreatorVersion = (3 << 8) | 20;
    bool ascii = std::ranges::all_of(e.Name, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    // Flag 0x800 declares the name as UTF-8. Plain ASCII reads the same without it.
    e.Flags = ascii ? 0 : 0x800;

    std::string h;
    Put32(h, kLocalSig);
    Put16(h, 20);
    Put16(h, e.Flags);
    Put16(h, e.Method);
    Put16(h, 0);       // time 00:00
    Put16(h, 0x21);    // date 1980-01-01
    Put32(h, e.CRC32);
    Put32(h, static_cast<std::uint32_t>(e.CompressedSize));
    Put32(h, static_cast<std::uint32_t>(e.UncompressedSize));
    Put16(h, static_cast<std::uint16_t>(e.Name.size()));
    Put16(h, 0);
    h += e.Name;
    if (auto r = Put(h); !r) return r;
    if (auto r = Put(stored); !r) return r;
    // Listed only after header and data are written, so a failed entry does not appear in the
    // directory.
    entries_.push_back(std::move(e));
    return {};
}

core::Result<> Writer::Close() {
    if (closed_) return {};
    // Set before writing, so a repeated call adds no second directory and later additions are
    // refused.
    closed_ = true;
    std::string cd;
    for (const Entry& e : entries_) {
        Put32(cd, kCentralSig);
        Put16(cd, e.CreatorVersion);
        Put16(cd, 20);
        Put16(cd, e.Flags);
        Put16(cd, e.Method);
        Put16(cd, 0);
        Put16(cd, 0x21);
        Put32(cd, e.CRC32);
        Put32(cd, static_cast<std::uint32_t>(e.CompressedSize));
        Put32(cd, static_cast<std::uint32_t>(e.UncompressedSize));
        Put16(cd, static_cast<std::uint16_t>(e.Name.size()));
        Put16(cd, 0);  // extra
        Put16(cd, 0);  // comment
        Put16(cd, 0);  // disk
        Put16(cd, 0);  // internal attributes
        Put32(cd, e.ExternalAttrs);
        Put32(cd, static_cast<std::uint32_t>(e.HeaderOffset));
        cd += e.Name;
    }
    // The directory is built in memory first, so this limit is checked before any of it is
    // written.
    if (offset_ + cd.size() >= 0xFFFFFFFF) return core::Fail("zip: archive too large for this writer");
    // Taken before Put(cd) moves offset_ past the directory.
    std::uint64_t cdOffset = offset_;
    std::string end;
    Put32(end, kEndSig);
    Put16(end, 0);
    Put16(end, 0);
    // The count appears twice, for this disk and for the whole archive, which are the same in a
    // single-file archive.
    Put16(end, static_cast<std::uint16_t>(entries_.size()));
    Put16(end, static_cast<std::uint16_t>(entries_.size()));
    Put32(end, static_cast<std::uint32_t>(cd.size()));
    Put32(end, static_cast<std::uint32_t>(cdOffset));
    Put16(end, 0);
    if (auto r = Put(cd); !r) return r;
    return Put(end);
}

}  // namespace zip
