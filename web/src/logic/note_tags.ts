// Tags: what makes `#word` a tag, and the one form tags are compared in.

export const TAG_BODY = /[\p{L}\p{N}\p{M}_\-/]+/uy;
const TAG_VALID = /^[\p{L}\p{N}\p{M}_-]+(?:\/[\p{L}\p{N}\p{M}_-]+)*$/u;
const ALL_DIGITS = /^[0-9]+$/;

/** A tag's normal form (Unicode NFC, lowercased, no '#', no trailing '/'), or null when it is not a tag. */
export function normalizeTag(raw: string): string | null {
  let tag = raw.startsWith("#") ? raw.slice(1) : raw;
  while (tag.endsWith("/")) tag = tag.slice(0, -1);
  if (!TAG_VALID.test(tag) || ALL_DIGITS.test(tag)) return null;
  return tag.normalize("NFC").toLowerCase();
}

/** The tag and each of its parents: "a/b/c" → ["a", "a/b", "a/b/c"] (`#a/b` also counts for `a`). */
export function tagWithParents(tag: string): string[] {
  const parts = tag.split("/");
  return parts.map((_, i) => parts.slice(0, i + 1).join("/"));
}
