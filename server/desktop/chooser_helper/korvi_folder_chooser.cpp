// korvi-folder-chooser [START-FOLDER]: asks the person for a folder with GTK's own folder dialog,
// opening in START-FOLDER (the home folder when none is given).
// Prints the chosen folder's path and a line end on standard output and exits 0; exits 1 when
// the person cancels; exits 2 when no dialog can be shown (the reason on standard error).
//
// korvi-server starts it when the desktop has no portal file chooser, so that the server itself
// links no GTK.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr int kChosen = 0;
constexpr int kCancelled = 1;
constexpr int kNoDialog = 2;

}  // namespace

int main(int argc, char** argv) {
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "korvi-folder-chooser: cannot open the display\n");
        return kNoDialog;
    }
    if (argc > 2) {
        std::fprintf(stderr, "usage: korvi-folder-chooser [START-FOLDER]\n");
        return kNoDialog;
    }

    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        "Choose a notes folder", nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel",
        GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    gtk_file_chooser_set_create_folders(chooser, TRUE);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    // Open in a folder, never in GTK's "Recent" view: it lists files, not folders, and a path
    // typed there cannot be confirmed.
    const char* start = argc == 2 && argv[1][0] == '/' ? argv[1] : g_get_home_dir();
    if (!gtk_file_chooser_set_current_folder(chooser, start)) {
        gtk_file_chooser_set_current_folder(chooser, "/");
    }
    // No parent window to sit above: keep it in front so it does not hide behind Korvi's.
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);

    int status = kCancelled;
    if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        gchar* folder = gtk_file_chooser_get_filename(chooser);
        if (folder != nullptr) {
            std::printf("%s\n", folder);
            status = std::fflush(stdout) == 0 ? kChosen : kNoDialog;
            g_free(folder);
        }
    }
    gtk_widget_destroy(dialog);
    return status;
}
