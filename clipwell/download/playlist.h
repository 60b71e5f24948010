#pragma once
// The entries of a playlist as yt-dlp's flat listing reports them.

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace download {

struct PlaylistItem {
    std::string ID;
    std::string Title;
    std::string URL;
    bool Selected = false;

    template <class S, class V>
    static void Fields(S& s, V&& v) {
        v("id", s.ID);
        v("title", s.Title);
        v("url", s.URL);
        v("selected", s.Selected);
    }
};

struct PlaylistResult {
    std::string Title;
    std::vector<PlaylistItem> Items;

    template <class S, class V>
    static void Fields(S& s, V&& v) {
        v("title", s.Title);
        v("items", s.Items);
    }
};

namespace detail {

// Only the keys read from the tool's document.
struct playlistEntryJSON {
    std::string id;
    std::string title;
    std::string url;
    std::string original_url;
    std::string webpage_url;

    template <class S, class V>
    static void Fields(S& s, V&& v) {
        v("id", s.id);
        v("title", s.title);
        v("url", s.url);
        v("original_url", s.original_url);
        v("webpage_url", s.webpage_url);
    }
};

struct playlistJSON {
    std::string title;
    std::vector<playlistEntryJSON> entries;

    template <class S, class V>
    static void Fields(S& s, V&& v) {
        v("title", s.title);
        v("entries", s.entries);
    }
};

core::Result<PlaylistResult> parsePlaylistJSON(std::string_view output);
// The first text that is not blank, trimmed; "" when all are.
std::string firstNonEmpty(std::initializer_list<std::string_view> texts);

}  // namespace detail

}  // namespace download
