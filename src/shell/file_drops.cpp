/*
 * Intercepts drag-and-drop on a web view so that external file drags never reach the page. Motion
 * is answered as a copy, leave is swallowed, and a drop requests the uri-list data. When that data
 * arrives, the local paths are passed to the handler together with the drop position. A Drops
 * record attached to the web view carries the handler and the last drop position between the
 * drag-drop and drag-data-received signals.
 */
#include "shell/file_drops.hpp"

#include "shell/panic.hpp"

namespace shell {

namespace {

// The position is filled in by drag-drop and read later in drag-data-received, because the
// received data does not carry it.
struct Drops {
    FileDropHandler on_drop;
    int x = 0;
    int y = 0;
};

GdkAtom uri_list() {
    return gdk_atom_intern_static_string("text/uri-list");
}

// A drag from another program that offers addresses; anything else goes on to the web view.
bool is_file_drag(GdkDragContext* context) {
    // A drag with a source widget started inside this program, so it stays the page's.
    if (gtk_drag_get_source_widget(context) != nullptr) return false;
    for (GList* target = gdk_drag_context_list_targets(context); target != nullptr;
         target = target->next) {
        if (GDK_POINTER_TO_ATOM(target->data) == uri_list()) return true;
    }
    return false;
}

// Returns an empty list when there are no URIs. Non-file URIs are skipped, because
// g_filename_from_uri returns null for them.
std::vector<std::filesystem::path> local_paths(GtkSelectionData* data) {
    std::vector<std::filesystem::path> paths;
    char** addresses = gtk_selection_data_get_uris(data);
    if (addresses == nullptr) return paths;
    for (char** address = addresses; *address != nullptr; ++address) {
        // Only local files: a dragged web address names nothing the shell could hand on.
        if (char* path = g_filename_from_uri(*address, nullptr, nullptr)) {
            paths.emplace_back(path);
            g_free(path);
        }
    }
    g_strfreev(addresses);
    return paths;
}

}  // namespace

void take_file_drops(WebKitWebView* web_view, FileDropHandler on_drop) {
    auto* drops = new Drops{std::move(on_drop)};
    // The record lives as long as the web view: GObject deletes it when the web view is finalized
    // or the key is replaced.
    g_object_set_data_full(G_OBJECT(web_view), "shell-file-drops", drops,
                           [](gpointer data) { delete static_cast<Drops*>(data); });

    // These handlers run before the web view's own; a handled motion or drop stops there.
    g_signal_connect(web_view, "drag-motion",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext* context, gint, gint, guint time,
                                    gpointer) -> gboolean {
                         if (!is_file_drag(context)) return FALSE;
                         // Offers a copy, so the source keeps its files.
                         gdk_drag_status(context, GDK_ACTION_COPY, time);
                         return TRUE;
                     }),
                     nullptr);
    g_signal_connect(web_view, "drag-leave",
                     G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* context, guint, gpointer) {
                         if (is_file_drag(context)) {
                             // Stopping emission keeps the web view's own drag-leave handling from
                             // seeing a drag it never saw enter.
                             g_signal_stop_emission_by_name(widget, "drag-leave");
                         }
                     }),
                     nullptr);
    g_signal_connect(web_view, "drag-drop",
                     G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                                    guint time, Drops* drops) -> gboolean {
                         // The coordinates are saved now, and the uri-list is requested. The paths
                         // arrive later through drag-data-received, which uses the same record.
                         if (!is_file_drag(context)) return FALSE;
                         drops->x = x;
                         drops->y = y;
                         gtk_drag_get_data(widget, context, uri_list(), time);
                         return TRUE;
                     }),
                     drops);
    g_signal_connect(
        web_view, "drag-data-received",
        G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* context, gint, gint,
                       GtkSelectionData* data, guint, guint time, Drops* drops) {
            if (!is_file_drag(context)) return;
            // Stops the web view from receiving the data and loading the dropped file.
            g_signal_stop_emission_by_name(widget, "drag-data-received");
            auto paths = local_paths(data);
            // The drop is reported as successful only when at least one local path was found. The
            // FALSE argument tells the source not to delete its data.
            gtk_drag_finish(context, !paths.empty(), FALSE, time);
            if (!paths.empty()) {
                // The handler runs under panic::guard after the drag has been finished, and only
                // when there are paths.
                panic::guard([&] { drops->on_drop(std::move(paths), drops->x, drops->y); });
            }
        }),
        drops);
}

}  // namespace shell
