// Switching the notes folder: the desktop's own chooser through the server, else the page's
// folder picker. After a switch the page starts afresh on the new folder.
import { ApiError, api, reasonOf } from "../api/client";
import { pickFolder } from "../ui/folder_picker";
import { toast } from "../ui/toast";

let busy = false;

/** `beforeSwitch` saves what can be saved; edits it cannot save stay kept in the page's storage. */
export async function switchFolder(beforeSwitch: () => Promise<void>, afterSwitch: () => void): Promise<void> {
  if (busy) return;
  busy = true;
  try {
    await beforeSwitch();
    const chosen = await api.chooseFolder();
    if (chosen.chosen) afterSwitch();
  } catch (error) {
    if (error instanceof ApiError && error.code === "no-dialog") pickFolder(afterSwitch);
    else toast(`The folder could not be switched: ${reasonOf(error)}`, { error: true });
  } finally {
    busy = false;
  }
}
