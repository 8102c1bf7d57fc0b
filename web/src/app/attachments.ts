// Images pasted into or dropped on the editor are stored beside the note (POST /api/attachments)
// and linked where they landed. A placeholder holds the place while the upload runs.
import { api, reasonOf } from "../api/client";
import { toast } from "../ui/toast";
import type { Workspace } from "./workspace";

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
    const placeholder = `![Uploading ${name}…]()`;
    workspace.view.dispatch({ changes: { from: pos, insert: placeholder }, userEvent: "input.paste" });
    const replace = (insert: string) => {
      if (workspace.current !== session) {
        // The note was left meanwhile: its kept text still has the placeholder.
        const text = session.host.read();
        if (text.includes(placeholder)) session.host.write(text.replace(placeholder, insert), "edit");
        session.edited();
        return;
      }
      const at = workspace.view.state.doc.toString().indexOf(placeholder);
      if (at >= 0) workspace.view.dispatch({ changes: { from: at, to: at + placeholder.length, insert }, userEvent: "input.paste" });
    };
    void (async () => {
      try {
        const stored = await api.attach(session.path, name, await base64Of(file));
        replace(`![](${stored.link})`);
      } catch (error) {
        replace("");
        toast(`${name} could not be attached: ${reasonOf(error)}`, { error: true });
      }
    })();
  }
  return true;
}
