// WebKit's floor for bench/window_memory.sh: a window of the program's size
// holding an empty page, made with exactly the program's WebKit set-up, and
// nothing else (no back end, no page of ours). Prints "empty page loaded" once
// the page has loaded, then runs until it is killed or its window is closed.

#include <gtk/gtk.h>

#include <cstdio>

#include "host/webkit_gtk.h"

int main() {
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    WebKitWebContext* context = host::NewWebContext();
    WebKitWebView* view = host::NewWebView(context, nullptr);
    g_object_unref(context);
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                         if (event != WEBKIT_LOAD_FINISHED) return;
                         std::printf("empty page loaded\n");
                         std::fflush(stdout);
                     }),
                     nullptr);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "window_memory_floor");
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(window), 680, 430);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    webkit_web_view_load_html(view, "<!doctype html><html><head><title></title></head><body></body></html>",
                              "about:blank");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
