#pragma once
// The install package appended to the installer executable, and the manifest
// inside it. The same manifest, written again, is the install record the
// uninstaller reads.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace vlpackage {

// The 12 bytes that end every carrier file.
inline constexpr std::string_view kMagic = "VLINSTPKGv1!";
inline constexpr std::string_view kManifestName = "vl-manifest.json";
inline constexpr std::string_view kLicenseName = "license.txt";
inline constexpr std::string_view kUninstallerName = "Uninstall.exe";
// The install record setup writes beside the program, the updater keeps up to
// date and Uninstall reads.
inline constexpr std::string_view kRecordName = "vl-install.json";
inline constexpr std::string_view kPayloadPrefix = "payload/";
inline constexpr std::string_view kSchema = "com.velantra.installer.package.v1";

struct Footer {
    std::int64_t Version = 0;
    std::int64_t PackageSize = 0;
    std::string PackageSHA256;

    template <class S, class V>
    static void Fields(S& s, V&& v) {
        v("version", s.Version);
        v("package_size", s.PackageSize);
        v("package_sha256", s.PackageSHA256);
    }
};

struct ProductInfo {
    std::string Name;
    std::string Version;
    std::string Publisher;
    std::string Company;
    std::string MainEXE;

    template <class S, class V>
    static void Fields(S& s, V&& v) {
        v("name", s.Name);
        v("version", s.Version);
        v("publisher", s.Publisher);
        v("company", s.Company);
        v("main_exe", s.MainEXE);
    }
    bool operator==(const ProductInfo&) const = default;
};

struct InstallInfo {
    std::string DefaultDir;
    bool RequireAdmin = false;
    bool DesktopShortcut = false;
    bool StartMenu = false;
    bool RunAfterInstall = false;
    std::string UninstallFileName;

    template <class S, class V>
    static void Fields(S& s, V&& v) {
        v("default_dir", s.DefaultDir);
        v("require_admin", s.RequireAdmin);
        v("desktop_shortcut", s.DesktopShortcut);
        v("start_menu", s.StartMenu);
        v("run_after_install", s.RunAfterInstall);
        v("uninstall_file_name", s.UninstallFileName);
    }
    bool operator==(const InstallInfo&) const = default;
};

struct PayloadInfo {
    std::string HashAlgorithm;
    std::string Hash;

    template <class S, class V>
    static void Fields(S& s, V&& v) {
        v("hash_algorithm", s.HashAlgorithm);
        v("hash", s.Hash);
    }
    bool operator==(const PayloadInfo&) const = default;
};

struct BrandInfo {
    std::string Theme;
    std::string LicenseText;
    std::string IconPath;

    template <class S, class V>
    static void Fields(S& s, V&& v) {
        v("theme", s.Theme);
        v("license_text", s.LicenseText);
        v("icon_path", s.IconPath);
    }
    bool operator==(const BrandInfo&) const = default;
};

struct PayloadFile {
    std::string Path;
    std::int64_t Size = 0;
    std::string SHA256;

    template <class S, class V>
    static void Fields(S& s, V&& v) {
        v("path", s.Path);
        v("size", s.Size);
        v("sha256", s.SHA256);
    }
    bool operator==(const PayloadFile&) const = default;
};

struct Manifest {
    std::string Schema;
    std::string GeneratedAt;
    ProductInfo Product;
    InstallInfo Install;
    PayloadInfo Payload;
    BrandInfo Brand;
    std::vector<PayloadFile> Files;

    template <class S, class V>
    static void Fields(S& s, V&& v) {
        v("schema", s.Schema);
        v("generated_at", s.GeneratedAt);
        v("product", s.Product);
        v("install", s.Install);
        v("payload", s.Payload);
        v("brand", s.Brand);
        v("files", s.Files);
    }
    bool operator==(const Manifest&) const = default;
};

struct AppendedPackage {
    std::string Bytes;  // the ZIP archive
    std::int64_t Version = 0;
    std::int64_t Size = 0;
    std::string SHA256;
};

// Finds, reads and verifies the package at the end of a carrier file.
core::Result<AppendedPackage> ReadAppendedPackage(std::string_view path);

// Reads "vl-manifest.json" out of the package bytes.
core::Result<Manifest> DecodeManifest(std::string_view packageBytes);

// The manifest (or install record) as JSON: two spaces a level, no final newline.
std::string EncodeManifest(const Manifest& m);

// The product name names a registry key below the shared uninstall list, a
// shortcut file and a Start Menu folder: a blank name, or one that is a path
// rather than a name, would aim those at shared places.
core::Result<> ValidateProductName(std::string_view name);

// The trailer that follows the package in a carrier file: the compact footer,
// its length and the magic.
std::string EncodeTrailer(std::string_view packageBytes);

}  // namespace vlpackage
