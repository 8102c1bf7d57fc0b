// Builds the front end with esbuild.
//   node build.mjs --out <folder>   the bundle the desktop build embeds and installs as dist/
//   node build.mjs --tests <folder>  each test/*.test.ts as a module for `node --test`
import { build } from "esbuild";
import { readdirSync } from "node:fs";
import { join } from "node:path";

const args = process.argv.slice(2);
const option = (name) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : undefined;
};

const testsOut = option("--tests");
if (testsOut) {
  const entries = readdirSync("test")
    .filter((name) => name.endsWith(".test.ts"))
    .map((name) => join("test", name));
  await build({
    entryPoints: entries,
    outdir: testsOut,
    outExtension: { ".js": ".mjs" },
    bundle: true,
    platform: "node",
    format: "esm",
    target: "node18",
    packages: "external",
    sourcemap: "inline",
    logLevel: "warning",
  });
} else {
  const out = option("--out");
  if (!out) {
    console.error("usage: node build.mjs --out <folder> | --tests <folder>");
    process.exit(2);
  }
  await build({
    entryPoints: { "assets/index": "src/main.ts" },
    outdir: out,
    bundle: true,
    format: "esm",
    target: "safari16",
    minify: true,
    sourcemap: false,
    logLevel: "warning",
  });
}
