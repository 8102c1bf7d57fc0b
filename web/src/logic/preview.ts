// Markdown → HTML for the rendered preview of a note, and the sanitizer its HTML must go through.
//
// renderPreview runs in any JavaScript engine (no DOM): GitHub-flavoured Markdown with markdown-it
// (tables, strikethrough, task lists as disabled checkboxes, bare addresses made links), wiki
// links and embeds, and every link or image target of the notes folder mapped to where the app
// serves it. Raw HTML in a note passes through it; the result MUST then go through
// sanitizePreview (in the page, with the page's window) before it reaches the document.
//
// The elements the renderer makes carry classes starting with "md-" and data attributes:
//   a.md-note-link[data-path][data-fragment]      a link to an existing note (follow data-path)
//   a.md-note-link.md-unresolved[data-target][data-create]   a link to a missing note
//                                                  (data-create: where a new note would go, if any)
//   a.md-file-link[data-path]                     a link to an attachment (href: /files/…)
//   a.md-external (target=_blank)                 a web address: open it in the default browser
//   img.md-embed / a.md-embed-note / span.md-embed.md-unresolved   `![[…]]` embeds
//   li.md-task-item > input.md-task[disabled]     a task list item

import MarkdownIt from "markdown-it";
import type { Env as MdEnv, MarkdownIt as Md, StateCore, StateInline, Token } from "markdown-it";
import type { Config, DOMPurify as Purifier, WindowLike } from "dompurify";
import createDOMPurify from "dompurify";
import { LinkResolver, decodePercent, parseWikiInner, type LinkRef } from "./note_syntax";
import { encodePath, fileUrl, folderOf, isNotePath, normalizePath, resolveRelative } from "./paths";

/** How the preview finds where links lead; the app passes its own. */
export interface PreviewContext {
  /** Path of the note being rendered; relative targets start from its folder. */
  notePath: string;
  /**
   * Where a link leads: a path of the notes folder, or null when nothing is there. Typically
   * `(link, from) => resolver.resolve(link, from)` with a LinkResolver over the folder's files.
   * Without it, a Markdown target is taken as the relative path it names and a wiki link is
   * unresolved.
   */
  resolve?: (link: LinkRef, from: string) => string | null;
  /** The href of a link to a note (default: "#" followed by the path, each segment encoded). */
  noteHref?: (path: string, fragment: string) => string;
}

const IMAGE_EXTENSIONS = /\.(?:png|jpe?g|gif|webp|svg|bmp|avif|ico)$/i;
const SCHEME = /^[a-zA-Z][a-zA-Z0-9+.-]*:/;

/** Where a relative target of a note leads, as the preview shows it. */
interface Destination {
  href: string;
  attrs: [string, string][];
  classes: string[];
}

function defaultNoteHref(path: string, fragment: string): string {
  return "#" + encodePath(path) + (fragment ? "#" + encodeURIComponent(fragment) : "");
}

function noteHref(ctx: PreviewContext, path: string, fragment: string): string {
  return (ctx.noteHref ?? defaultNoteHref)(path, fragment);
}

/** The path a Markdown target names, found or not: relative to the note, or from the top with a leading '/'. */
function pathOf(ctx: PreviewContext, target: string): string | null {
  return target.startsWith("/") ? normalizePath(target) : resolveRelative(folderOf(ctx.notePath), target);
}

function resolveWith(ctx: PreviewContext, link: LinkRef): string | null {
  if (ctx.resolve) return ctx.resolve(link, ctx.notePath);
  if (link.kind === "markdown") return pathOf(ctx, link.target);
  return null;
}

/** The destination of a note or file link (not an embed). */
function destinationOf(ctx: PreviewContext, link: LinkRef, fragment: string): Destination {
  const path = link.target === "" ? ctx.notePath : resolveWith(ctx, link);
  if (path === null || path === "") {
    const create = LinkResolver.newNotePath(link, ctx.notePath);
    const attrs: [string, string][] = [["data-target", link.target]];
    if (create !== null) attrs.push(["data-create", create]);
    return {
      href: create !== null ? noteHref(ctx, create, fragment) : "#",
      attrs,
      classes: ["md-note-link", "md-unresolved"],
    };
  }
  if (isNotePath(path)) {
    return {
      href: noteHref(ctx, path, fragment),
      attrs: [
        ["data-path", path],
        ["data-fragment", fragment],
      ],
      classes: ["md-note-link"],
    };
  }
  return { href: fileUrl(path), attrs: [["data-path", path]], classes: ["md-file-link"] };
}

/** Splits a Markdown href as markdown-it gives it (percent-encoded) into target and fragment. */
function splitHref(href: string): { target: string; fragment: string } {
  const hash = href.indexOf("#");
  const target = hash < 0 ? href : href.slice(0, hash);
  const fragment = hash < 0 ? "" : href.slice(hash + 1);
  return { target: decodePercent(target), fragment: decodePercent(fragment) };
}

function isExternal(href: string): boolean {
  return SCHEME.test(href) || href.startsWith("//");
}

// ---------------------------------------------------------------------------------------------
// markdown-it set-up

interface Env extends MdEnv {
  ctx: PreviewContext;
}

function ctxOf(env: unknown): PreviewContext {
  return (env as Env).ctx;
}

/** Inline rule: `[[target#fragment|label]]` and `![[…]]`, on one line. */
function wikiLinkRule(state: StateInline, silent: boolean): boolean {
  const src = state.src;
  let pos = state.pos;
  const embed = src.charCodeAt(pos) === 0x21; /* ! */
  if (embed) pos++;
  if (src.charCodeAt(pos) !== 0x5b || src.charCodeAt(pos + 1) !== 0x5b) return false;
  let end = -1;
  for (let j = pos + 2; j < state.posMax; j++) {
    const c = src.charCodeAt(j);
    if (c === 0x0a || c === 0x5b) return false;
    if (c === 0x5d) {
      if (src.charCodeAt(j + 1) === 0x5d) end = j;
      break;
    }
  }
  if (end < 0) return false;
  const inner = parseWikiInner(src.slice(pos + 2, end));
  if (inner === null) return false;
  if (!silent) {
    const token = state.push("wikilink", "", 0);
    token.meta = { ...inner, embed };
    token.markup = src.slice(state.pos, end + 2);
  }
  state.pos = end + 2;
  return true;
}

function attrsHtml(md: Md, attrs: [string, string][]): string {
  return attrs.map(([name, value]) => ` ${name}="${md.utils.escapeHtml(value)}"`).join("");
}

function renderWikiLink(md: Md, token: Token, env: unknown): string {
  const ctx = ctxOf(env);
  const { target, fragment, label, embed } = token.meta as {
    target: string;
    fragment: string;
    label: string;
    embed: boolean;
  };
  const esc = md.utils.escapeHtml;
  const text = label || (target && fragment ? `${target}#${fragment}` : target || fragment);
  if (embed) {
    const path = target === "" ? null : resolveWith(ctx, { kind: "wiki", target, embed: true });
    if (path === null) {
      return `<span class="md-embed md-unresolved"${attrsHtml(md, [["data-target", target]])}>${esc(text)}</span>`;
    }
    if (IMAGE_EXTENSIONS.test(path)) {
      // `![[chart.png|300]]` or `|300x200` sets the size, as people write it in other notes apps.
      const size = /^(\d{1,5})(?:x(\d{1,5}))?$/.exec(label);
      const attrs: [string, string][] = [
        ["src", fileUrl(path)],
        ["alt", size ? target : text],
        ["data-path", path],
      ];
      if (size) attrs.push(["width", size[1]!]);
      if (size?.[2]) attrs.push(["height", size[2]]);
      return `<img class="md-embed"${attrsHtml(md, attrs)}>`;
    }
    if (isNotePath(path)) {
      return `<a class="md-embed-note" href="${esc(noteHref(ctx, path, fragment))}"${attrsHtml(md, [
        ["data-path", path],
        ["data-fragment", fragment],
      ])}>${esc(text)}</a>`;
    }
    return `<a class="md-file-link md-embed-file" href="${esc(fileUrl(path))}"${attrsHtml(md, [["data-path", path]])}>${esc(text)}</a>`;
  }
  const dest = destinationOf(ctx, { kind: "wiki", target }, fragment);
  return `<a class="${dest.classes.join(" ")}" href="${esc(dest.href)}"${attrsHtml(md, dest.attrs)}>${esc(text)}</a>`;
}

/** Core rule: a list item starting with "[ ]" or "[x]" becomes a task with a disabled checkbox. */
function taskListRule(state: StateCore): void {
  const tokens = state.tokens;
  for (let i = 2; i < tokens.length; i++) {
    const inline = tokens[i]!;
    if (inline.type !== "inline" || tokens[i - 1]!.type !== "paragraph_open") continue;
    const item = tokens[i - 2]!;
    if (item.type !== "list_item_open") continue;
    const first = inline.children?.[0];
    if (!first || first.type !== "text") continue;
    const m = /^\[([ xX])\](?:[ \t]+|$)/.exec(first.content);
    if (!m) continue;
    first.content = first.content.slice(m[0].length);
    const box = new state.Token("html_inline", "", 0);
    box.content = `<input type="checkbox" class="md-task" disabled${m[1] === " " ? "" : " checked"}> `;
    inline.children!.unshift(box);
    item.attrJoin("class", "md-task-item");
  }
}

function createRenderer(): Md {
  const md = new MarkdownIt("default", { html: true, linkify: true, typographer: false });
  // Addresses with a scheme, plus "www." ones as GitHub links them. Bare domains stay text:
  // "Plan.md" would otherwise become a link to a website in Moldova.
  md.linkify.set({ fuzzyLink: false, fuzzyEmail: false });
  md.linkify.add("www.", {
    validate: (text, pos) => {
      const m = /^[a-zA-Z0-9-]+(?:\.[a-zA-Z0-9-]+)+(?:[/?#][^\s<>]*[^\s<>.,;:!?'")\]}*_~])?/.exec(text.slice(pos));
      return m ? m[0].length : 0;
    },
    normalize: (match) => {
      match.url = "https://" + match.url;
    },
  });
  md.inline.ruler.before("link", "wikilink", wikiLinkRule);
  md.core.ruler.push("task_list", taskListRule);
  md.renderer.rules["wikilink"] = (tokens, idx, _options, env) => renderWikiLink(md, tokens[idx]!, env);

  md.renderer.rules.link_open = (tokens, idx, options, env, self) => {
    const token = tokens[idx]!;
    const href = String(token.attrGet("href") ?? "");
    if (href.startsWith("#") || href === "") {
      // A heading of this note: left to the page.
    } else if (isExternal(href)) {
      token.attrJoin("class", "md-external");
      token.attrSet("target", "_blank");
      token.attrSet("rel", "noopener noreferrer");
    } else {
      const { target, fragment } = splitHref(href);
      const dest = destinationOf(ctxOf(env), { kind: "markdown", target }, fragment);
      token.attrSet("href", dest.href);
      for (const c of dest.classes) token.attrJoin("class", c);
      for (const [name, value] of dest.attrs) token.attrSet(name, value);
    }
    return self.renderToken(tokens, idx, options);
  };

  const image = md.renderer.rules.image!;
  md.renderer.rules.image = (tokens, idx, options, env, self) => {
    const token = tokens[idx]!;
    const src = String(token.attrGet("src") ?? "");
    if (src !== "" && !isExternal(src) && !src.startsWith("#")) {
      const ctx = ctxOf(env);
      const { target } = splitHref(src);
      const link: LinkRef = { kind: "markdown", target, embed: true };
      // A missing image still points where it would be, so the person sees which file is missing.
      const path = resolveWith(ctx, link) ?? pathOf(ctx, target);
      if (path !== null && path !== "") {
        token.attrSet("src", fileUrl(path));
        token.attrSet("data-path", path);
      }
    }
    return image(tokens, idx, options, env, self);
  };
  return md;
}

let renderer: Md | null = null;

/** Renders a note's Markdown to HTML. The HTML is NOT safe until it goes through sanitizePreview. */
export function renderPreview(markdown: string, ctx: PreviewContext): string {
  renderer ??= createRenderer();
  const env: Env = { ctx };
  return renderer.render(markdown, env);
}

// ---------------------------------------------------------------------------------------------
// Sanitizing, in the page

const STYLE_PROPERTIES = new Set([
  "color",
  "background-color",
  "font-weight",
  "font-style",
  "font-variant",
  "text-decoration",
  "text-decoration-line",
  "text-decoration-color",
  "text-decoration-style",
  "text-align",
  "text-transform",
  "vertical-align",
  "white-space",
]);
const STYLE_VALUE = /^[#\w\s.,%()+-]*$/;

/**
 * Keeps only the declarations of an inline style that cannot move an element out of the
 * preview's flow or fetch anything: colours, font weight and style, text decoration and alignment.
 * Anything else (position, z-index, transforms, sizes, url(), …) is dropped.
 */
export function filterStyle(style: string): string {
  const kept: string[] = [];
  for (const declaration of style.split(";")) {
    const colon = declaration.indexOf(":");
    if (colon < 0) continue;
    const property = declaration.slice(0, colon).trim().toLowerCase();
    const value = declaration.slice(colon + 1).trim();
    if (!STYLE_PROPERTIES.has(property) || value === "") continue;
    if (!STYLE_VALUE.test(value) || /\b(?:url|expression|image|element|attr|env)\s*\(/i.test(value)) continue;
    kept.push(`${property}: ${value}`);
  }
  return kept.join("; ");
}

/** Class names the preview may carry: its own "md-…" ones and code languages. Others could pick up the app's styles. */
export function filterClasses(classes: string): string {
  return classes
    .split(/\s+/)
    .filter((c) => /^(?:md-[a-z0-9-]+|language-[\w+#.-]+)$/.test(c))
    .join(" ");
}

const SANITIZE_CONFIG: Config = {
  USE_PROFILES: { html: true },
  FORBID_TAGS: [
    "style", "form", "button", "textarea", "select", "option", "optgroup", "datalist", "fieldset",
    "legend", "output", "dialog", "template", "slot", "iframe", "frame", "frameset", "object",
    "embed", "applet", "link", "meta", "base", "marquee", "blink", "noscript", "portal",
  ],
  FORBID_ATTR: [
    "action", "formaction", "method", "enctype", "autofocus", "autoplay", "background", "srcset",
    "tabindex", "accesskey", "contenteditable", "popover", "popovertarget", "popovertargetaction",
    "command", "commandfor", "download", "ping", "inert", "form",
  ],
  ALLOW_DATA_ATTR: true,
  ALLOW_UNKNOWN_PROTOCOLS: false,
  // ids and names from a note get a "user-content-" prefix so they cannot shadow the app's own.
  SANITIZE_NAMED_PROPS: true,
};

export interface SanitizeOptions {
  /** The note the HTML comes from: relative image and link addresses in its raw HTML are mapped like Markdown ones. */
  notePath?: string;
}

const instances = new WeakMap<object, Purifier>();

function purifierFor(purifyOrWindow: Purifier | WindowLike): Purifier {
  if (typeof (purifyOrWindow as Purifier).sanitize === "function") return purifyOrWindow as Purifier;
  let instance = instances.get(purifyOrWindow);
  if (!instance) {
    instance = createDOMPurify(purifyOrWindow as WindowLike);
    instances.set(purifyOrWindow, instance);
  }
  return instance;
}

function afterAttributes(options: SanitizeOptions): (node: Element) => void {
  return (node) => {
    const classes = node.getAttribute("class");
    if (classes !== null) {
      const kept = filterClasses(classes);
      if (kept) node.setAttribute("class", kept);
      else node.removeAttribute("class");
    }
    const style = node.getAttribute("style");
    if (style !== null) {
      const kept = filterStyle(style);
      if (kept) node.setAttribute("style", kept);
      else node.removeAttribute("style");
    }
    const tag = node.tagName.toLowerCase();
    if (tag === "input") {
      // Only task checkboxes are inputs here, and none can be changed from the preview.
      node.setAttribute("type", "checkbox");
      node.setAttribute("disabled", "");
      node.removeAttribute("name");
      node.removeAttribute("value");
    }
    const from = options.notePath;
    if (tag === "a") {
      const href = node.getAttribute("href") ?? "";
      if (isExternal(href)) {
        node.classList.add("md-external");
        node.setAttribute("target", "_blank");
        node.setAttribute("rel", "noopener noreferrer");
      } else {
        node.removeAttribute("target");
        if (from !== undefined && href !== "" && !href.startsWith("#") && !href.startsWith("/") && !node.hasAttribute("data-path")) {
          // A relative link in the note's own HTML leads where a Markdown link would.
          const { target, fragment } = splitHref(href);
          const path = resolveRelative(folderOf(from), target);
          if (path && isNotePath(path)) {
            node.setAttribute("href", defaultNoteHref(path, fragment));
            node.setAttribute("data-path", path);
            node.setAttribute("data-fragment", fragment);
            node.classList.add("md-note-link");
          } else if (path) {
            node.setAttribute("href", fileUrl(path));
            node.setAttribute("data-path", path);
            node.classList.add("md-file-link");
          }
        }
      }
    }
    if ((tag === "img" || tag === "video" || tag === "audio" || tag === "source") && from !== undefined) {
      const src = node.getAttribute("src") ?? "";
      if (src !== "" && !isExternal(src) && !src.startsWith("/") && !node.hasAttribute("data-path")) {
        const path = resolveRelative(folderOf(from), splitHref(src).target);
        if (path) node.setAttribute("src", fileUrl(path));
      }
    }
  };
}

function sanitizeWith<T>(
  purifyOrWindow: Purifier | WindowLike,
  options: SanitizeOptions,
  run: (purify: Purifier) => T,
): T {
  const purify = purifierFor(purifyOrWindow);
  // Without a usable DOM, DOMPurify hands its input back unchanged: never let that through.
  if (!purify.isSupported) throw new Error("sanitizePreview needs a browser window");
  const hook = afterAttributes(options);
  purify.addHook("afterSanitizeAttributes", hook);
  try {
    return run(purify);
  } finally {
    purify.removeHook("afterSanitizeAttributes", hook);
  }
}

/**
 * Makes preview HTML safe to insert into the page: no scripts, event handlers, javascript: URLs,
 * frames, objects, embeds, forms or style elements; inline styles keep only harmless properties;
 * classes keep only the preview's own; web links open outside the app. Pass the page's window
 * (or a DOMPurify instance made from it).
 */
export function sanitizePreview(html: string, purifyOrWindow: Purifier | WindowLike, options: SanitizeOptions = {}): string {
  return sanitizeWith(purifyOrWindow, options, (purify) => purify.sanitize(html, { ...SANITIZE_CONFIG }));
}

/** As sanitizePreview, returning a DocumentFragment ready to append. */
export function sanitizePreviewFragment(
  html: string,
  purifyOrWindow: Purifier | WindowLike,
  options: SanitizeOptions = {},
): DocumentFragment {
  return sanitizeWith(purifyOrWindow, options, (purify) => {
    const fragment = purify.sanitize(html, { ...SANITIZE_CONFIG, RETURN_DOM_FRAGMENT: true });
    if (fragment === null) throw new Error("sanitizePreview: the sanitizer returned nothing");
    return fragment;
  });
}
