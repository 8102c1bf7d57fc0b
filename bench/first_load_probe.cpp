// Linked only into the startup benchmark's programs. When the first web view finishes its first
// load, prints "first-load-ms <time since $BENCH_T0_US>" and the program runs on until killed, so
// that its memory can be read.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>

namespace {

bool reported = false;

void report() {
    if (reported) return;
    reported = true;
    const char* start = std::getenv("BENCH_T0_US");
    const gint64 now = g_get_real_time();
    const gint64 since = start != nullptr ? now - std::atoll(start) : now;
    std::printf("first-load-ms %.1f\n", static_cast<double>(since) / 1000.0);
    std::fflush(stdout);
}

WebKitWebView* find_web_view(GtkWidget* widget) {
    if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
    if (!GTK_IS_CONTAINER(widget)) return nullptr;
    WebKitWebView* found = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* child = children; child != nullptr && found == nullptr; child = child->next) {
        found = find_web_view(GTK_WIDGET(child->data));
    }
    g_list_free(children);
    return found;
}

gboolean attach(gpointer) {
    GList* toplevels = gtk_window_list_toplevels();
    WebKitWebView* web_view = nullptr;
    for (GList* window = toplevels; window != nullptr && web_view == nullptr;
         window = window->next) {
        web_view = find_web_view(GTK_WIDGET(window->data));
    }
    g_list_free(toplevels);
    if (web_view == nullptr) return G_SOURCE_CONTINUE;  // no window yet
    g_signal_connect(web_view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                         if (event == WEBKIT_LOAD_FINISHED) report();
                     }),
                     nullptr);
    return G_SOURCE_REMOVE;
}

[[gnu::constructor]] void install() {
    g_timeout_add(1, attach, nullptr);
}

}  // namespace
