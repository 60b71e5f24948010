#pragma once
// The maker's side of the install package: builds the ZIP with its manifest
// and appends it to an installer stub. Used by the release tool and by tests.

#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "vlpackage/package.h"

namespace vlpackage {

struct BuildInput {
    // Product, install, brand and generated_at are taken from here; schema,
    // payload hash and the file list are filled in by the builder.
    Manifest manifest;
    std::vector<std::pair<std::string, std::string>> payload;  // relative path ("/"), content
    std::string uninstaller;                                   // bytes of "Uninstall.exe"
    std::string license;
};

struct BuiltPackage {
    std::string zipBytes;
    Manifest manifest;  // as written into the package
};

// The package: "vl-manifest.json", "license.txt", "Uninstall.exe", then
// "payload/<path>" for each payload file in the given order, all Deflate.
core::Result<BuiltPackage> BuildPackage(BuildInput input);

// The digest named "sha256-tree-v1": SHA-256 over "<path>\n<sha256>\n" of
// every payload file in manifest order.
std::string PayloadTreeHash(const std::vector<PayloadFile>& files);

// stub + package + trailer: a complete carrier file's bytes.
std::string MakeCarrier(std::string_view stub, std::string_view packageBytes);

// Reads a payload folder recursively (sorted by path, "/" separated).
core::Result<std::vector<std::pair<std::string, std::string>>> ReadPayloadFolder(std::string_view dir);

// Current UTC time as RFC 3339 with its zone offset ("2026-01-02T03:04:05+00:00").
std::string NowRFC3339();

}  // namespace vlpackage
