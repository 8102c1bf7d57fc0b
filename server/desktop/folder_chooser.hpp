// Asks the person for a notes folder with the desktop's own dialog: the XDG desktop portal's file
// chooser when the session bus has one, else our own dialog program when there is a display, else
// no dialog at all (the page then offers its own picker).
//
// One dialog at a time: a request made while a dialog is open joins it and gets the same answer.
// A caller that goes away (its GCancellable is cancelled, e.g. when the page's connection closes)
// is answered "cancelled" at once; when no caller is left the dialog is closed.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>

#include "desktop/chooser_setup.hpp"
#include "desktop/folder_request.hpp"

namespace korvi_server {

class FolderChooser {
  public:
    explicit FolderChooser(ChooserSetup setup);
    // Closes an open dialog. Callers still waiting are not answered.
    ~FolderChooser();
    FolderChooser(const FolderChooser&) = delete;
    FolderChooser& operator=(const FolderChooser&) = delete;

    using Done = std::function<void(const ChooserResult&)>;

    // Shows the dialog (opening at `start_folder` when it is not empty) or joins the one that is
    // open. `done` is called once, from the main context of the thread that made the chooser,
    // never before choose() returns. `cancellable` may be null.
    void choose(const std::string& start_folder, GCancellable* cancellable, Done done);

    // Whether a dialog is open (or about to be).
    bool showing() const;

    // Which dialog the open request uses: "portal", "helper", or "" before one was picked.
    std::string backend() const;

  private:
    struct Run;
    ChooserSetup setup_;
    GMainContext* context_;
    std::shared_ptr<Run> run_;
};

}  // namespace korvi_server
