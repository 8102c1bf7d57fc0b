// Every action of the application, with its label and shortcut: the command palette lists them,
// the keyboard runs them. Shortcuts are written like "Mod-Shift-p" (Mod is Ctrl, or Cmd on a Mac).
export interface Command {
  id: string;
  label: string;
  keys?: string;
  /** When false the command is not offered (e.g. no note is open). */
  when?: () => boolean;
  run: () => void | Promise<void>;
}

const mac = /Mac|iPhone|iPad/.test(navigator.platform);

/** The key combination of an event in the same form as `keys`. */
export function keyName(event: KeyboardEvent): string {
  const parts: string[] = [];
  if (mac ? event.metaKey : event.ctrlKey) parts.push("Mod");
  if (event.altKey) parts.push("Alt");
  if (event.shiftKey) parts.push("Shift");
  // Letters and digits by their key position, so Alt or Shift producing another character (or
  // another keyboard layout's letter) still names the key.
  let key = event.key;
  if (/^Key[A-Z]$/.test(event.code)) key = event.code.slice(3).toLowerCase();
  else if (/^Digit[0-9]$/.test(event.code)) key = event.code.slice(5);
  else if (key.length === 1) key = key.toLowerCase();
  parts.push(key);
  return parts.join("-");
}

/** "Mod-Shift-p" as a person reads it: "Ctrl+Shift+P". */
export function shortcutLabel(keys: string): string {
  return keys
    .split("-")
    .map((part) => (part === "Mod" ? (mac ? "⌘" : "Ctrl") : part.length === 1 ? part.toUpperCase() : part))
    .join("+");
}

export class Commands {
  private list: Command[] = [];

  add(...commands: Command[]): void {
    this.list.push(...commands);
  }

  all(): Command[] {
    return this.list.filter((command) => command.when?.() ?? true);
  }

  get(id: string): Command | undefined {
    return this.list.find((command) => command.id === id);
  }

  run(id: string): void {
    const command = this.get(id);
    if (command && (command.when?.() ?? true)) void command.run();
  }

  /** Runs the command bound to the event's keys; true when one ran. */
  handle(event: KeyboardEvent): boolean {
    const name = keyName(event);
    const command = this.list.find((one) => one.keys === name && (one.when?.() ?? true));
    if (!command) return false;
    event.preventDefault();
    event.stopPropagation();
    void command.run();
    return true;
  }
}
