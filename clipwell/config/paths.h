#pragma once
// Where the application keeps its files, computed once at start.
//
// Windows, and wherever LOCALAPPDATA is set: everything in one folder under it.
// Linux otherwise, by the desktop's rules: the settings under $XDG_CONFIG_HOME
// (~/.config), the download list, its work folders and the tools under
// $XDG_DATA_HOME (~/.local/share), and only what may be lost (the log folder)
// under $XDG_CACHE_HOME (~/.cache).

#include <string>

#include "core/error.h"

namespace platform {

struct Paths {
    std::string Company;       // maker segment of the data path
    std::string Product;       // product segment of the data path
    std::string AppDir;        // folder of the running executable
    std::string DataDir;       // per-user data folder
    std::string BinDir;        // where yt-dlp and ffmpeg live
    std::string LogDir;        // created, never written; may be lost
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
// The tools live beside the program when its folder is writable, else in the
// data folder; always in the data folder for a program the package manager
// installed (its folder, /usr/bin, is writable for root and must never
// receive tools).
Paths NewPaths(const std::string& company, const std::string& product, bool packageManaged = false);
// The same, as if the program ran from executablePath ("" when unknown).
Paths newPathsFor(const std::string& company, const std::string& product, const std::string& executablePath,
                  bool packageManaged = false);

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
