// Images pasted into or dropped on the editor are stored beside the note (POST /api/attachments)
// and linked where they landed, once the server has them. Nothing is written into the note before
// that, so an upload that fails leaves the text as it was.
import { api, reasonOf } from "../api/client";
import { addUploadMark, removeUploadMark, uploadMarks } from "../editor/upload_marks";
import { toast } from "../ui/toast";
import type { Workspace } from "./workspace";

let nextMark = 1;

function base64Of(file: File): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      const url = String(reader.result);
      resolve(url.slice(url.indexOf(",") + 1));
    };
    reader.onerror = () => reject(reader.error ?? new Error("the file could not be read"));
    reader.readAsDataURL(file);
  });
}

/** A name for the stored file: pasted images often come as a bare "image.png". */
export function attachmentName(file: { name: string; type: string }): string {
  const extension = (file.type.split("/")[1] ?? "png").replace("jpeg", "jpg").replace("svg+xml", "svg");
  if (!file.name || /^image\.[a-z0-9]+$/i.test(file.name)) return `Pasted image.${extension}`;
  return file.name.replace(/[\\/]/g, "-");
}

/** Takes the images among `files`; false when there are none (the editor handles the event). */
export function attachFiles(workspace: Workspace, files: File[], pos: number): boolean {
  const images = files.filter((file) => file.type.startsWith("image/"));
  const session = workspace.current;
  if (!images.length || !session) return false;
  const limit = workspace.status.limits.attachment;
  for (const file of images) {
    if (file.size > limit) {
      toast(`${file.name || "The image"} is too large to attach (over ${Math.round(limit / 1024 / 1024)} MB).`, { error: true });
      continue;
    }
    const name = attachmentName(file);
    const id = nextMark++;
    workspace.view.dispatch({ effects: addUploadMark.of({ id, pos }) });
    const dismiss = toast(`Attaching ${name}…`);
    void (async () => {
      let link: string | null = null;
      try {
        link = (await api.attach(session.path, name, await base64Of(file))).link;
      } catch (error) {
        toast(`${name} could not be attached: ${reasonOf(error)}`, { error: true });
      }
      dismiss();
      workspace.update(session, (state) => {
        const at = state.field(uploadMarks, false)?.get(id);
        if (at === undefined) return null;
        const insert = link === null ? "" : `![](${link})`;
        return { changes: { from: at, insert }, effects: removeUploadMark.of(id), userEvent: "input.paste" };
      });
    })();
  }
  return true;
}
