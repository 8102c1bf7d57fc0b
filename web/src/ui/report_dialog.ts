// Report a problem: what happened, an optional address for an answer and an optional excerpt of
// the desktop program's log, shown and editable before anything is sent. Afterwards it says
// whether the report went out or is kept to be sent later.
import { api, reasonOf } from "../api/client";
import { button, openDialog } from "./dialog";
import { h, uid } from "./dom";

export function reportProblem(): void {
  const whatId = uid("report-what");
  const contactId = uid("report-contact");
  const logId = uid("report-log");
  const what = h("textarea", { id: whatId, rows: 5, required: true, placeholder: "What did you do, what happened, what did you expect?" });
  const contact = h("input", { id: contactId, type: "email", autocomplete: "email", placeholder: "Optional: where we can answer you" });
  const include = h("input", { type: "checkbox", checked: true });
  const log = h("textarea", { id: logId, rows: 8, class: "report-log", spellcheck: false });
  const logNote = h("p", { class: "muted" }, "Loading the log…");
  const status = h("p", { role: "status", "aria-live": "polite" });
  const sendButton = button("Send report", () => void send(), "primary");

  include.addEventListener("change", () => {
    log.disabled = !include.checked;
  });

  const send = async () => {
    const text = what.value.trim();
    if (!text) {
      status.textContent = "Please say what happened.";
      what.focus();
      return;
    }
    sendButton.disabled = true;
    status.textContent = "Sending…";
    try {
      const answer = await api.report(text, contact.value.trim() || undefined, include.checked ? log.value : undefined);
      if (answer.status === "sent") {
        status.textContent = "Thank you: the report was sent.";
      } else {
        status.textContent = `The report could not be sent now (${answer.reason}). It is kept on this computer and will be sent later.`;
      }
      sendButton.remove();
      cancel.textContent = "Close";
    } catch (error) {
      status.textContent = `The report was not sent: ${reasonOf(error)}`;
      sendButton.disabled = false;
    }
  };

  const cancel = button("Cancel", () => handle.close());
  const handle = openDialog({
    title: "Report a problem",
    className: "wide",
    body: [
      h("label", { for: whatId }, "What happened"),
      what,
      h("label", { for: contactId }, "Your e-mail address (optional)"),
      contact,
      h("label", { class: "check" }, include, " Include this excerpt of Korvi's log (you can edit it)"),
      logNote,
      log,
      h("p", { class: "muted" }, "What is sent: the text above, the address if you give one, and the log excerpt if included. Nothing else, and nothing without this button."),
      status,
    ],
    actions: [cancel, sendButton],
  });
  what.focus();
  void api
    .reportLog()
    .then((answer) => {
      log.value = answer.text;
      logNote.textContent = `From ${answer.path}`;
    })
    .catch((error: unknown) => {
      logNote.textContent = `The log could not be read: ${reasonOf(error)}`;
      include.checked = false;
      log.disabled = true;
    });
}
