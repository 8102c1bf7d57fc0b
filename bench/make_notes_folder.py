#!/usr/bin/env python3
"""Writes a notes folder for the benchmarks: NOTES notes of about SIZE bytes in FOLDERS folders,
with headings, wiki links between notes, relative Markdown links, tags and a word mix where a few
words are common and most are rare, like a person's notes. The same seed gives the same folder.

    make_notes_folder.py <folder> [--notes 10000] [--folders 100] [--size 4096] [--seed 1]

Prints, as JSON, the words the benchmarks search for with how many notes hold each.
"""
import argparse
import json
import os
import random

SYLLABLES = ["ka", "lo", "mi", "ra", "te", "su", "vo", "ne", "pi", "da", "go", "he", "ju", "fa",
             "bre", "sto", "qui", "mar", "len", "tor", "vik", "zan", "pol", "rin"]


def vocabulary(rng, count):
    words = set()
    while len(words) < count:
        words.add("".join(rng.choice(SYLLABLES) for _ in range(rng.randint(2, 4))))
    return sorted(words)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("--notes", type=int, default=10000)
    parser.add_argument("--folders", type=int, default=100)
    parser.add_argument("--size", type=int, default=4096)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()

    rng = random.Random(args.seed)
    words = vocabulary(rng, 20000)
    # Zipf-like weights: the first words are everywhere, the last ones in a few notes.
    cumulative, total = [], 0.0
    for rank in range(len(words)):
        total += 1.0 / (rank + 1)
        cumulative.append(total)
    folders = [f"Area {i // 10:02d}/Topic {i:03d}" for i in range(args.folders)]
    titles = [f"{rng.choice(words).capitalize()} {rng.choice(words)} {n}" for n in range(args.notes)]
    paths = [f"{folders[n % args.folders]}/{titles[n]}.md" for n in range(args.notes)]
    tags = [f"{rng.choice(words)}" for _ in range(200)] + [f"project/{w}" for w in words[:30]]

    rare = "zanquivikbre"  # in exactly 25 notes
    rare_notes = set(rng.sample(range(args.notes), 25))
    for n, path in enumerate(paths):
        parts = [f"# {titles[n]}\n\n"]
        parts.append(" ".join(f"#{t}" for t in rng.sample(tags, 3)) + "\n\n")
        size = sum(len(p) for p in parts)
        while size < args.size:
            sentence = rng.choices(words, cum_weights=cumulative, k=rng.randint(8, 20))
            if rng.random() < 0.15:
                sentence.append(f"[[{titles[rng.randrange(args.notes)]}]]")
            if rng.random() < 0.05:
                target = paths[rng.randrange(args.notes)]
                rel = os.path.relpath(target, os.path.dirname(path)).replace(" ", "%20")
                sentence.append(f"[see]({rel})")
            if n in rare_notes and size > args.size // 2 and rare not in "".join(parts):
                sentence.insert(rng.randrange(len(sentence)), rare)
            line = " ".join(sentence).capitalize() + ".\n"
            if rng.random() < 0.1:
                line = f"\n## {rng.choice(words).capitalize()}\n\n" + line
            parts.append(line)
            size += len(line)
        full = os.path.join(args.folder, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as out:
            out.write("".join(parts))

    print(json.dumps({"notes": args.notes, "common": words[0], "rare": rare, "rare_count": 25}))


if __name__ == "__main__":
    main()
