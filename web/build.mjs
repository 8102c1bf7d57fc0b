// Builds the front end with esbuild.
//   node build.mjs --out <folder>    the bundle the desktop build embeds and installs as dist/:
//                                    the files of public/ plus assets/index.js, assets/index.css
//                                    and the chunks loaded later
//   node build.mjs --tests <folder>  each *.test.ts (test/ and src/) as a module for `node --test`
//   node build.mjs --sizes <folder>  what a built folder weighs, raw, gzip and brotli
import { build } from "esbuild";
import { cpSync, existsSync, mkdirSync, readdirSync, readFileSync, rmSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import { brotliCompressSync, constants, gzipSync } from "node:zlib";

const args = process.argv.slice(2);
const option = (name) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : undefined;
};

// Every file below `folder`, as paths relative to it.
function filesUnder(folder, root = folder) {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const path = join(folder, entry.name);
    return entry.isDirectory() ? filesUnder(path, root) : [relative(root, path)];
  });
}

if (!existsSync("node_modules")) {
  console.error("web/node_modules is missing: run `npm ci` in web/ first");
  process.exit(2);
}

const testsOut = option("--tests");
const out = option("--out");
const sizes = option("--sizes");

if (testsOut) {
  const entries = [
    ...(existsSync("test") ? filesUnder("test").map((name) => join("test", name)) : []),
    ...filesUnder("src").map((name) => join("src", name)),
  ].filter((name) => name.endsWith(".test.ts"));
  rmSync(testsOut, { recursive: true, force: true });
  await build({
    entryPoints: entries,
    outdir: testsOut,
    outbase: ".",
    outExtension: { ".js": ".mjs" },
    bundle: true,
    platform: "node",
    format: "esm",
    target: "node18",
    packages: "external",
    sourcemap: "inline",
    logLevel: "warning",
  });
} else if (out) {
  // Start from an empty folder: the desktop build embeds exactly what is in it, so a chunk of an
  // earlier build must not linger.
  rmSync(out, { recursive: true, force: true });
  mkdirSync(out, { recursive: true });
  cpSync("public", out, { recursive: true });
  await build({
    entryPoints: { index: "src/main.ts" },
    outdir: out,
    entryNames: "assets/[name]",
    chunkNames: "assets/[name]-[hash]",
    assetNames: "assets/[name]-[hash]",
    bundle: true,
    splitting: true,
    format: "esm",
    target: "safari16",
    minify: true,
    sourcemap: false,
    legalComments: "none",
    logLevel: "warning",
  });
} else if (sizes) {
  // Raw, gzip and brotli sizes of each file; the desktop stores files brotli-compressed.
  let total = { raw: 0, gzip: 0, brotli: 0 };
  const rows = filesUnder(sizes)
    .sort()
    .map((name) => {
      const bytes = readFileSync(join(sizes, name));
      const row = {
        name,
        raw: statSync(join(sizes, name)).size,
        gzip: gzipSync(bytes, { level: 9 }).length,
        brotli: brotliCompressSync(bytes, {
          params: { [constants.BROTLI_PARAM_QUALITY]: 11 },
        }).length,
      };
      for (const key of ["raw", "gzip", "brotli"]) total[key] += row[key];
      return row;
    });
  for (const row of [...rows, { name: "total", ...total }]) {
    console.log(
      `${row.name.padEnd(40)} ${String(row.raw).padStart(9)} ${String(row.gzip).padStart(9)} ${String(row.brotli).padStart(9)}`,
    );
  }
} else {
  console.error("usage: node build.mjs --out <folder> | --tests <folder> | --sizes <folder>");
  process.exit(2);
}
