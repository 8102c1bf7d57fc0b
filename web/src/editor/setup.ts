// The editor's extensions, shared by every note's EditorState so one view can switch between
// them (each state keeps its own undo history, selection and scroll target).
import { autocompletion, completionKeymap, completionStatus, type Completion, type CompletionContext, type CompletionResult } from "@codemirror/autocomplete";
import { defaultKeymap, history, historyKeymap, indentWithTab } from "@codemirror/commands";
import { markdownKeymap, markdownLanguage } from "@codemirror/lang-markdown";
import { Language, LanguageSupport } from "@codemirror/language";
import type { MarkdownParser } from "@lezer/markdown";
import { highlightSelectionMatches, search, searchKeymap } from "@codemirror/search";
import { Annotation, Compartment, EditorState, Prec, type Extension, type Transaction } from "@codemirror/state";
import { drawSelection, dropCursor, EditorView, highlightSpecialChars, keymap, placeholder } from "@codemirror/view";
import { linkAt, type EditorLink } from "./link_at";
import { look } from "./look";
import { uploadMarks } from "./upload_marks";
import { wikiLinks } from "./wiki_links";

/** Marks a transaction that loads the note's text from the server rather than an edit. */
export const loadedText = Annotation.define<boolean>();

export interface NoteTitle {
  title: string;
  path: string;
}

export interface EditorHooks {
  /** The person changed the text. */
  edited(): void;
  /** Follow a link (Ctrl+click, Enter inside it). */
  follow(link: EditorLink): void;
  /** Every note, for `[[` completion. */
  titles(): NoteTitle[];
  /** Files pasted or dropped at `pos`; true when they were taken. */
  files(files: File[], pos: number): boolean;
}

export const editable = new Compartment();

// GitHub-flavoured Markdown plus wiki links. Built from the Markdown language's own parser rather
// than with markdown(), which would bring HTML, CSS and JavaScript support for embedded code into
// the first screen's bundle; the language data stays the Markdown language's, so its commands
// (list continuation on Enter) recognise it.
const notesMarkdown = new LanguageSupport(
  new Language(markdownLanguage.data, (markdownLanguage.parser as MarkdownParser).configure([wikiLinks]), [], "markdown"),
);

/** The label a `[[` completion inserts: the title, or the path when the title is not unique. */
function completions(hooks: EditorHooks) {
  return (context: CompletionContext): CompletionResult | null => {
    const match = context.matchBefore(/!?\[\[[^[\]\n|#]*$/);
    if (!match) return null;
    const from = match.from + match.text.indexOf("[[") + 2;
    const notes = hooks.titles();
    const seen = new Map<string, number>();
    for (const note of notes) seen.set(note.title.toLowerCase(), (seen.get(note.title.toLowerCase()) ?? 0) + 1);
    const options: Completion[] = notes.map((note) => {
      const unique = seen.get(note.title.toLowerCase()) === 1;
      const insert = unique ? note.title : note.path.replace(/\.md$/i, "");
      const folder = note.path.includes("/") ? note.path.slice(0, note.path.lastIndexOf("/")) : "";
      return {
        label: note.title,
        detail: folder,
        apply: (view, _completion, start, end) => {
          const closed = view.state.sliceDoc(end, end + 2) === "]]";
          const text = insert + (closed ? "" : "]]");
          view.dispatch({
            changes: { from: start, to: end, insert: text },
            selection: { anchor: start + insert.length + 2 },
            userEvent: "input.complete",
          });
        },
      };
    });
    return { from, options, validFor: /^[^[\]\n|#]*$/ };
  };
}

export function editorExtensions(hooks: EditorHooks): Extension[] {
  const followAtCursor = (view: EditorView): boolean => {
    const { main } = view.state.selection;
    if (!main.empty || completionStatus(view.state) === "active") return false;
    // Enter at a link's very edge still starts a new line.
    const link = linkAt(view.state, main.head, true);
    if (!link) return false;
    hooks.follow(link);
    return true;
  };
  return [
    history(),
    uploadMarks,
    drawSelection(),
    dropCursor(),
    highlightSpecialChars(),
    EditorState.allowMultipleSelections.of(true),
    notesMarkdown,
    search({ top: true }),
    highlightSelectionMatches(),
    autocompletion({ override: [completions(hooks)], icons: false }),
    placeholder("Start writing…"),
    editable.of([]),
    Prec.highest(
      keymap.of([
        { key: "Enter", run: followAtCursor },
        {
          key: "Mod-Enter",
          run: (view) => {
            const link = linkAt(view.state, view.state.selection.main.head);
            if (!link) return false;
            hooks.follow(link);
            return true;
          },
        },
      ]),
    ),
    keymap.of([...completionKeymap, ...markdownKeymap, ...searchKeymap, ...historyKeymap, ...defaultKeymap, indentWithTab]),
    EditorView.domEventHandlers({
      mousedown(event, view) {
        if (!(event.ctrlKey || event.metaKey) || event.button !== 0) return false;
        const pos = view.posAtCoords({ x: event.clientX, y: event.clientY });
        if (pos === null) return false;
        const link = linkAt(view.state, pos);
        if (!link || pos >= link.to) return false;
        event.preventDefault();
        hooks.follow(link);
        return true;
      },
      paste(event, view) {
        const files = Array.from(event.clipboardData?.files ?? []);
        if (!files.length) return false;
        if (!hooks.files(files, view.state.selection.main.head)) return false;
        event.preventDefault();
        return true;
      },
      drop(event, view) {
        const files = Array.from(event.dataTransfer?.files ?? []);
        if (!files.length) return false;
        const pos = view.posAtCoords({ x: event.clientX, y: event.clientY }) ?? view.state.selection.main.head;
        if (!hooks.files(files, pos)) return false;
        event.preventDefault();
        return true;
      },
    }),
    EditorView.updateListener.of((update) => {
      if (!update.docChanged) return;
      if (update.transactions.every((tr: Transaction) => tr.annotation(loadedText))) return;
      hooks.edited();
    }),
    EditorView.contentAttributes.of({ "aria-label": "Note text", spellcheck: "true", autocapitalize: "sentences" }),
    look,
  ];
}
