// Starts the served application: checks the notes folder, then shows the workspace, or what is
// wrong with the folder and a way to another one. The desktop menu's page events are heard in
// every state.
import { api, reasonOf } from "../api/client";
import type { Status } from "../api/types";
import { registerServiceWorker } from "../desktop/bridge";
import { reportProblem } from "../ui/report_dialog";
import { switchFolder } from "./folder_switch";
import { showUnusable } from "./unusable";
import { Workspace, openExternal } from "./workspace";

const problems: Record<string, string> = {
  "folder-missing": "The notes folder does not exist (any more). It may be on a disk that is not connected, or it was moved or renamed.",
  "not-a-folder": "The notes folder is a file, not a folder.",
  "folder-unreadable": "The notes folder cannot be read: Korvi lacks the permission to open it.",
};

export async function start(host: HTMLElement): Promise<void> {
  registerServiceWorker();
  let workspace: Workspace | null = null;

  const restart = () => {
    workspace?.shutdown();
    location.reload();
  };
  const chooseFolder = () =>
    void switchFolder(
      async () => {
        await workspace?.flush();
      },
      restart,
    );

  window.addEventListener("korvi:switch-folder", chooseFolder);
  window.addEventListener("korvi:report-problem", () => reportProblem());
  guardNavigation();

  let status: Status;
  try {
    status = await api.status();
  } catch (error) {
    showUnusable(host, {
      title: "The notes server does not answer",
      message: `${reasonOf(error)} It may be starting or may have stopped; try again in a moment.`,
      retry: () => location.reload(),
    });
    return;
  }
  if (status.state !== "ready") {
    document.title = "Korvi";
    showUnusable(host, {
      title: "Your notes folder cannot be used",
      folder: status.folder,
      message: status.message ?? problems[status.state] ?? "The folder cannot be used.",
      chooseFolder,
      retry: () => location.reload(),
    });
    return;
  }
  workspace = new Workspace(host, status, restart, chooseFolder);
  await workspace.start();
}

/**
 * The window must never leave its server: links to other addresses open in the desktop's browser,
 * and links of the page itself never navigate. Runs after the page's own link handlers, which
 * mark what they took with preventDefault.
 */
function guardNavigation(): void {
  document.addEventListener(
    "click",
    (event) => {
      const anchor = (event.target as Element | null)?.closest?.("a[href]") as HTMLAnchorElement | null;
      if (!anchor || event.defaultPrevented) return;
      const href = anchor.getAttribute("href") ?? "";
      if (href === "#" || href === "") return;
      let url: URL;
      try {
        url = new URL(href, location.href);
      } catch {
        event.preventDefault();
        return;
      }
      event.preventDefault();
      if (url.origin !== location.origin) openExternal(url.href);
      else if (url.pathname.startsWith("/files/")) window.open(url.href, "_blank");
    },
  );
  // A link or file dropped outside the editor would replace the page.
  document.addEventListener("dragover", (event) => event.preventDefault());
  document.addEventListener("drop", (event) => event.preventDefault());
}
