/*
 * Reads a carrier file from its end backwards and writes the matching trailer. ReadAppendedPackage
 * takes the fixed 20 byte trailer first, then the JSON footer whose length it gives, then the
 * package whose size the footer gives, and returns the bytes only once their SHA-256 agrees with
 * the footer. DecodeManifest works on such bytes in memory, and EncodeTrailer must keep to the
 * layout the reader expects. ValidateProductName stands apart and looks only at the name it is
 * given.
 */
#include "vlpackage/package.h"

#include <cctype>
#include <cstring>

#include "core/io.h"
#include "core/text.h"
#include "crypto/sha256.h"
#include "json/json.h"
#include "platform/file.h"
#include "zip/zip.h"

namespace vlpackage {

namespace {
constexpr std::int64_t kTrailerLen = 20;  // footer length (8) + magic (12)

// Gives exactly len bytes or an error. The buffer is allocated in full before reading, so callers
// first check the range against the file size.
core::Result<std::string> ReadRange(platform::File& f, std::int64_t offset, std::int64_t len) {
    std::string buf(static_cast<std::size_t>(len), '\0');
    std::size_t done = 0;
    while (done < buf.size()) {
        auto got = f.ReadAt(buf.data() + done, buf.size() - done, static_cast<std::uint64_t>(offset) + done);
        if (!got) return core::Fail(got.error());
        // A read may return fewer bytes than asked; zero before the buffer is full means the file
        // ended, and without this exit the loop would not finish.
        if (*got == 0) return core::Fail(core::Error("read " + f.Path() + ": unexpected end of file"));
        done += *got;
    }
    return buf;
}
}  // namespace

core::Result<AppendedPackage> ReadAppendedPackage(std::string_view path) {
    auto f = platform::File::Open(path, platform::File::Mode::Read);
    if (!f) return core::Fail(f.error());
    auto size = f->Size();
    if (!size) return core::Fail(size.error());
    const auto s = static_cast<std::int64_t>(*size);
    if (s < kTrailerLen) return core::Fail("VL paket bilgisi bulunamadı");

    auto trailer = ReadRange(*f, s - kTrailerLen, kTrailerLen);
    if (!trailer) return core::Fail(trailer.error());
    if (std::string_view(*trailer).substr(8) != kMagic) return core::Fail("VL paket imzası bulunamadı");

    std::uint64_t raw = 0;
    // The length is little-endian, so the highest byte is taken first: 2C 01 and six zeros give
    // 300.
    for (int i = 7; i >= 0; --i) raw = (raw << 8) | static_cast<unsigned char>((*trailer)[i]);
    const auto footerLen = static_cast<std::int64_t>(raw);
    // A length with its top bit set turns negative in the cast and is refused here, as is zero.
    if (footerLen <= 0 || s - footerLen - kTrailerLen < 0) return core::Fail("VL paket footer bilgisi geçersiz");

    auto footerText = ReadRange(*f, s - kTrailerLen - footerLen, footerLen);
    if (!footerText) return core::Fail(footerText.error());
    Footer footer;
    if (auto r = json::Read(*footerText, footer); !r) return core::Fail(r.error());
    // A footer without package_size leaves the default 0 and ends here too.
    if (footer.PackageSize <= 0) return core::Fail("VL paket boyutu geçersiz");

    // With s = 1000, a 120 byte footer and an 800 byte package, the package starts at 60, right
    // after the stub.
    const std::int64_t start = s - kTrailerLen - footerLen - footer.PackageSize;
    if (start < 0) return core::Fail("VL paket konumu geçersiz");
    auto bytes = ReadRange(*f, start, footer.PackageSize);
    if (!bytes) return core::Fail(bytes.error());
    // Byte for byte: the footer must carry the digest in the lower-case form written here.
    if (crypto::HexSum256(*bytes) != footer.PackageSHA256) return core::Fail("VL paket hash doğrulaması başarısız");

    AppendedPackage out;
    out.Bytes = std::move(*bytes);
    out.Version = footer.Version;
    out.Size = footer.PackageSize;
    out.SHA256 = footer.PackageSHA256;
    return out;
}

core::Result<Manifest> DecodeManifest(std::string_view packageBytes) {
    auto archive = zip::Archive::OpenMemory(packageBytes);
    if (!archive) return core::Fail(archive.error());
    for (const zip::Entry& e : archive->Entries()) {
        // The match is exact, case and folder included; the first such entry decides.
        if (e.Name != kManifestName) continue;
        auto reader = archive->Open(e);
        if (!reader) return core::Fail(reader.error());
        auto text = core::ReadAll(**reader);
        if (!text) return core::Fail(text.error());
        Manifest m;
        if (auto r = json::Read(*text, m); !r) return core::Fail(r.error());
        return m;
    }
    return core::Fail("vl-manifest.json paket içinde bulunamadı");
}

std::string EncodeManifest(const Manifest& m) { return json::Write(m, json::Style::Pretty); }

core::Result<> ValidateProductName(std::string_view name) {
    const std::string_view trimmed = core::TrimSpace(name);
    if (trimmed.empty()) return core::Fail("ürün adı boş");
    if (name.find_first_of("\\/") != std::string_view::npos || trimmed == "." || trimmed == "..")
        return core::Fail(core::Errorf("ürün adı geçersiz: %s", name));
    // The name becomes one folder name (Start Menu) and the last element of a
    // registry key. Windows cuts a name at a NUL, drops dots and spaces from
    // its end ("..." would be the Programs folder itself) and reads CON, NUL
    // and the like as devices, so such names never name a place of our own.
    bool forbidden = name.back() == '.' || name.back() == ' ';
    // As unsigned char, UTF-8 bytes such as those of "İ" cannot turn negative and be taken for
    // control characters.
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7f || std::string_view("<>:\"|?*").find(static_cast<char>(c)) != std::string_view::npos)
            forbidden = true;
    }
    // The device check looks at the part before the first dot: "Con.txt" gives the stem "CON" and
    // is refused, "Console" is not.
    std::string stem(name.substr(0, name.find('.')));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    static constexpr std::string_view kDevices[] = {"CON", "PRN", "AUX", "NUL"};
    for (auto d : kDevices) forbidden = forbidden || stem == d;
    if (stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' && stem[3] <= '9')
        forbidden = true;
    if (forbidden) return core::Fail(core::Errorf("ürün adı geçersiz: %s", name));
    return {};
}

std::string EncodeTrailer(std::string_view packageBytes) {
    Footer footer;
    footer.Version = 1;
    footer.PackageSize = static_cast<std::int64_t>(packageBytes.size());
    footer.PackageSHA256 = crypto::HexSum256(packageBytes);
    std::string text = json::Write(footer, json::Style::Compact);
    std::string out = text;
    auto len = static_cast<std::uint64_t>(text.size());
    // Lowest byte first, the order ReadAppendedPackage undoes.
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((len >> (8 * i)) & 0xFF));
    out.append(kMagic);
    return out;
}

}  // namespace vlpackage
