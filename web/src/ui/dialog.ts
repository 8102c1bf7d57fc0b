// Modal dialogs on <dialog>: the page behind is inert, Escape closes, focus returns to where it
// was. Small helpers for the common questions (a name, a yes or no).
import { h, uid } from "./dom";

export interface DialogHandle {
  dialog: HTMLDialogElement;
  close(): void;
  closed: Promise<void>;
}

export function openDialog(options: {
  title: string;
  body: (Node | string)[];
  actions?: HTMLElement[];
  className?: string;
  /** Return false to keep the dialog open on Escape. */
  onCancel?: () => boolean;
}): DialogHandle {
  const returnTo = document.activeElement as HTMLElement | null;
  const titleId = uid("dialog-title");
  const dialog = h(
    "dialog",
    { class: `dialog ${options.className ?? ""}`, "aria-labelledby": titleId },
    h("h2", { id: titleId, class: "dialog-title" }, options.title),
    h("div", { class: "dialog-body" }, ...options.body),
    options.actions?.length ? h("div", { class: "dialog-actions" }, ...options.actions) : null,
  );
  let resolveClosed: () => void = () => {};
  const closed = new Promise<void>((resolve) => (resolveClosed = resolve));
  const close = () => {
    if (dialog.open) dialog.close();
  };
  dialog.addEventListener("cancel", (event) => {
    if (options.onCancel && !options.onCancel()) event.preventDefault();
  });
  dialog.addEventListener("close", () => {
    dialog.remove();
    resolveClosed();
    if (returnTo?.isConnected) returnTo.focus();
  });
  document.body.append(dialog);
  dialog.showModal();
  const first = dialog.querySelector<HTMLElement>("[autofocus], input, textarea, select, button");
  first?.focus();
  return { dialog, close, closed };
}

export function button(label: string, onclick: () => void, kind: "primary" | "plain" | "danger" = "plain", title?: string): HTMLButtonElement {
  return h("button", { type: "button", class: `button ${kind}`, onclick, title }, label);
}

/** Asks for a line of text; null when cancelled. `check` returns an error message or null. */
export function askText(options: {
  title: string;
  label: string;
  value?: string;
  ok?: string;
  select?: [number, number];
  check?: (value: string) => string | null;
}): Promise<string | null> {
  return new Promise((resolve) => {
    let answer: string | null = null;
    const inputId = uid("ask");
    const errorId = uid("ask-error");
    const input = h("input", { id: inputId, type: "text", value: options.value ?? "", "aria-describedby": errorId, autocomplete: "off", spellcheck: false });
    const error = h("p", { id: errorId, class: "field-error", role: "alert" });
    const submit = () => {
      const value = input.value.trim();
      const problem = value ? options.check?.(value) ?? null : "Please enter a name.";
      if (problem) {
        error.textContent = problem;
        input.setAttribute("aria-invalid", "true");
        return;
      }
      answer = value;
      handle.close();
    };
    const form = h("form", { class: "ask", onsubmit: (event: Event) => (event.preventDefault(), submit()) },
      h("label", { for: inputId }, options.label), input, error);
    const handle = openDialog({
      title: options.title,
      body: [form],
      actions: [button("Cancel", () => handle.close()), button(options.ok ?? "OK", submit, "primary")],
    });
    input.focus();
    const [from, to] = options.select ?? [0, input.value.length];
    input.setSelectionRange(from, to);
    void handle.closed.then(() => resolve(answer));
  });
}

export function confirmAction(title: string, text: string, ok: string, kind: "primary" | "danger" = "primary"): Promise<boolean> {
  return new Promise((resolve) => {
    let yes = false;
    const handle = openDialog({
      title,
      body: [h("p", {}, text)],
      actions: [
        button("Cancel", () => handle.close()),
        button(ok, () => {
          yes = true;
          handle.close();
        }, kind),
      ],
    });
    void handle.closed.then(() => resolve(yes));
  });
}
