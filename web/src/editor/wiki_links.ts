// `[[Note]]`, `[[Note|label]]` and embeds `![[image.png]]` as nodes of the Markdown syntax tree,
// so they are styled like links and found under the cursor. Code spans are parsed first, so a
// wiki link inside one stays code.
import type { MarkdownConfig } from "@lezer/markdown";
import { tags } from "@lezer/highlight";

const bracket = 91; // [
const bang = 33; // !

export const wikiLinks: MarkdownConfig = {
  defineNodes: [
    { name: "WikiLink", style: tags.link },
    { name: "WikiLinkMark", style: tags.processingInstruction },
  ],
  parseInline: [
    {
      name: "WikiLink",
      before: "Link",
      parse(cx, next, pos) {
        const open = next === bang ? pos + 1 : pos;
        if (cx.char(open) !== bracket || cx.char(open + 1) !== bracket) return -1;
        if (next !== bang && next !== bracket) return -1;
        const rest = cx.slice(open + 2, cx.end);
        const close = rest.search(/\]\]|\n|\[\[/);
        if (close <= 0 || rest.slice(close, close + 2) !== "]]") return -1;
        const end = open + 2 + close + 2;
        return cx.addElement(
          cx.elt("WikiLink", pos, end, [cx.elt("WikiLinkMark", pos, open + 2), cx.elt("WikiLinkMark", end - 2, end)]),
        );
      },
    },
  ],
};
