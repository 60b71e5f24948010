#pragma once
// Where the application keeps its files, computed once at start.

#include <string>

#include "core/error.h"

namespace platform {

struct Paths {
    std::string Company;       // maker segment of the data path
    std::string Product;       // product segment of the data path
    std::string AppDir;        // folder of the running executable
    std::string DataDir;       // per-user data folder
    std::string BinDir;        // where yt-dlp and ffmpeg live
    std::string LogDir;        // created, never written
    std::string ConfigDir;     // settings and update state
    std::string ConfigFile;    // the settings file
    std::string DownloadsDir;  // default download folder

    template <class S, class V>
    static void Fields(S& s, V&& v) {
        v("company", s.Company);
        v("product", s.Product);
        v("appDir", s.AppDir);
        v("dataDir", s.DataDir);
        v("binDir", s.BinDir);
        v("logDir", s.LogDir);
        v("configDir", s.ConfigDir);
        v("configFile", s.ConfigFile);
        v("downloadsDir", s.DownloadsDir);
    }
};

// The paths for the running program and the current user. Never fails: every
// unknown part falls back ("." for an unknown executable folder or home).
Paths NewPaths(const std::string& company, const std::string& product);
// The same, as if the program ran from executablePath ("" when unknown).
Paths newPathsFor(const std::string& company, const std::string& product, const std::string& executablePath);

// Creates DataDir, BinDir, LogDir, ConfigDir and DownloadsDir, in this order,
// stopping at the first failure.
core::Result<> Ensure(const Paths& paths);

// The default download folder: home/Documents/Velantra Download, or "." when
// the home folder is unknown.
std::string defaultDownloadsDir();

// Whether a new file can be created in dir (creating dir if needed). The probe
// file is removed again.
bool isWritableDir(const std::string& dir);

}  // namespace platform
