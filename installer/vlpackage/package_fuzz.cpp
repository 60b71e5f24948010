// The install package appended to setup: footer, ZIP and manifest, through
// ReadAppendedPackage and DecodeManifest as setup reads its own file.
// The first byte chooses the input's meaning: odd, the whole carrier file as
// it is (damaged trailers and footers); even, the package bytes, wrapped in a
// program stub and a correct trailer, so the ZIP and the manifest are reached.
#include <unistd.h>

#include <cstdio>

#include "crypto/sha256.h"
#include "fuzzsupport.h"
#include "json/json.h"
#include "vlpackage/package.h"

namespace {

const std::string& CarrierPath() {
    static const std::string path = [] {
        char name[] = "/tmp/package_fuzz.XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0) std::abort();
        close(fd);
        return std::string(name);
    }();
    return path;
}

void WriteCarrier(std::string_view bytes) {
    std::FILE* f = std::fopen(CarrierPath().c_str(), "wb");
    if (!f) std::abort();
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
    std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool raw = data[0] & 1;
    const std::string_view in = fuzz::Text(data + 1, size - 1);
    if (raw) {
        WriteCarrier(in);
    } else {
        WriteCarrier("MZ stub of the setup program\n" + std::string(in) + vlpackage::EncodeTrailer(in));
    }

    auto pkg = vlpackage::ReadAppendedPackage(CarrierPath());
    if (!raw && !in.empty())
        fuzz::Check(pkg.has_value() && pkg->Bytes == in, "a correct trailer was not read back", in);
    if (!pkg) return 0;
    fuzz::Check(static_cast<std::int64_t>(pkg->Bytes.size()) == pkg->Size, "package size differs from the footer");
    fuzz::Check(crypto::HexSum256(pkg->Bytes) == pkg->SHA256, "package digest differs from the footer");

    auto m = vlpackage::DecodeManifest(pkg->Bytes);
    if (!m) return 0;
    (void)vlpackage::ValidateProductName(m->Product.Name);
    // The manifest, written again, is the install record: it must read back the same.
    const std::string record = vlpackage::EncodeManifest(*m);
    vlpackage::Manifest back;
    fuzz::Check(json::Read(record, back).has_value() && back == *m, "install record does not read back", record);
    return 0;
}
