import { test } from "node:test";
import assert from "node:assert/strict";
import { LinkResolver } from "../src/logic/note_syntax";
import { filterClasses, filterStyle, renderPreview, sanitizePreview, type PreviewContext } from "../src/logic/preview";

const files = new LinkResolver([
  "a/b.md",
  "a/Plan.md",
  "Ideas/Some idea.md",
  "a/x.png",
  "img/p q.png",
  "docs/r.pdf",
]);
const ctx: PreviewContext = { notePath: "a/b.md", resolve: (link, from) => files.resolve(link, from) };
const render = (markdown: string, context: PreviewContext = ctx) => renderPreview(markdown, context).trim();

test("GitHub-flavoured Markdown", async (t) => {
  await t.test("a table with a wiki link whose bar is escaped, and strikethrough", () => {
    assert.equal(
      render("| a | b |\n|---|:-:|\n| [[Plan\\|the plan]] | ~~x~~ |"),
      [
        "<table>",
        "<thead>",
        "<tr>",
        "<th>a</th>",
        '<th style="text-align:center">b</th>',
        "</tr>",
        "</thead>",
        "<tbody>",
        "<tr>",
        '<td><a class="md-note-link" href="#a/Plan.md" data-path="a/Plan.md" data-fragment="">the plan</a></td>',
        '<td style="text-align:center"><s>x</s></td>',
        "</tr>",
        "</tbody>",
        "</table>",
      ].join("\n"),
    );
  });
  await t.test("task lists become disabled checkboxes; other brackets stay text", () => {
    assert.equal(
      render("- [ ] todo\n- [x] done\n- [y] not a task\n\n1. [X] numbered"),
      [
        "<ul>",
        '<li class="md-task-item"><input type="checkbox" class="md-task" disabled> todo</li>',
        '<li class="md-task-item"><input type="checkbox" class="md-task" disabled checked> done</li>',
        "<li>[y] not a task</li>",
        "</ul>",
        "<ol>",
        '<li class="md-task-item"><input type="checkbox" class="md-task" disabled checked> numbered</li>',
        "</ol>",
      ].join("\n"),
    );
  });
  await t.test("web addresses become external links; file names with a country domain do not", () => {
    assert.equal(
      render("see https://example.org/a?b=1 and www.x.org, not Plan.md or notes.co"),
      '<p>see <a href="https://example.org/a?b=1" class="md-external" target="_blank" rel="noopener noreferrer">https://example.org/a?b=1</a>' +
        ' and <a href="https://www.x.org" class="md-external" target="_blank" rel="noopener noreferrer">www.x.org</a>, not Plan.md or notes.co</p>',
    );
  });
});

test("wiki links carry their target for the app", async (t) => {
  const cases: { name: string; markdown: string; html: string }[] = [
    {
      name: "a resolved note with a heading",
      markdown: "[[Plan#Risks]]",
      html: '<p><a class="md-note-link" href="#a/Plan.md#Risks" data-path="a/Plan.md" data-fragment="Risks">Plan#Risks</a></p>',
    },
    {
      name: "a note in another folder, with a label that needs escaping",
      markdown: '[[Some idea|<b>"x" & y</b>]]',
      html: '<p><a class="md-note-link" href="#Ideas/Some%20idea.md" data-path="Ideas/Some idea.md" data-fragment="">&lt;b&gt;&quot;x&quot; &amp; y&lt;/b&gt;</a></p>',
    },
    {
      name: "a missing note, with where a new one would go",
      markdown: "[[Some<day>]]",
      html: '<p><a class="md-note-link md-unresolved" href="#a/Some%3Cday%3E.md" data-target="Some&lt;day&gt;" data-create="a/Some&lt;day&gt;.md">Some&lt;day&gt;</a></p>',
    },
    {
      name: "an attachment",
      markdown: "[[r.pdf]]",
      html: '<p><a class="md-file-link" href="/files/docs/r.pdf" data-path="docs/r.pdf">r.pdf</a></p>',
    },
    {
      name: "not in code",
      markdown: "`[[Plan]]`",
      html: "<p><code>[[Plan]]</code></p>",
    },
  ];
  for (const c of cases) await t.test(c.name, () => assert.equal(render(c.markdown), c.html));
});

test("embeds", () => {
  assert.equal(
    render("![[x.png|300]] ![[p q.png|120x80]] ![[Plan]] ![[nope.png]] ![[r.pdf]]"),
    "<p>" +
      '<img class="md-embed" src="/files/a/x.png" alt="x.png" data-path="a/x.png" width="300"> ' +
      '<img class="md-embed" src="/files/img/p%20q.png" alt="p q.png" data-path="img/p q.png" width="120" height="80"> ' +
      '<a class="md-embed-note" href="#a/Plan.md" data-path="a/Plan.md" data-fragment="">Plan</a> ' +
      '<span class="md-embed md-unresolved" data-target="nope.png">nope.png</span> ' +
      '<a class="md-file-link md-embed-file" href="/files/docs/r.pdf" data-path="docs/r.pdf">r.pdf</a>' +
      "</p>",
  );
});

test("Markdown links and images of the notes folder are mapped", async (t) => {
  const cases: { name: string; markdown: string; html: string }[] = [
    {
      name: "an image beside the note",
      markdown: "![pic](x.png)",
      html: '<p><img src="/files/a/x.png" alt="pic" data-path="a/x.png"></p>',
    },
    {
      name: "an image up a folder, with a space, encoded per segment",
      markdown: "![p](<../img/p q.png>)",
      html: '<p><img src="/files/img/p%20q.png" alt="p" data-path="img/p q.png"></p>',
    },
    {
      name: "a missing image still points where it would be",
      markdown: "![gone](sub/gone%23.png)",
      html: '<p><img src="/files/a/sub/gone%23.png" alt="gone" data-path="a/sub/gone#.png"></p>',
    },
    {
      name: "a link to an attachment",
      markdown: "[doc](../docs/r.pdf)",
      html: '<p><a href="/files/docs/r.pdf" class="md-file-link" data-path="docs/r.pdf">doc</a></p>',
    },
    {
      name: "a link to a note with a heading",
      markdown: "[n](Plan.md#Top)",
      html: '<p><a href="#a/Plan.md#Top" class="md-note-link" data-path="a/Plan.md" data-fragment="Top">n</a></p>',
    },
    {
      name: "a link to a missing note",
      markdown: "[m](Missing.md)",
      html: '<p><a href="#a/Missing.md" class="md-note-link md-unresolved" data-target="Missing.md" data-create="a/Missing.md">m</a></p>',
    },
    {
      name: "a link and an image from the top of the notes folder",
      markdown: "[t](/Ideas/Some%20idea.md) ![i](/img/p%20q.png)",
      html:
        '<p><a href="#Ideas/Some%20idea.md" class="md-note-link" data-path="Ideas/Some idea.md" data-fragment="">t</a> ' +
        '<img src="/files/img/p%20q.png" alt="i" data-path="img/p q.png"></p>',
    },
    {
      name: "a heading of this note is left alone",
      markdown: "[h](#part)",
      html: '<p><a href="#part">h</a></p>',
    },
    {
      name: "a web address is external",
      markdown: "[e](https://e.org/x.md)",
      html: '<p><a href="https://e.org/x.md" class="md-external" target="_blank" rel="noopener noreferrer">e</a></p>',
    },
    {
      name: "a javascript: address is not a link at all",
      markdown: "[j](javascript:alert(1))",
      html: "<p>[j](javascript:alert(1))</p>",
    },
  ];
  for (const c of cases) await t.test(c.name, () => assert.equal(render(c.markdown), c.html));
});

test("without a resolver, Markdown targets are taken as written and wiki links are unresolved", () => {
  const bare: PreviewContext = { notePath: "a/b.md", noteHref: (path, fragment) => `app:${path}|${fragment}` };
  assert.equal(
    render("[n](../Other.md#x) [[Plan]]", bare),
    '<p><a href="app:Other.md|x" class="md-note-link" data-path="Other.md" data-fragment="x">n</a> ' +
      '<a class="md-note-link md-unresolved" href="app:a/Plan.md|" data-target="Plan" data-create="a/Plan.md">Plan</a></p>',
  );
});

test("code is escaped, and raw HTML is left for the sanitizer", () => {
  assert.equal(
    render("```js\n<script>alert(1)</script>\n```\n\n<div onclick=\"x()\">raw</div>"),
    '<pre><code class="language-js">&lt;script&gt;alert(1)&lt;/script&gt;\n</code></pre>\n<div onclick="x()">raw</div>',
  );
});

test("inline styles keep only what cannot overlay the app or fetch anything", async (t) => {
  const cases: [string, string][] = [
    ["color: red; background-color: #ff0", "color: red; background-color: #ff0"],
    ["position: fixed; top: 0; left: 0; z-index: 9999; color: blue", "color: blue"],
    ["background-color: url(https://x.org/t.png)", ""],
    ["COLOR: rgb(1, 2, 3)", "color: rgb(1, 2, 3)"],
    ["color: red; transform: scale(100); width: 100vw; inset: 0", "color: red"],
    ["color: expression(alert(1))", ""],
    ["color: \\72 ed ; font-weight: bold", "font-weight: bold"],
    ["color: var(--accent)", "color: var(--accent)"],
    ["text-align:center", "text-align: center"],
    ["color", ""],
  ];
  for (const [style, kept] of cases) await t.test(style, () => assert.equal(filterStyle(style), kept));
});

test("class names keep only the preview's own", () => {
  assert.equal(filterClasses("md-note-link md-unresolved"), "md-note-link md-unresolved");
  assert.equal(filterClasses("language-c++ modal-overlay sidebar md-task"), "language-c++ md-task");
  assert.equal(filterClasses("toast"), "");
});

test("sanitizing refuses to run without a DOM rather than pass HTML through", () => {
  assert.throws(() => sanitizePreview("<img src=x onerror=alert(1)>", {} as never), /window/);
});
