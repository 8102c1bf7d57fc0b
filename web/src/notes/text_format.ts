// A note's bytes are saved exactly as they were read. The editor splits lines on any line break
// and shows no byte-order mark, so what it cannot show is recorded here and put back on save:
// the line break the note uses ("\r\n" when most of its breaks are, else "\n") and a leading BOM.
export interface TextFormat {
  eol: "\n" | "\r\n";
  bom: boolean;
}

export function detectFormat(text: string): TextFormat {
  const bom = text.startsWith("\uFEFF");
  let crlf = 0;
  let lf = 0;
  for (let i = text.indexOf("\n"); i >= 0; i = text.indexOf("\n", i + 1)) {
    if (i > 0 && text.charCodeAt(i - 1) === 13) crlf++;
    else lf++;
  }
  return { eol: crlf > lf ? "\r\n" : "\n", bom };
}

/** The text the editor shows: without the byte-order mark. */
export function editorText(text: string, format: TextFormat): string {
  return format.bom && text.startsWith("\uFEFF") ? text.slice(1) : text;
}

/** The note's text from the editor's lines. */
export function noteText(lines: Iterable<string>, format: TextFormat): string {
  return (format.bom ? "\uFEFF" : "") + Array.from(lines).join(format.eol);
}

/** The text as the editor holds it: no BOM, every line break "\n". */
export function normalized(text: string): string {
  return (text.startsWith("\uFEFF") ? text.slice(1) : text).replace(/\r\n?/g, "\n");
}
